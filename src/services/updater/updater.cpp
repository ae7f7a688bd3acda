/*
 * Fetches, verifies and installs a newer launcher, then starts it and ends this process. check()
 * reads the notice and files the offer in pending_ under a fresh rid; download_and_install() takes
 * that rid and works in a fixed order: parse key and signature, stream the package into a private
 * folder, verify it, replace the program file, remove the folder, start the new program. A failing
 * stage hands its text up and the later install steps are skipped. File work runs through
 * run_blocking, and the mutex covers just pending_ and next_rid_.
 */
#include "services/updater/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "runtime/blocking.h"
#include "services/updater/minisign.h"
#include "services/updater/self_install.h"
#include "text/url.h"

namespace zellwyn_launcher::services::updater {

namespace {

using platform::UniqueFd;

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

std::string refused(std::string_view url) {
    return "Refused address " + std::string(url) + ": updates come over https only";
}

cdn::HttpClientOptions client_options(const UpdaterOptions& options) {
    cdn::HttpClientOptions o;
    o.ca_file = options.ca_file;
    // A dead server must not leave the page waiting for ever.
    o.connect_timeout = std::chrono::seconds(30);
    o.stall_timeout = std::chrono::seconds(30);
    return o;
}

// A folder only this user can enter, removed with its content when the owner ends.
class PrivateFolder {
  public:
    static BasicResult<std::unique_ptr<PrivateFolder>, IoError> create(const std::string& root) {
        std::error_code ec;
        // An explicit root never touches `ec`, so the check below can fail only for the system's
        // temporary folder.
        std::filesystem::path base =
            root.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(root);
        if (ec) return make_err(IoError::from_error_code(ec));
        // mkdtemp overwrites the six X in this buffer with a unique ending and creates the folder
        // with mode 0700, so after the call `pattern` holds the real path.
        std::string pattern = (base / "zellwyn-launcher-update-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return make_err(IoError::from_errno(errno));
        return std::unique_ptr<PrivateFolder>(new PrivateFolder(std::move(pattern)));
    }
    ~PrivateFolder() { remove(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }
    // Clearing the path makes a second call do nothing, so the destructor may follow an explicit
    // removal. A failure to delete is swallowed, because the update's own outcome matters more to
    // the caller than a leftover folder.
    void remove() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        path_.clear();
    }

  private:
    explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Puts the verified package in place of the program file `target`, if it is a program
// this launcher can start.
UpdateResult<void> install_package(const std::string& package, const std::string& target) {
    // Two different failures: the file could not be examined, or it was examined and is no program
    // for this platform. Both leave `target` untouched.
    auto executable = is_launcher_executable(package);
    if (!executable) return make_err("Could not install the update: " + executable.error().text());
    if (!*executable) {
        return make_err(
            std::string("The update package is no installer: it is not an x86-64 Linux program"));
    }
    // The path can be empty when neither the options nor the system named the running program's
    // file.
    if (target.empty()) {
        return make_err(
            std::string("Could not install the update: the running program's file is unknown"));
    }
    auto replaced = replace_executable(package, target);
    if (!replaced) return make_err("Could not install the update: " + replaced.error().text());
    return {};
}

// An empty std::function would throw when called, so a caller without a sink is handled here.
void report(const ProgressSink& progress, DownloadEvent event) {
    if (progress) progress(event);
}

}  // namespace

bool update_address_allowed(std::string_view url, bool allow_loopback_http) {
    const text::UrlParts parts = text::split_url(url);
    if (!parts.has_scheme) return false;
    std::string scheme = lower(parts.scheme);
    if (scheme == "https") return true;
    if (scheme != "http" || !allow_loopback_http) return false;
    return is_loopback_host(lower(parts.host));
}

// Walks the comment word by word. For "version:2.1.0 file:app" the first word ends at 13, `found`
// becomes "2.1.0" and the scan goes on at 14. Two blanks in a row give an empty word, which
// matches nothing.
BasicResult<std::string, std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kPrefix = "version:";
    std::optional<std::string_view> found;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        std::size_t end = trusted_comment.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = trusted_comment.size();
        std::string_view word = trusted_comment.substr(at, end - at);
        if (word.substr(0, kPrefix.size()) == kPrefix) {
            // The scan runs on after a match to catch a second one. Even a repeat of the same
            // version is refused, and so is an empty "version:" followed by a full one, since
            // `found` is already set.
            if (found) return make_err(std::string("its signature names more than one version"));
            found = word.substr(kPrefix.size());
        }
        at = end + 1;
    }
    if (!found || found->empty()) return make_err(std::string("its signature names no version"));
    return std::string(*found);
}

// client_ is built from options_, not from the moved-from parameter. This relies on options_ being
// declared before client_ in the class, as members are initialized in that order.
Updater::Updater(UpdaterOptions options)
    : options_(std::move(options)), client_(client_options(options_)) {
    if (!options_.starter) options_.starter = &platform::system_process_starter();
}

bool Updater::allowed(std::string_view url) const {
    return update_address_allowed(url, options_.allow_loopback_http);
}

runtime::Task<UpdateResult<std::optional<Offer>>> Updater::check() {
    const std::string& endpoint = options_.endpoint;
    if (!allowed(endpoint)) co_return make_err(refused(endpoint));
    auto response = co_await client_.get(endpoint);
    if (!response) {
        co_return make_err("Could not fetch the update notice: " + response.error().text());
    }
    // The address the response reports is tested too, as it need not be the one asked for; this
    // comes before its status or body is used.
    if (!allowed(response->url())) co_return make_err(refused(response->url()));
    // Must come before the success test: 204 is itself a success status, but has no body to parse.
    if (response->status() == 204) co_return std::optional<Offer>{};
    if (!response->is_success()) {
        co_return make_err("Could not fetch the update notice: status " + response->status_text());
    }
    // Refused as it arrives once past the bound, with the client's limit text, as the
    // distribution server's documents are.
    auto body = co_await response->read_all(max_notice_bytes);
    if (!body) co_return make_err("Could not fetch the update notice: " + body.error().text());

    auto offered = read_update_notice(*body, options_.current_version);
    if (!offered) co_return make_err(std::move(offered.error()));
    // Two layers: the result holds no error, but the optional inside it is empty, so the notice is
    // valid and not newer.
    if (!*offered) co_return std::optional<Offer>{};

    Offer offer;
    offer.current_version = options_.current_version;
    offer.update = std::move(**offered);
    {
        // Taken only after the last co_await, so the lock is never held across a suspension. The
        // rid counter and the map change together, which keeps rids unique among parallel checks.
        std::lock_guard lock(mutex_);
        offer.rid = next_rid_++;
        // Kept for download_and_install; a later check adds its own entry, so an
        // installation that already runs keeps what it was started with.
        pending_.emplace(offer.rid, offer.update);
    }
    co_return std::optional<Offer>{std::move(offer)};
}

runtime::Task<UpdateResult<void>> Updater::download_and_install(std::uint64_t rid,
                                                                ProgressSink progress) {
    // Copied out under the lock, so the long download works on its own data without blocking other
    // calls. The entry stays in the map, and a failed installation can be tried again with the
    // same rid.
    OfferedUpdate update;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        if (it == pending_.end()) {
            co_return make_err("No pending update with rid " + std::to_string(rid));
        }
        update = it->second;
    }
    // Key and signature file first: a package that could never pass is not fetched.
    if (options_.pubkey.empty()) {
        co_return make_err(std::string("No public key is configured for updates"));
    }
    auto key = parse_minisign_public_key(options_.pubkey);
    if (!key) co_return make_err("The updater's public key is not valid: " + key.error());
    auto signature = parse_minisign_signature(update.signature);
    if (!signature) {
        co_return make_err("The package signature is not valid: " + signature.error());
    }
    // The package's address comes from the notice and is tested on its own; a permitted endpoint
    // says nothing about it.
    if (!allowed(update.url)) co_return make_err(refused(update.url));

    // Jobs are named before the co_await: g++ 12 mishandles lambdas built inside it.
    auto make_folder = [root = options_.temp_root] { return PrivateFolder::create(root); };
    auto folder = co_await runtime::run_blocking(std::move(make_folder));
    if (!folder) co_return make_err("Could not store the package: " + folder.error().text());
    // Shared with the removal job below. If the coroutine ends before that job runs, the last
    // owner's destructor removes the folder.
    std::shared_ptr<PrivateFolder> private_folder = std::move(*folder);
    // The arguments passed by reference live in this frame, which stays suspended until the inner
    // task ends.
    auto installed = co_await fetch_and_install(update.url, private_folder->path() + "/package",
                                                update, *signature, *key, progress);
    // The private folder goes before the answer, whatever the outcome.
    auto remove_folder = [private_folder] { private_folder->remove(); };
    co_await runtime::run_blocking(std::move(remove_folder));
    if (!installed) co_return make_err(std::move(installed.error()));
    const std::string& target = *installed;

    // The folder is already gone by now, which matters because _exit below runs no destructors.
    // From here a failure means the new file is in place while the old program keeps running.
    auto started = options_.starter->start(platform::ProcessRequest{target, options_.args, {}});
    if (!started) {
        co_return make_err("The update was installed but could not be started: " +
                           started.error().text());
    }
    if (options_.exit_process) {
        options_.exit_process(0);
    } else {
        // _exit skips the flushing of stdio buffers that exit would do, so pending output is
        // written first.
        std::fflush(nullptr);
        ::_exit(0);
    }
    co_return UpdateResult<void>{};
}

// Answers the path that was replaced, so the caller starts exactly that file. Nothing may move
// ahead of the two checks in the middle: first the signature over the file, then the version it
// names.
runtime::Task<UpdateResult<std::string>> Updater::fetch_and_install(
    const std::string& url, const std::string& package, const OfferedUpdate& update,
    const MinisignSignature& signature, const MinisignPublicKey& key,
    const ProgressSink& progress) {
    auto downloaded = co_await download(url, package, progress);
    if (!downloaded) co_return make_err(std::move(downloaded.error()));

    // The job owns copies of the path, signature and key, so it depends on nothing in the caller's
    // frame.
    auto verify = [package, signature, key] {
        return verify_minisign_file(package, signature, key);
    };
    auto verified = co_await runtime::run_blocking(std::move(verify));
    if (!verified) co_return make_err("The package signature does not verify: " + verified.error());
    // The trusted comment is covered by the signature that just verified: the version it
    // names is the release's own, whatever the notice claims.
    auto version = signed_version(signature.trusted_comment);
    if (!version) co_return make_err("Could not install the update: " + version.error());
    // A comparison of bytes, not of precedence: a signature for 2.1.0 does not match a notice for
    // 2.1.0+b, although compare_semver calls them equivalent.
    if (*version != update.version) {
        co_return make_err("Could not install the update: its signature is for version " +
                           *version + ", not " + update.version);
    }

    // Verified: from here on the package may become the program.
    std::string target =
        options_.executable_path.empty() ? running_executable_path() : options_.executable_path;
    auto put_in_place = [package, target] { return install_package(package, target); };
    auto installed = co_await runtime::run_blocking(std::move(put_in_place));
    if (!installed) co_return make_err(std::move(installed.error()));
    co_return target;
}

// Streams the body to `path` piece by piece. Each write is awaited before the next piece is
// requested, which keeps the pieces in order and only one of them in memory here.
runtime::Task<UpdateResult<void>> Updater::download(const std::string& url, const std::string& path,
                                                    const ProgressSink& progress) {
    auto response = co_await client_.get(url);
    if (!response) co_return make_err("The package download failed: " + response.error().text());
    if (!allowed(response->url())) co_return make_err(refused(response->url()));
    if (!response->is_success()) {
        co_return make_err("The package download failed with status " + response->status_text());
    }
    auto open_file = [path]() -> BasicResult<std::shared_ptr<UniqueFd>, IoError> {
        // O_EXCL makes the open fail if the name already exists, so no existing file or link is
        // written through. O_CLOEXEC keeps the descriptor out of the programs this process starts.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return make_err(IoError::from_errno(errno));
        return std::make_shared<UniqueFd>(fd);
    };
    auto opened = co_await runtime::run_blocking(std::move(open_file));
    if (!opened) co_return make_err("Could not store the package: " + opened.error().text());
    std::shared_ptr<UniqueFd> fd = std::move(*opened);

    report(progress, {DownloadEvent::Kind::Started, response->content_length(), 0});
    while (true) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) co_return make_err("The package download failed: " + chunk.error().text());
        // An empty piece marks the end of the body, not a pause in it.
        if (chunk->empty()) break;
        // Read before the move below empties the piece. Progress carries this size and not a
        // running total: pieces of 4096 and 100 bytes are reported as 4096 and 100.
        std::size_t size = chunk->size();
        auto write = [fd, data = std::move(*chunk)] {
            return platform::write_all(fd->get(), data);
        };
        auto written = co_await runtime::run_blocking(std::move(write));
        if (!written) co_return make_err("Could not store the package: " + written.error().text());
        report(progress, {DownloadEvent::Kind::Progress, std::nullopt, size});
    }
    auto close_file = [fd]() -> BasicResult<void, IoError> {
        // release() gives up ownership first, so the descriptor is not closed a second time. The
        // result is checked because some file systems report a failed write only at close.
        if (::close(fd->release()) != 0) return make_err(IoError::from_errno(errno));
        return {};
    };
    auto closed = co_await runtime::run_blocking(std::move(close_file));
    if (!closed) co_return make_err("Could not store the package: " + closed.error().text());
    // Finished means stored and closed, not verified: the signature check follows, and the call
    // can still fail.
    report(progress, {DownloadEvent::Kind::Finished, std::nullopt, 0});
    co_return UpdateResult<void>{};
}

}  // namespace zellwyn_launcher::services::updater
