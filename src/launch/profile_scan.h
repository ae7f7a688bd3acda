#pragma once
// The player's Arma 3 profiles: folders named with the percent-encoded profile name that
// hold "<folder name>.Arma3Profile", under Documents/"Arma 3" and Documents/"Arma 3 -
// Other Profiles".

#include <optional>
#include <string>
#include <vector>

#include "platform/user_dirs.h"

namespace zellwyn_launcher::launch {

inline constexpr std::string_view kProfileSuffix = ".Arma3Profile";

// The decoded profile names found below `documents_dir`, sorted by bytes, each once (a
// name whose decoded bytes are not UTF-8 is listed undecoded). Never fails: what cannot be
// read is skipped; no Documents folder gives the empty list. Blocking file-system calls
// only; safe to run several at once.
std::vector<std::string> scan_arma_profiles_in(const std::optional<std::string>& documents_dir);

// The same with the Documents folder of `documents`.
std::vector<std::string> scan_arma_profiles(const platform::DocumentsDirResolver& documents);

}  // namespace zellwyn_launcher::launch
