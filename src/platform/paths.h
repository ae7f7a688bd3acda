#pragma once
// The test applied to every relative path that comes from outside the program (manifest
// entries, IPC arguments, the Workshop tracking file) before it is joined onto the sync
// root, deleted or counted as installed. Pure; any thread.

#include <string_view>

namespace zellwyn_launcher::platform {

// True when the text is non-empty, holds no NUL, has no drive prefix (a letter followed by
// ':'), does not begin with a separator and has no component "..", with '\' and '/' both
// separators.
bool is_safe_relative_path(std::string_view path);

}  // namespace zellwyn_launcher::platform
