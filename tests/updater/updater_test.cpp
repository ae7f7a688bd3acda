// The self-update service against a loopback distribution server: the check's offers,
// the download's progress and the refusals, with a recording process starter and an exit
// hook in place of the real ones.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>

#include "fixtures/block_on.h"
#include "fixtures/raw_server.h"
#include "fixtures/updater_world.h"
#include "json/json.h"
#include "services/updater/updater.h"

namespace zellwyn_launcher::services::updater {
namespace {

namespace fs = std::filesystem;
using namespace test_fixtures;

// The calling thread's effective capabilities without those that let a process write
// where the permission bits forbid it, while the object lives. Threads started meanwhile
// keep the smaller set, so a runtime made then meets a read-only folder as a player's
// launcher does, also when the tests run as root.
class WithoutPermissionOverride {
  public:
    // Reads the thread's current sets into saved_, then clears three bits in a copy of the
    // effective set only. The permitted set stays whole, which is what lets the destructor raise
    // the same rights again without being privileged anew.
    WithoutPermissionOverride() {
        // The pid 0 in header_ means the calling thread. Version 3 of the interface fills two
        // structures, one for each 32 capability numbers, so saved_ and reduced must both have two
        // elements.
        EXPECT_EQ(::syscall(SYS_capget, &header_, saved_), 0);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // CAP_TO_INDEX picks the structure and CAP_TO_MASK the bit in it. The three numbers are 1,
        // 2 and 3, so they all fall in element 0, with the masks 2, 4 and 8.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        EXPECT_EQ(::syscall(SYS_capset, &header_, reduced), 0);
    }
    // capset acts on the calling thread, so the object must be destroyed on the thread that made
    // it. Threads started in between keep the reduced set.
    ~WithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }
    // A copy would put the saved rights back at the end of its own life, perhaps while the first
    // object is still meant to hold them down.
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// How an installation ended: refused with a text, or the process was to end.
struct Outcome {
    // A refusal shows as an error with no exit code, a finished install as no error with exit code
    // 0. Both can be looked at because the exit hook of the tests returns.
    std::optional<std::string> error;
    std::optional<int> exit_code;
    std::vector<DownloadEvent> events;  // the download's progress, in order

    // Gives a comparable text for an install that went through too, so a missing refusal shows up
    // as a plain mismatch instead of reading an empty optional.
    std::string text() const { return error ? *error : "(not refused)"; }
};

// Drives one Updater from the test's thread: use() sets it up, check() yields an offer with a rid,
// install() spends that rid and gathers the result in an Outcome. The served notice and package,
// the target folder and the recording starter come from UpdaterWorld and last for the whole test,
// so a test with several cases must leave them ready for the next one.
class UpdaterTest : public test_fixtures::UpdaterWorld {
  protected:
    // Hides the base's options() to add the exit hook. The hook only notes the code and returns,
    // so download_and_install() comes back with an answer and the test can go on to inspect the
    // folders.
    UpdaterOptions options() {
        UpdaterOptions o = UpdaterWorld::options();
        o.exit_process = [this](int code) { exit_code_ = code; };
        return o;
    }

    // Must run before check() or install(), which go through updater_ without testing it. Options
    // are taken by value, so later changes to the caller's copy have no effect until use() is
    // called again.
    void use(UpdaterOptions o) { updater_ = std::make_unique<Updater>(std::move(o)); }

    // The result has two layers: the outer one is false when the check was refused, with the text
    // in error(); the inner optional is empty when the check worked but there is nothing newer.
    UpdateResult<std::optional<Offer>> check() { return block_on(rt_, updater_->check()); }

    // The check's refusal text, or a note that it did not refuse.
    std::string check_error() {
        auto checked = check();
        return checked ? "(not refused)" : checked.error();
    }

    // On `on` when given: a runtime whose threads were started with other rights.
    Outcome install(std::uint64_t rid, runtime::Runtime* on = nullptr) {
        // A test may install several times on one fixture; without the reset, the code of an
        // earlier success would show up in the outcome of a later refusal.
        exit_code_.reset();
        Outcome out;
        // The sink writes into the local out by reference, which holds because block_on() waits
        // for the installation's result before this function returns.
        ProgressSink sink = [&out](const DownloadEvent& e) { out.events.push_back(e); };
        auto done = block_on(on ? *on : rt_, updater_->download_and_install(rid, sink));
        if (!done) out.error = done.error();
        out.exit_code = exit_code_;
        return out;
    }

    // Check and install in one go; the check must offer the update.
    Outcome check_and_install(runtime::Runtime* on = nullptr) {
        // The function returns a value, so a fatal ASSERT cannot be used here. After a failed
        // EXPECT it goes on, and install() gets rid 0 in place of reading an offer that is not
        // there.
        auto checked = check();
        EXPECT_TRUE(checked && *checked) << (checked ? "no offer" : checked.error());
        return install(checked && *checked ? (*checked)->rid : 0, on);
    }

    // Nothing was put in place, started or left behind.
    void expect_untouched() {
        // Compared inside EXPECT_TRUE, not with EXPECT_EQ, so that a failure does not print a
        // whole binary when the new program has been put in place.
        EXPECT_TRUE(read_file(target()) == "old launcher") << "the program file is unchanged";
        // Counts the entries beside the target. A staged or backup file left next to the program
        // would make the count 2 even though the program itself is unchanged.
        std::size_t in_app = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(target().parent_path()))
            ++in_app;
        EXPECT_EQ(in_app, 1u) << "only the old program is in its folder";
        EXPECT_TRUE(fs::is_empty(temp_root())) << "the private folder is gone";
        EXPECT_TRUE(starter_.started().empty());
    }

    // Read from the path in the ZL_STAND_IN macro. It passes the updater's test for an x86-64
    // Linux program, so the tests use it wherever a package has to get past that point.
    static std::string stand_in() { return read_file(ZL_STAND_IN); }

    runtime::Runtime rt_;
    std::unique_ptr<Updater> updater_;
    // Set by the hook from options(), cleared at the start of install() and copied into its
    // Outcome at the end.
    std::optional<int> exit_code_;
};

// The installed version is 2.0.9. Nothing is downloaded here: the check passes the address and the
// signature text on as they stand in the notice, and verification belongs to the installation.
TEST_F(UpdaterTest, CheckOffersOnlyANewerVersion) {
    use(options());
    serve_notice("2.1.0", "c2ln");
    auto newer = check();
    ASSERT_TRUE(newer && *newer) << (newer ? "no offer" : newer.error());
    const Offer& offer = **newer;
    EXPECT_EQ(offer.current_version, "2.0.9");
    EXPECT_EQ(offer.update.version, "2.1.0");
    EXPECT_EQ(offer.update.body, "Better");
    EXPECT_EQ(offer.update.date, "2025-06-01");
    // Compares parsed values, so raw must hold the complete notice, not just the fields that have
    // a member of their own.
    EXPECT_EQ(offer.update.raw, *json::parse_value(notice_));
    EXPECT_EQ(offer.update.url, server_.base_url() + "/pkg");
    EXPECT_EQ(offer.update.signature, "c2ln");
    auto again = check();
    ASSERT_TRUE(again && *again);
    EXPECT_NE((*again)->rid, offer.rid) << "every offer has its own rid";

    // None of these is newer than 2.0.9: the same version, a lower patch, a pre-release, which
    // sorts before its release, and 1.99.99, where the lower major number outweighs the larger
    // ones after it. Each must give a successful check with an empty offer, not an error.
    for (const char* version : {"2.0.9", "2.0.8", "2.0.9-rc.1", "1.99.99"}) {
        serve_notice(version, "c2ln");
        auto none = check();
        ASSERT_TRUE(none) << version << ": " << none.error();
        EXPECT_FALSE(*none) << version;
    }

    // Status 204 is the server's way to say there is no update. It has no body, so it must be
    // answered before any attempt to parse JSON.
    Route no_content;
    no_content.status = 204;
    server_.route(update_notice_path, no_content);
    auto empty = check();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(*empty);
}

TEST_F(UpdaterTest, CheckRejectsWhatItCannotUse) {
    use(options());
    serve_notice("2.1.0", "c2ln", "windows-x86_64");
    EXPECT_EQ(check_error(), "The update notice has no entry for the platform linux-x86_64");
    // The same notice without a Linux entry is fine when its version is not newer: the version is
    // judged first, and the platform entry matters only for an update that would be offered.
    serve_notice("2.0.9", "c2ln", "windows-x86_64");
    auto none = check();
    EXPECT_TRUE(none && !*none) << "no update needs no entry";

    Route broken;
    broken.body = "{\"version\":";
    server_.route(update_notice_path, broken);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // parser's own words after the prefix are left open.
    EXPECT_EQ(check_error().rfind("The update notice is not valid: ", 0), 0u);

    Route missing;
    missing.status = 404;
    server_.route(update_notice_path, missing);
    EXPECT_EQ(check_error(), "Could not fetch the update notice: status 404 Not Found");

    // The endpoint is fixed when the Updater is made, so another address needs a new one. Only the
    // prefix is checked because the rest comes from the failed connection.
    UpdaterOptions o = options();
    o.endpoint = "http://127.0.0.1:1/latest.json";  // nothing listens there
    use(o);
    EXPECT_EQ(check_error().rfind("Could not fetch the update notice: ", 0), 0u);
}

TEST_F(UpdaterTest, ANoticeAbove1MiBIsRefusedWithoutBeingReadWhole) {
    // The server sends the head and part of the body, then holds the connection without a
    // further byte: the body never ends, so only a read that stops at the bound answers.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    // Valid JSON up to an open string of 28 bytes. With 1048576 further bytes the body is 1048604
    // bytes long, 28 over the bound, and still has no end.
    const std::string start = R"({"version":"2.1.0","notes":")";
    const std::string past_bound = start + std::string(std::size_t{1} << 20, 'x');
    char size_line[32];
    // A chunk is preceded by its size in hexadecimal: 1048604 gives "10001c" and the line end. The
    // longest 64-bit size takes 16 digits, so 32 bytes are ample.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", past_bound.size());
    struct Case {
        const char* name;
        std::string reply;
    };
    // The first reply must be refused by its declared length, since only 28 bytes of the body
    // arrive. The second declares nothing and has no closing chunk, so the client has to count
    // what it receives. Both must end in the same text.
    const Case cases[] = {
        {"a length above the bound", head + "Content-Length: 100000000\r\n\r\n" + start},
        {"no length, the bytes pass the bound",
         head + "Transfer-Encoding: chunked\r\n\r\n" + size_line + past_bound + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has a server of its own, so the endpoint changes with it and the Updater must
        // be made again.
        RawServer server(c.reply, RawServer::After::Hold);
        UpdaterOptions o = options();
        o.endpoint = server.url(update_notice_path);
        use(o);
        EXPECT_EQ(check_error(),
                  "Could not fetch the update notice: request or response body error: larger "
                  "than the limit of 1 MiB (1048576 bytes) for url (" +
                      o.endpoint + ")");
    }
}

TEST_F(UpdaterTest, PlainHttpOnlyForLoopbackInTheTestBuild) {
    // The fixture's endpoint is plain http on loopback. Turning the option off must refuse that
    // address before any connection, although a newer version is being served there.
    UpdaterOptions release = options();
    release.allow_loopback_http = false;
    use(release);
    serve_notice("2.1.0", "c2ln");
    EXPECT_EQ(check_error(),
              "Refused address " + release.endpoint + ": updates come over https only");
    EXPECT_EQ(server_.request_count(), 0u) << "nothing was sent";

    struct Case {
        const char* url;
        // The expected answers of update_address_allowed() with loopback http switched off and on,
        // in that order.
        bool release, test;
    };
    const Case cases[] = {
        {"https://dist.example/latest.json", true, true},
        {"HTTPS://dist.example/x", true, true},
        {"http://127.0.0.1:8080/latest.json", false, true},
        {"http://127.1.2.3/x", false, true},
        {"http://localhost:9/x", false, true},
        {"http://LOCALHOST/x", false, true},
        {"http://[::1]:9/x", false, true},
        {"http://dist.example/x", false, false},
        {"http://127.0.0.1.evil.example/x", false, false},
        {"http://127.0.0.1@evil.example/x", false, false},
        {"http://localhost.evil.example/x", false, false},
        {"ftp://127.0.0.1/x", false, false},
        {"file:///tmp/x", false, false},
        {"127.0.0.1/x", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update_address_allowed(c.url, false), c.release) << c.url;
        EXPECT_EQ(update_address_allowed(c.url, true), c.test) << c.url;
    }
}

TEST(SignedVersion, IsTheOneVersionWordOfTheTrustedComment) {
    struct Case {
        const char* comment;
        const char* version;  // null: refused with `error`
        const char* error;
    };
    const char* none = "its signature names no version";
    const char* several = "its signature names more than one version";
    // The comment is cut into words at spaces and tabs, and one word must begin with "version:" in
    // exactly this case with the value directly after it. So "version: 2.1.0" has no value and
    // "myversion:" is another word. Two such words are refused even when they agree, so there is
    // never a choice to make.
    const Case cases[] = {
        {"version:2.1.0", "2.1.0", nullptr},
        {"version:2.1.0 timestamp:1700000000 file:zellwyn-launcher", "2.1.0", nullptr},
        {"timestamp:1700000000\tfile:zellwyn-launcher\tversion:2.1.0-rc.1+7", "2.1.0-rc.1+7",
         nullptr},
        {"  version:2.1.0  ", "2.1.0", nullptr},
        {"timestamp:1700000000\tfile:zellwyn-launcher", nullptr, none},
        {"", nullptr, none},
        {"version: 2.1.0", nullptr, none},
        {"Version:2.1.0", nullptr, none},
        {"myversion:2.1.0", nullptr, none},
        {"version:2.1.0 version:2.1.0", nullptr, several},
        {"version:2.1.0 version:2.0.8", nullptr, several},
    };
    for (const Case& c : cases) {
        auto v = signed_version(c.comment);
        if (c.version) {
            // Fatal on purpose: *v may be read only when there is a value, and v.error() in the
            // other branch only when there is none.
            ASSERT_TRUE(v) << c.comment << ": " << v.error();
            EXPECT_EQ(*v, c.version) << c.comment;
        } else {
            ASSERT_FALSE(v) << c.comment << ": " << *v;
            EXPECT_EQ(v.error(), c.error) << c.comment;
        }
    }
}

TEST_F(UpdaterTest, ProgressAddsUpToThePackageWithOrWithoutALength) {
    // A signed package that is no program: downloaded and verified in full, then refused.
    std::string content = "#!/bin/sh\necho hello\n" + std::string(1024 * 1024 + 17, '#');
    // The chunked reply has no length to announce, so Started must come without one, while the
    // byte count from the Progress events must still come out the same.
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
        use(options());
        serve_notice("2.1.0", serve_package(content, *trusted_, chunked));
        Outcome out = check_and_install();
        EXPECT_EQ(out.text(),
                  "The update package is no installer: it is not an x86-64 Linux program");
        // The least a non-empty package can give is Started, one Progress and Finished. The test
        // stops here if there are fewer, since front(), back() and the loop below rely on it.
        ASSERT_GE(out.events.size(), 3u);
        const DownloadEvent& started = out.events.front();
        EXPECT_EQ(started.kind, DownloadEvent::Kind::Started);
        if (chunked) {
            EXPECT_FALSE(started.content_length);
        } else {
            EXPECT_EQ(started.content_length, content.size());
        }
        EXPECT_EQ(out.events.back().kind, DownloadEvent::Kind::Finished);
        std::uint64_t sum = 0;
        // Leaves out the first and the last event, which are Started and Finished. The content is
        // 21 + 1048576 + 17 = 1048614 bytes; at no more than 262144 bytes a piece that takes at
        // least 5 pieces, so 7 events in all, which is why more than 6 are expected below.
        for (std::size_t i = 1; i + 1 < out.events.size(); ++i) {
            EXPECT_EQ(out.events[i].kind, DownloadEvent::Kind::Progress);
            sum += out.events[i].chunk_length;
        }
        EXPECT_EQ(sum, content.size());
        // The client holds at most 256 KiB for its reader, so this body comes in pieces.
        EXPECT_GT(out.events.size(), 6u) << "more than one piece";
        expect_untouched();
    }
}

TEST_F(UpdaterTest, RefusesPackagesThatDoNotVerifyAndInstallsNothing) {
    const std::string program = stand_in();
    struct Case {
        const char* name;
        // Changes the served bytes or the signature after signing, so the two no longer belong
        // together. Null leaves both alone, for the case where just the signer differs.
        std::function<void(std::string& served, std::string& signature)> tamper;
        const MinisignKey* signer;
        std::string error;
    };
    auto changed_comment = [](std::string&, std::string& signature) {
        std::string text = unbase64(signature);
        // The leading line break matters: the file's first line starts with "untrusted comment: ",
        // which contains the same words. Only the later line starts with "trusted comment: ", and
        // that is the one its global signature covers.
        const std::string line = "\ntrusted comment: ";
        text.insert(text.find(line) + line.size(), "changed ");
        signature = base64(text);
    };
    // The flipped bit leaves the length as it was, so only the signature can tell. Each case has
    // its own text, which shows which of the three checks refused the package.
    const Case cases[] = {
        {"signed with another key", nullptr, other_,
         "The package signature does not verify: it was made with another key"},
        {"one flipped byte",
         [](std::string& served, std::string&) { served[served.size() / 3] ^= 0x20; }, trusted_,
         "The package signature does not verify: the signature does not match the package"},
        {"changed trusted comment", changed_comment, trusted_,
         "The package signature does not verify: the trusted comment does not match its signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(options());
        // Signs and serves the good program first; the route is then replaced by the possibly
        // altered bytes, and the notice carries the possibly altered signature.
        std::string signature = serve_package(program, *c.signer);
        std::string served = program;
        if (c.tamper) c.tamper(served, signature);
        Route r;
        r.body = served;
        server_.route("/pkg", r);
        serve_notice("2.1.0", signature);
        Outcome out = check_and_install();
        EXPECT_FALSE(out.exit_code);
        EXPECT_EQ(out.text().substr(0, c.error.size()), c.error);
        expect_untouched();
    }
}

TEST_F(UpdaterTest, InstallsOnlyTheVersionItsSignatureNames) {
    // Each package is the program, signed by the trusted key; only the version differs.
    const std::string program = stand_in();
    struct Case {
        const char* name;
        std::string comment;  // the signature's trusted comment
        const char* offered;  // the notice's version
        std::string error;
    };
    // The notice itself is not signed, so the version must be confirmed by the signed comment. The
    // match is exact: 2.1.0+7 and 2.1.0 rank the same as versions, yet the package for one is not
    // accepted for the other.
    const Case cases[] = {
        {"an older release offered as newer", "version:2.0.8 file:zellwyn-launcher", "9.9.9",
         "Could not install the update: its signature is for version 2.0.8, not 9.9.9"},
        {"a build of the offered version", "version:2.1.0+7", "2.1.0",
         "Could not install the update: its signature is for version 2.1.0+7, not 2.1.0"},
        {"no version named", "timestamp:1700000000\tfile:zellwyn-launcher", "2.1.0",
         "Could not install the update: its signature names no version"},
        {"two versions named", "version:2.1.0 version:2.0.8", "2.1.0",
         "Could not install the update: its signature names more than one version"},
    };
    // The signer works from a file. It lies in a folder of its own, outside the two that
    // expect_untouched() looks into.
    fs::path file = dir_.path() / "signed" / "package";
    write_file(file, program);
    Route pkg;
    pkg.body = program;
    server_.route("/pkg", pkg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(options());
        serve_notice(c.offered, trusted_->sign(file, false, c.comment));
        Outcome out = check_and_install();
        EXPECT_EQ(out.text(), c.error);
        EXPECT_FALSE(out.exit_code);
        expect_untouched();
    }

    // Signed for the version it is offered as, the same program installs.
    use(options());
    // The first case failed with the very same program and offered version; only the version named
    // in the signature is different now.
    serve_notice("9.9.9", trusted_->sign_release(file, "9.9.9"));
    Outcome out = check_and_install();
    EXPECT_FALSE(out.error) << out.text();
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(read_file(target()) == program);
    EXPECT_EQ(starter_.started().size(), 1u);
}

TEST_F(UpdaterTest, RejectsUnknownOffersAndFailedDownloads) {
    use(options());
    // No check has run on this Updater, so there is no offer to find under any rid.
    EXPECT_EQ(install(99).text(), "No pending update with rid 99");

    std::string signature = serve_package(stand_in(), *trusted_);
    serve_notice("2.1.0", signature);
    Route gone;
    gone.status = 404;
    // Replaces the good package that serve_package() set up, while the notice and its signature
    // stay valid, so the download is the only thing that can fail.
    server_.route("/pkg", gone);
    Outcome out = check_and_install();
    EXPECT_EQ(out.text(), "The package download failed with status 404 Not Found");
    EXPECT_TRUE(out.events.empty()) << "no Started for a refused status";
    expect_untouched();

    // The status is fine this time and the body breaks off, so the error has another text than the
    // 404, and the part already received must be cleaned up.
    Route cut;
    cut.body = stand_in();
    cut.cut_after = 1000;
    server_.route("/pkg", cut);
    out = check_and_install();
    EXPECT_EQ(out.text().rfind("The package download failed: ", 0), 0u) << out.text();
    expect_untouched();

    UpdaterOptions keyless = options();
    keyless.pubkey.clear();
    use(keyless);
    // The package is still the one that breaks off. The answer names the missing key and not the
    // failed download, so the key is looked at before the download can fail.
    server_.route("/pkg", cut);
    EXPECT_EQ(check_and_install().text(), "No public key is configured for updates");
    expect_untouched();
}

// Every other way an installation fails, each with its own text. Only a start that fails
// comes after the new program is in place; every other failure leaves the old one alone.
TEST_F(UpdaterTest, InstallFailuresSayWhatFailed) {
    const std::string program = stand_in();
    // The configured key is the base64 form of a two-line file: a comment, then the key. This cuts
    // out the second line, from after the first line break to the next, or to the end if there is
    // none.
    const std::string key_line = [] {
        const std::string file = unbase64(trusted_->pubkey());
        const std::size_t start = file.find('\n') + 1;
        return file.substr(start, file.find('\n', start) - start);
    }();
    platform::FakeProcessStarter failing;
    failing.fail_with(IoError::from_errno(EACCES));
    struct Case {
        const char* name;
        // Changes the options, the notice's signature or the folders before the check.
        std::function<void(UpdaterOptions&, std::string& signature)> prepare;
        std::string error;
        // True when the failure comes after the program file was replaced, so the checks after the
        // run expect the new program instead of the old one.
        bool installed = false;
    };
    const Case cases[] = {
        {"the key line alone as the configured key",
         [&](UpdaterOptions& o, std::string&) { o.pubkey = key_line; },
         "The updater's public key is not valid: it is no minisign public key file"},
        {"a signature file cut short",
         [](UpdaterOptions&, std::string& signature) {
             std::string text = unbase64(signature);
             // The text ends with a line break, so the search starts one character before it and
             // finds the break that ends the line above. For "a\nb\n" it starts at 2, finds 1 and
             // erases from 2, leaving "a\n".
             text.erase(text.rfind('\n', text.size() - 2) + 1);  // no global signature
             signature = base64(text);
         },
         "The package signature is not valid: it is no minisign signature file"},
        {"a temporary folder that is not there",
         [this](UpdaterOptions& o, std::string&) {
             o.temp_root = (dir_.path() / "no-such-folder").string();
         },
         "Could not store the package: No such file or directory (os error 2)"},
        {"a read-only program folder",
         [this](UpdaterOptions&, std::string&) {
             // Replacing a file needs write permission on its folder, not on the file. Root would
             // pass over this mode, hence the runtime with reduced rights below.
             fs::permissions(target().parent_path(), fs::perms(0555));
         },
         "Could not install the update: Permission denied (os error 13)"},
        {"a new program that cannot be started",
         [&failing](UpdaterOptions& o, std::string&) { o.starter = &failing; },
         "The update was installed but could not be started: Permission denied (os error 13)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterOptions o = options();
        std::string signature = serve_package(program, *trusted_);
        // Has to come before serve_notice() and use(): both take over the signature and the
        // options as they are at that moment.
        c.prepare(o, signature);
        serve_notice("2.1.0", signature);
        use(o);
        std::optional<runtime::Runtime> limited;
        {
            // The runtime is made inside this block so that its threads inherit the reduced
            // rights, and it sits in an optional outside so that it outlives the block. The test's
            // own thread has its rights back before the installation starts.
            WithoutPermissionOverride as_a_player;
            limited.emplace(runtime::RuntimeOptions{2, 4});
        }
        Outcome out = check_and_install(&*limited);
        limited.reset();
        // Undoes the read-only case so that the next case, and the removal of the folder, can
        // write there again.
        fs::permissions(target().parent_path(), fs::perms(0755));

        EXPECT_EQ(out.text(), c.error);
        EXPECT_FALSE(out.exit_code);
        if (c.installed) {
            EXPECT_TRUE(read_file(target()) == program);
            EXPECT_EQ(failing.started().size(), 1u);
            EXPECT_TRUE(fs::is_empty(temp_root()));
            // Puts the old content back, because expect_untouched() compares with it and the
            // folders are shared by the cases.
            write_file(target(), "old launcher");
        } else {
            expect_untouched();
        }
    }
}

TEST_F(UpdaterTest, InstallsAVerifiedProgramAndStartsItWithTheLauncherArguments) {
    UpdaterOptions o = options();
    use(o);
    const std::string program = stand_in();
    serve_notice("2.1.0", serve_package(program, *trusted_, true));
    Outcome out = check_and_install();
    EXPECT_FALSE(out.error) << "a successful install is not refused: " << out.text();
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(read_file(target()) == program) << "the program file is the package";
    // The package arrives as plain bytes without a mode, so the updater has to set the permission
    // bits itself for the new program to be startable.
    EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(fs::is_empty(temp_root()));
    auto started = starter_.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, target().string());
    // use() was given a copy of o, so o.args still holds the arguments that the new program must
    // receive unchanged.
    EXPECT_EQ(started[0].args, o.args);
    EXPECT_EQ(started[0].working_dir, "");
}

}  // namespace
}  // namespace zellwyn_launcher::services::updater
