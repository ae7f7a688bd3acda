// Stands in for a new launcher version in the updater's tests: records the file it runs
// from and its arguments (each followed by a NUL) in "started" beside itself, then ends.

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::filesystem::path out = self.parent_path() / "started";
    std::filesystem::path temp = out.string() + ".tmp";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f << self.string() << '\0';
        for (int i = 1; i < argc; ++i)
            f << argv[i] << '\0';
    }
    // Renamed into place, so the test never reads half a record.
    return ::rename(temp.c_str(), out.c_str()) == 0 ? 0 : 1;
}
