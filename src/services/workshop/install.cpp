/*
 * Copies the game files of an item that Steam has installed into the mod folder's addons folder.
 * Control runs from the Steam query for the item's folder, through the choice of the root to
 * search, to a depth-first walk that filters each regular file and copies it. All copies go
 * through one descriptor of the addons folder, opened before the walk starts. The first failed
 * copy stops the walk: files copied before it stay on disk, but the caller gets the error and not
 * their list.
 */
#include "services/workshop/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/sync_root.h"
#include "platform/unique_fd.h"
#include "services/workshop/tracking.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace zellwyn_launcher::services::workshop {

namespace fs = std::filesystem;
using text::debug_quote;

namespace {

// Lower-casing of the letters A to Z. For the texts compared here ("addons", ".pbo",
// ".bisign") it decides exactly like full Unicode lower-casing: no other character
// lower-cases to a plain letter of them.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // The bytes of a multi-byte UTF-8 character lie outside A to Z, so they pass through
    // unchanged.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix. For "a.pbo" and ".pbo" it compares from position 5 - 4 = 1. A name
    // equal to the suffix matches too.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// File names are raw bytes on disk and need not be UTF-8. The result serves for comparing and
// reporting; opening and renaming use the raw name.
std::string lossy(std::string_view s) {
    return text::utf8_lossy(s);
}

using Fd = platform::UniqueFd;

// Copies `source` to `name` in the folder `dir`: into a new temporary file first, then
// renamed over the name.
BasicResult<void, IoError> copy_into(int dir, const std::string& source, const std::string& name) {
    // Shared by all threads of the process. Together with the process id it gives each copy
    // running at the same time its own temporary name.
    static std::atomic<unsigned long> counter{0};
    // The listing saw a regular file, but the folder is Steam's to change meanwhile.
    auto opened = platform::open_regular_file(source, platform::Links::Refuse);
    if (!opened) return make_err(std::move(opened).error());
    Fd in = std::move(*opened);
    struct stat st;
    // Asked of the open descriptor and not of the path, so the mode applied at the end belongs to
    // the very file being read.
    if (::fstat(in.get(), &st) != 0) return make_err(IoError::from_errno(errno));
    // Short whatever the target's name, which may already be as long as a name can be.
    const std::string tmp =
        ".zl-copy-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // O_EXCL makes this fail when the temporary name already exists, so a file from elsewhere is
    // never overwritten. Nothing has been created on failure, hence the plain return without
    // clean-up.
    Fd out(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) return make_err(IoError::from_errno(errno));
    // Ends a copy once the temporary file exists. The error number comes in as an argument, so it
    // is read before close and unlinkat can overwrite errno. Releasing the descriptor keeps its
    // holder from closing it a second time.
    auto failed = [&](int error) -> BasicResult<void, IoError> {
        ::close(out.release());
        ::unlinkat(dir, tmp.c_str(), 0);
        return make_err(IoError::from_errno(error));
    };
    // One mebibyte (1,048,576 bytes), on the heap because it is large for a pool thread's stack.
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            // A signal interrupted the read before it delivered data; trying again loses nothing.
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        std::size_t done = 0;
        // A write may take fewer bytes than offered. With n = 1000 and a first write of 600, the
        // second pass offers the remaining 400 from offset 600.
        while (done < static_cast<std::size_t>(n)) {
            ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return failed(errno);
            }
            done += static_cast<std::size_t>(w);
        }
    }
    (void)::fchmod(out.get(), st.st_mode & 07777);
    // Some file systems report a failed write only at close, so the result decides whether the
    // copy may replace the target.
    if (::close(out.release()) != 0) {
        const int e = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return make_err(IoError::from_errno(e));
    }
    // Both names are in the same folder, so the rename never crosses file systems, and a reader of
    // the target sees either the old file or the complete new one.
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return make_err(IoError::from_errno(e));
    }
    return {};
}

// The state of one walk. It holds references and a borrowed descriptor, so the strings and the
// open folder must outlive it.
struct Walk {
    const std::string& root;
    int addons_dir;
    const std::string& addons;
    std::vector<std::string> copied;
    // Set by the first failed copy. The loop at each level tests it, so a failure deep down also
    // ends the folders above it.
    std::optional<LauncherError> error;

    // Depth first, in listing order; links are not followed, unreadable entries skipped.
    void folder(const fs::path& path, const std::string& relative) {
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        if (ec) return;
        for (; !error && it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return;
            const fs::directory_entry& entry = *it;
            std::error_code sec;
            // Describes a link itself and not what it points to, so a link is neither a directory
            // nor a regular file below and falls through both branches.
            const fs::file_status st = entry.symlink_status(sec);
            if (sec) continue;
            const std::string name = entry.path().filename().string();
            if (fs::is_directory(st)) {
                // Builds the path relative to the root that the filter needs: the root is "", its
                // sub-folder "addons", and one below that "addons/extra".
                folder(entry.path(), relative.empty() ? name : relative + "/" + name);
            } else if (fs::is_regular_file(st)) {
                file(entry.path().string(), relative, name);
            }
        }
    }

    void file(const std::string& source, const std::string& parent, const std::string& name) {
        // An empty parent means the file lies directly in the root. The sub-folder is dropped from
        // the target: "addons/x.pbo" and "addons/extra/x.pbo" both become "x.pbo" in the one
        // addons folder.
        if (parent.empty() || !is_workshop_game_file(lossy(parent), lossy(name))) return;
        // Used for the error text only; the copy itself goes by descriptor and name.
        const std::string target = platform::join_below(addons, name);
        auto done = copy_into(addons_dir, source, name);
        if (!done) {
            error = LauncherError::io(IoError::custom("Failed to copy " + debug_quote(source) +
                                                      " \u2192 " + debug_quote(target) + ": " +
                                                      done.error().text()));
            return;
        }
        copied.push_back("addons/" + lossy(name));
    }
};

}  // namespace

bool is_workshop_game_file(std::string_view relative_parent, std::string_view file_name) {
    std::string parent = ascii_lower(relative_parent);
    for (char& c : parent)
        if (c == '\\') c = '/';
    // The slash in the prefix matters: "Addons\Extra" has become "addons/extra" and passes, while
    // "addons2" and "optional/addons" do not.
    if (parent != "addons" && parent.rfind("addons/", 0) != 0) return false;
    const std::string name = ascii_lower(file_name);
    return ends_with(name, ".pbo") || ends_with(name, ".bisign");
}

std::string detect_wrapped_mod_root(const std::string& item_folder) {
    std::error_code ec;
    fs::directory_iterator it(item_folder, ec);
    // A folder that cannot be listed is answered unchanged, leaving the caller to search it as it
    // is.
    if (ec) return item_folder;
    std::vector<fs::path> wrapped;
    bool has_addons = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        const fs::file_status st = it->symlink_status(sec);
        if (sec || !fs::is_directory(st)) continue;
        const std::string name = lossy(it->path().filename().string());
        if (!name.empty() && name[0] == '@') wrapped.push_back(it->path());
        if (ascii_lower(name) == "addons") has_addons = true;
    }
    // With sub-folders "@Foo" and "keys" the answer is "@Foo". With "@Foo" and "@Bar", or "@Foo"
    // and "Addons", it is the item folder, since the choice would be ambiguous or the game files
    // already lie at the top.
    if (wrapped.size() != 1 || has_addons) return item_folder;
    const std::string root = wrapped.front().string();
    platform::print_line("   [Workshop] Detected wrapped mod structure: using inner folder " +
                         debug_quote(root));
    return root;
}

std::optional<ItemInstallInfo> item_folder(const steam::SteamClient& client, std::uint64_t id) {
    steam::SteamClient held = client;  // held only around the Steam call
    std::vector<char> folder(steam::install_folder_size, '\0');
    std::uint64_t size_on_disk = 0;
    std::uint32_t stamp = 0;
    if (!held.api().ugc_get_item_install_info(held.ugc(), id, &size_on_disk, folder.data(),
                                              static_cast<std::uint32_t>(folder.size()), &stamp))
        return std::nullopt;
    // The buffer's size bounds the reading of the text. The stamp is filled in by the call but is
    // not part of the answer.
    return ItemInstallInfo{steam::bounded_text(folder.data(), folder.size()), size_on_disk};
}

Result<ItemInstallInfo> item_install_info(const steam::SteamClient& client, std::uint64_t id,
                                          const std::string& name) {
    auto info = item_folder(client, id);
    if (!info) {
        return fail(LauncherError::steam("Could not get install info for workshop item " +
                                         std::to_string(id) + " (" + name +
                                         "). The mod may not be fully downloaded."));
    }
    return std::move(*info);
}

Result<std::vector<std::string>> install_from_folder(const ItemInstallInfo& info,
                                                     const std::string& name,
                                                     const std::string& mod_folder) {
    const std::string& item_folder = info.folder;
    // Checked before anything is created, so a missing source leaves the mod folder untouched.
    if (!platform::path_exists(item_folder)) {
        return fail(LauncherError::steam("Workshop mod source folder does not exist: " +
                                         debug_quote(item_folder)));
    }
    const std::string root = detect_wrapped_mod_root(item_folder);
    platform::print_line("   [Workshop] Merging " + debug_quote(item_folder) + " (actual root: " +
                         debug_quote(root) + ") \u2192 " + debug_quote(mod_folder) + "/addons/");
    const std::string addons = addons_folder_of(mod_folder);
    if (auto made = platform::create_dir_all(addons); !made)
        return fail(LauncherError::io(std::move(made).error()));
    // The folder itself must not be a link: every copy goes through this descriptor.
    Fd dir(::open(addons.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return fail(LauncherError::io(IoError::from_errno(errno)));

    // The walk starts with an empty relative path, so the root's own name never counts as a parent
    // folder.
    Walk walk{root, dir.get(), addons, {}, std::nullopt};
    walk.folder(root, "");
    if (walk.error) return fail(std::move(*walk.error));
    platform::print_line("   [Workshop] Merged " + std::to_string(walk.copied.size()) +
                         " files from " + name + " (" + std::to_string(info.size_on_disk) +
                         " bytes on disk)");
    // The list is a member of a local object, which a return does not move by itself; without the
    // move it would be copied.
    return std::move(walk.copied);
}

Result<std::vector<std::string>> install_workshop_item(const steam::SteamClient& client,
                                                       std::uint64_t id, const std::string& name,
                                                       const std::string& mod_folder) {
    // The Steam question comes first: without an installation no file work starts.
    auto info = item_install_info(client, id, name);
    if (!info) return fail(std::move(info).error());
    return install_from_folder(*info, name, mod_folder);
}

}  // namespace zellwyn_launcher::services::workshop
