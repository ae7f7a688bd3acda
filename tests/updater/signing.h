#pragma once
// Test keys and signatures made with the `minisign` command (installed by
// scripts/install-deps), and small process helpers for the updater's tests.

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/files.h"

extern char** environ;

namespace zellwyn_launcher::test_updater {

namespace fs = std::filesystem;

inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
}

inline std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("no Base64 text");
    }
    out.resize(len);
    return out;
}

// Starts `argv` (found on PATH, no shell) with `env` added to this environment, its output
// to /dev/null, and waits for it. Answers the wait status.
inline int run_and_wait(const std::vector<std::string>& argv,
                        const std::vector<std::string>& env = {}) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_texts(env);
    for (char** e = environ; *e; ++e)
        env_texts.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_texts)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

inline void minisign(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"minisign"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = run_and_wait(argv);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("minisign failed (is it installed? scripts/install-deps)");
    }
}

// A key pair made by `minisign -G` without a password.
struct MinisignKey {
    fs::path public_file;
    fs::path secret_file;

    static MinisignKey make(const fs::path& folder, const std::string& name) {
        MinisignKey k{folder / (name + ".pub"), folder / (name + ".key")};
        minisign({"-G", "-W", "-p", k.public_file.string(), "-s", k.secret_file.string()});
        return k;
    }

    // What the build setting holds: the Base64 of the whole public-key file.
    std::string pubkey() const { return base64(test_fixtures::read_file(public_file)); }

    // Signs `file` and answers what a notice's `signature` holds: the Base64 of the whole
    // signature file.
    std::string sign(const fs::path& file, bool legacy = false,
                     const std::string& trusted_comment = "zellwyn-launcher update") const {
        fs::path sig = file.string() + ".minisig";
        std::vector<std::string> args{"-S",         "-s",          secret_file.string(),
                                      "-m",         file.string(), "-x",
                                      sig.string(), "-t",          trusted_comment};
        if (legacy) args.push_back("-l");
        minisign(args);
        return base64(test_fixtures::read_file(sig));
    }

    // Signs `file` as the release of `version` is signed: its trusted comment names the
    // version.
    std::string sign_release(const fs::path& file, const std::string& version) const {
        return sign(file, false, "version:" + version + " file:zellwyn-launcher");
    }
};

}  // namespace zellwyn_launcher::test_updater
