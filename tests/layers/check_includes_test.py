"""scripts/check-includes on small trees: what it lets through and what it refuses."""

import importlib.machinery
import importlib.util
import pathlib
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes"
loader = importlib.machinery.SourceFileLoader("check_includes", str(SCRIPT))
spec = importlib.util.spec_from_loader("check_includes", loader)
check_includes = importlib.util.module_from_spec(spec)
loader.exec_module(check_includes)

README = """# Modules

- `base`: the bottom. May include: nothing of ours.
- `services/net`: a service. May include: `base`.
- `services/jobs`: another. May include: `base`, `services/net`.
- `top`: the program. May include: any module listed before.
"""

GOOD = {
    "base/a.h": '#include <string>\n#include "base/b.h"\n',
    "base/b.h": "",
    "services/net/n.h": '#include "base/a.h"\n',
    "services/jobs/j.cpp": '#include "services/net/n.h"\n#include "launcher_version.h"\n',
    "top/main.cpp": '#include "services/jobs/j.h"\n#include "gtest/gtest.h"\n',
}


class CheckIncludes(unittest.TestCase):
    def run_on(self, readme, files):
        with tempfile.TemporaryDirectory() as d:
            root = pathlib.Path(d)
            (root / "src").mkdir()
            (root / "src" / "README.md").write_text(readme)
            for name, text in files.items():
                path = root / "src" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            return check_includes.check(root)

    def test_a_tree_in_order_passes(self):
        self.assertEqual(self.run_on(README, GOOD), [])

    def test_refusals(self):
        cases = [
            ("an include up the order",
             README, {"base/c.cpp": '#include "top/main.h"\n'},
             "src/base/c.cpp:1: `base` includes top/main.h of `top`"),
            ("a sibling the line does not name",
             README, {"services/net/m.cpp": '  #  include "services/jobs/j.h"\n'},
             "src/services/net/m.cpp:1: `services/net` includes services/jobs/j.h"),
            ("a folder with sources that is no module",
             README, {"extra/x.h": ""},
             "src/extra/x.h: in no module"),
            ("a header of a folder that is no module",
             README, {"services/s.h": "", "base/c.cpp": '#include "services/s.h"\n'},
             "src/base/c.cpp:1: includes services/s.h, in no module"),
            ("a line that names a module listed after it",
             README.replace("May include: `base`.", "May include: `base`, `top`."), {},
             "`services/net` may include `top`, which is listed after it"),
            ("a line that names no module",
             README.replace("May include: `base`.", "May include: `bse`."), {},
             "`services/net` may include `bse`, which is no module of the list"),
        ]
        for why, readme, extra, expected in cases:
            with self.subTest(why):
                problems = self.run_on(readme, {**GOOD, **extra})
                self.assertTrue(any(expected in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
