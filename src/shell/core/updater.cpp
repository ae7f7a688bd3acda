/*
 * Fetches the update notice, downloads the offered package, verifies its signature, puts it in
 * place of the program file and starts it. UpdaterPlugin hands the page's two commands to Updater,
 * which runs each as a coroutine on the runtime and does its file work through run_blocking. A
 * check stores the offer in pending_ under a new rid and sends that rid to the page; an
 * installation needs it to find the address and signature again. The order of an installation is
 * fixed: download, verify, install, remove the private folder, start the new program, end this
 * process.
 */
#include "shell/core/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "json/writer.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "runtime/blocking.h"
#include "services/cdn/http_client.h"
#include "shell/core/minisign.h"
#include "shell/core/self_install.h"
#include "shell/core/update_notice.h"

namespace zellwyn_launcher::shell {

namespace {

namespace cdn = services::cdn;
using platform::UniqueFd;
template <class T>
using Answer = BasicResult<T, std::string>;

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

// The callback writes only the members of data; the braces are added here. An empty callback
// leaves the key out, giving {"event":"Finished"}, while an unknown length gives
// {"event":"Started","data":{"contentLength":null}}.
std::string channel_message(std::string_view event,
                            const std::function<void(json::Writer&)>& data) {
    json::Writer w;
    w.begin_object();
    w.key("event");
    w.string(event);
    if (data) {
        w.key("data");
        w.begin_object();
        data(w);
        w.end_object();
    }
    w.end_object();
    return w.take();
}

// A folder only this user can enter, removed with its content when the owner ends.
class PrivateFolder {
  public:
    static BasicResult<std::unique_ptr<PrivateFolder>, IoError> create(const std::string& root) {
        std::error_code ec;
        std::filesystem::path base =
            root.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(root);
        if (ec) return make_err(IoError::from_error_code(ec));
        // mkdtemp creates the folder with mode 0700 and writes the final name over the six X in
        // this buffer, so the string must be writable.
        std::string pattern = (base / "zellwyn-launcher-update-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return make_err(IoError::from_errno(errno));
        return std::unique_ptr<PrivateFolder>(new PrivateFolder(std::move(pattern)));
    }
    ~PrivateFolder() { remove(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }
    // Clearing the path makes a second call do nothing, so the destructor can follow an explicit
    // removal. A failed deletion is ignored and does not change the outcome of the installation.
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
Answer<void> install_package(const std::string& package, const std::string& target) {
    // An error means the file could not be judged; a false value means it was judged and cannot be
    // started here. Both end the job before target is touched.
    auto executable = is_launcher_executable(package);
    if (!executable) return make_err("Could not install the update: " + executable.error().text());
    if (!*executable) {
        return make_err(
            std::string("The update package is no installer: it is not an x86-64 Linux program"));
    }
    if (target.empty()) {
        return make_err(
            std::string("Could not install the update: the running program's file is unknown"));
    }
    auto replaced = replace_executable(package, target);
    if (!replaced) return make_err("Could not install the update: " + replaced.error().text());
    return {};
}

// Holds the offers made so far and runs the update tasks. Each task owns a shared pointer to it,
// so it may outlive the plugin and must itself be created as a shared_ptr. The runtime and the
// event hub are held by reference and have to outlive it.
class Updater : public std::enable_shared_from_this<Updater> {
  public:
    Updater(runtime::Runtime& rt, EventHub& events, UpdaterOptions options)
        : runtime_(rt), events_(events), options_(std::move(options)), client_(client_options()) {
        if (!options_.starter) options_.starter = &platform::system_process_starter();
    }

    void check(commands::Responder respond) {
        spawn(run_check(shared_from_this(), respond), respond);
    }

    void install(std::uint64_t rid, std::uint64_t channel, commands::Responder respond) {
        spawn(run_install(shared_from_this(), rid, channel, respond), respond);
    }

  private:
    cdn::HttpClientOptions client_options() const {
        cdn::HttpClientOptions o;
        o.ca_file = options_.ca_file;
        // A dead server must not leave the page waiting for ever.
        o.connect_timeout = std::chrono::seconds(30);
        o.stall_timeout = std::chrono::seconds(30);
        return o;
    }

    // The tasks answer the failures they foresee; this callback covers an exception that leaves
    // one, so the page's promise is rejected instead of staying open.
    void spawn(runtime::Task<void> task, commands::Responder respond) {
        runtime_.spawn(std::move(task), [respond](std::exception_ptr error) {
            if (error) reject(respond, "internal error: " + runtime::describe_exception(error));
        });
    }

    bool allowed(std::string_view url) const {
        return update_address_allowed(url, options_.allow_loopback_http);
    }

    // Static, with the owner passed by value: the shared pointer then lives in the coroutine's
    // frame and keeps the Updater alive across each suspension.
    static runtime::Task<void> run_check(std::shared_ptr<Updater> self,
                                         commands::Responder respond) {
        auto answer = co_await self->check_notice();
        if (answer) {
            respond(true, std::move(*answer));
        } else {
            reject(respond, answer.error());
        }
    }

    static runtime::Task<void> run_install(std::shared_ptr<Updater> self, std::uint64_t rid,
                                           std::uint64_t channel, commands::Responder respond) {
        auto done = co_await self->download_and_install(rid, channel);
        // Success ends the process; a test's exit hook returns, and the call stays unanswered.
        if (!done) reject(respond, done.error());
    }

    runtime::Task<Answer<std::string>> check_notice() {
        const std::string& endpoint = options_.endpoint;
        if (!allowed(endpoint)) co_return make_err(refused(endpoint));
        auto response = co_await client_.get(endpoint);
        if (!response) {
            co_return make_err("Could not fetch the update notice: " + response.error().text());
        }
        // The address reported by the response is checked too, since it need not be the one
        // requested.
        if (!allowed(response->url())) co_return make_err(refused(response->url()));
        // 204 is itself a success status, so it is handled before is_success; otherwise its empty
        // body would go to read_update_notice.
        if (response->status() == 204) co_return std::string("null");
        if (!response->is_success()) {
            co_return make_err("Could not fetch the update notice: status " +
                               response->status_text());
        }
        auto body = co_await response->read_all();
        if (!body) co_return make_err("Could not fetch the update notice: " + body.error().text());

        auto offered = read_update_notice(*body, options_.current_version);
        if (!offered) co_return make_err(std::move(offered.error()));
        if (!*offered) co_return std::string("null");
        OfferedUpdate& update = **offered;

        json::Writer w;
        w.begin_object();
        w.key("rid");
        std::uint64_t rid;
        {
            // Numbering and storing share one lock, so checks running at the same time get
            // different rids. The offer is copied, as the answer below still reads it.
            std::lock_guard lock(mutex_);
            rid = next_rid_++;
            // Kept for download_and_install; a later check adds its own entry, so an
            // installation that already runs keeps what it was started with.
            pending_.emplace(rid, update);
        }
        w.u64(rid);
        w.key("currentVersion");
        w.string(options_.current_version);
        w.key("version");
        w.string(update.version);
        w.key("date");
        update.date ? w.string(*update.date) : w.null();
        w.key("body");
        update.body ? w.string(*update.body) : w.null();
        w.key("rawJson");
        w.value(update.raw);
        w.end_object();
        co_return w.take();
    }

    runtime::Task<Answer<void>> download_and_install(std::uint64_t rid, std::uint64_t channel) {
        // Copied out so that the lock ends before the first co_await: a coroutine may resume on
        // another thread, and a mutex must be released by the thread that took it. The entry stays
        // in pending_, so a failed installation can be tried again with the same rid.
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
        if (!allowed(update.url)) co_return make_err(refused(update.url));

        // Jobs are named before the co_await: g++ 12 mishandles lambdas built inside it.
        auto make_folder = [root = options_.temp_root] { return PrivateFolder::create(root); };
        auto folder = co_await runtime::run_blocking(std::move(make_folder));
        if (!folder) co_return make_err("Could not store the package: " + folder.error().text());
        // Shared so the removal job can hold it as well. If an exception cuts this coroutine
        // short, the destructor removes the folder.
        std::shared_ptr<PrivateFolder> private_folder = std::move(*folder);
        // fetch_and_install takes references: update, signature and key live in this frame, and
        // the joined path is a temporary that lasts until the whole co_await expression is done.
        auto installed = co_await fetch_and_install(update.url, private_folder->path() + "/package",
                                                    *signature, *key, channel);
        // The private folder goes before the answer, whatever the outcome.
        auto remove_folder = [private_folder] { private_folder->remove(); };
        co_await runtime::run_blocking(std::move(remove_folder));
        if (!installed) co_return make_err(std::move(installed.error()));
        const std::string& target = *installed;

        // The new program is started before this one ends, so a failed start can still be reported
        // to the page, although the file has already been replaced.
        auto started = options_.starter->start(platform::ProcessRequest{target, options_.args, {}});
        if (!started) {
            co_return make_err("The update was installed but could not be started: " +
                               started.error().text());
        }
        if (options_.exit_process) {
            options_.exit_process(0);
        } else {
            // _exit skips exit handlers and static destructors and does not flush stdio, hence the
            // flush before it.
            std::fflush(nullptr);
            ::_exit(0);
        }
        co_return Answer<void>{};
    }

    // Downloads the package to `package`, verifies it and puts it in place of the program
    // file; answers that file's path.
    runtime::Task<Answer<std::string>> fetch_and_install(const std::string& url,
                                                         const std::string& package,
                                                         const MinisignSignature& signature,
                                                         const MinisignPublicKey& key,
                                                         std::uint64_t channel) {
        auto downloaded = co_await download(url, package, channel);
        if (!downloaded) co_return make_err(std::move(downloaded.error()));

        // The job carries its own copies. It runs after download has closed the file, so the check
        // covers the complete package, and a failure leaves the program file untouched.
        auto verify = [package, signature, key] {
            return verify_minisign_file(package, signature, key);
        };
        auto verified = co_await runtime::run_blocking(std::move(verify));
        if (!verified)
            co_return make_err("The package signature does not verify: " + verified.error());

        // Verified: from here on the package may become the program.
        std::string target =
            options_.executable_path.empty() ? running_executable_path() : options_.executable_path;
        auto put_in_place = [package, target] { return install_package(package, target); };
        auto installed = co_await runtime::run_blocking(std::move(put_in_place));
        if (!installed) co_return make_err(std::move(installed.error()));
        co_return target;
    }

    // Streams the body into `path` (created 0600, never executable) with the progress
    // messages on `channel`.
    runtime::Task<Answer<void>> download(const std::string& url, const std::string& path,
                                         std::uint64_t channel) {
        auto response = co_await client_.get(url);
        if (!response)
            co_return make_err("The package download failed: " + response.error().text());
        if (!allowed(response->url())) co_return make_err(refused(response->url()));
        if (!response->is_success()) {
            co_return make_err("The package download failed with status " +
                               response->status_text());
        }
        auto open_file = [path]() -> BasicResult<std::shared_ptr<UniqueFd>, IoError> {
            // O_EXCL makes the call fail if the name already exists, and O_CLOEXEC keeps the
            // descriptor out of programs started while it is open.
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return make_err(IoError::from_errno(errno));
            return std::make_shared<UniqueFd>(fd);
        };
        auto opened = co_await runtime::run_blocking(std::move(open_file));
        if (!opened) co_return make_err("Could not store the package: " + opened.error().text());
        std::shared_ptr<UniqueFd> fd = std::move(*opened);

        auto length = response->content_length();
        events_.send_channel(channel, channel_message("Started", [&](json::Writer& w) {
                                 w.key("contentLength");
                                 length ? w.u64(*length) : w.null();
                             }));
        while (true) {
            auto chunk = co_await response->next_chunk();
            if (!chunk) co_return make_err("The package download failed: " + chunk.error().text());
            if (chunk->empty()) break;
            // An empty chunk has ended the loop above. The size is read now because the move below
            // takes the data away.
            std::size_t size = chunk->size();
            auto write = [fd, data = std::move(*chunk)] {
                return platform::write_all(fd->get(), data);
            };
            auto written = co_await runtime::run_blocking(std::move(write));
            if (!written)
                co_return make_err("Could not store the package: " + written.error().text());
            // chunkLength is the size of this chunk, not a running total: chunks of 4096 and 100
            // bytes send 4096 and 100, which add up to 4196. The message follows the write, so it
            // counts stored bytes.
            events_.send_channel(channel, channel_message("Progress", [&](json::Writer& w) {
                                     w.key("chunkLength");
                                     w.u64(size);
                                 }));
        }
        // Some write errors show only at close, so its result is checked before the package counts
        // as stored. release() gives up ownership first, so the descriptor is not closed twice.
        auto close_file = [fd]() -> BasicResult<void, IoError> {
            if (::close(fd->release()) != 0) return make_err(IoError::from_errno(errno));
            return {};
        };
        auto closed = co_await runtime::run_blocking(std::move(close_file));
        if (!closed) co_return make_err("Could not store the package: " + closed.error().text());
        // Tells of the end of the download only; verification and installation come after it.
        events_.send_channel(channel, channel_message("Finished", {}));
        co_return Answer<void>{};
    }

    runtime::Runtime& runtime_;
    EventHub& events_;
    UpdaterOptions options_;
    // Must stay below options_: members are initialised in declaration order, and client_options()
    // reads options_.ca_file while this one is built.
    cdn::HttpClient client_;

    std::mutex mutex_;
    std::map<std::uint64_t, OfferedUpdate> pending_;
    std::uint64_t next_rid_ = 1;
};

class UpdaterPlugin final : public Plugin {
  public:
    explicit UpdaterPlugin(std::shared_ptr<Updater> updater) : updater_(std::move(updater)) {}

    // Bad arguments are rejected here and still return true: false would tell Router that nothing
    // was answered, and it would reject the call again.
    bool handle(PluginCall& call) override {
        if (call.command == "check") {
            updater_->check(call.respond);
            return true;
        }
        if (call.command == "download_and_install") {
            auto rid = u64_arg(call, "rid");
            if (!rid) return reject(call.respond, rid.error()), true;
            auto channel = channel_arg(call, "onEvent");
            if (!channel) return reject(call.respond, channel.error()), true;
            updater_->install(*rid, *channel, call.respond);
            return true;
        }
        return false;
    }

  private:
    std::shared_ptr<Updater> updater_;
};

}  // namespace

bool update_address_allowed(std::string_view url, bool allow_loopback_http) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    std::string scheme = lower(url.substr(0, colon));
    if (scheme == "https") return true;
    if (scheme != "http" || !allow_loopback_http) return false;
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // What stands before the last '@' is user information and not the host, so "localhost@other"
    // is judged by "other".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        // The colons of an IPv6 address are no port separator, so "[::1]:8080" is cut after the
        // bracket. Without a closing bracket, npos + 1 is 0 and the empty host is refused.
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return is_loopback_host(lower(host));
}

std::shared_ptr<Plugin> make_updater_plugin(runtime::Runtime& runtime, EventHub& events,
                                            UpdaterOptions options) {
    return std::make_shared<UpdaterPlugin>(
        std::make_shared<Updater>(runtime, events, std::move(options)));
}

}  // namespace zellwyn_launcher::shell
