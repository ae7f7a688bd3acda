#pragma once
// Relative paths that come from outside the program (manifest entries, IPC arguments, the
// Workshop tracking file): the safety test applied before one is joined onto the sync root,
// deleted or counted as installed, and the one normal form in which such paths are
// compared. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace zellwyn_launcher::platform {

// True when the text is non-empty, holds no NUL, has no drive prefix (a letter followed by
// ':'), does not begin with a separator, has no component ".." and names something (a
// component other than "."), with '\' and '/' both separators.
bool is_safe_relative_path(std::string_view path);

// The components of the path's lexically normal form: '\' and '/' both separators, empty
// and "." components left out ("./a//b/." gives "a", "b").
std::vector<std::string> relative_components(std::string_view path);

// The normal form as one text, components joined by '/': "addons/a.pbo" for
// "./addons//a.pbo". Two paths name the same file when their normal forms are equal.
std::string normal_relative_path(std::string_view path);

}  // namespace zellwyn_launcher::platform
