// zl-pack: build a distribution server's content from a folder, or serve such content on
// loopback. See tools/README.md.

#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "json/json.h"
#include "platform/file_io.h"
#include "tools/zl-pack/pack_builder.h"

using namespace zellwyn_launcher;

namespace {

// Status 2 marks a wrong command line; failures while working return 1.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: zl-pack DIR OUT --base-url URL [--version V] [--description TEXT]\n"
                 "                        [--workshop-mods FILE]\n"
                 "       zl-pack serve OUT [--port N]\n");
    std::exit(2);
}

// argv[1] is the word "serve", so the folder is argv[2] and options start at index 3. A trailing
// --port without a number fails the bounds check and lands in usage().
int serve(int argc, char** argv) {
    if (argc < 3) usage();
    std::string root = argv[2];
    int port = 0;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            usage();
        }
    }
    httplib::Server server;
    if (!server.set_mount_point("/", root)) {
        std::fprintf(stderr, "zl-pack: cannot serve %s\n", root.c_str());
        return 1;
    }
    // Loopback only: this is a test and demo server.
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        std::fprintf(stderr, "zl-pack: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("serving %s at http://127.0.0.1:%d\n", root.c_str(), port);
    // listen_after_bind() blocks, and output to a pipe is buffered, so without this flush a
    // program that started the server would not see the port.
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before anything else, so a source folder called serve has to be written as ./serve.
    if (argc >= 2 && !std::strcmp(argv[1], "serve")) return serve(argc, argv);
    if (argc < 3) usage();
    tools::PackOptions options;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        // Every option takes a value, so the arguments are read in pairs and a missing value is
        // caught before the name is looked at.
        if (i + 1 >= argc) usage();
        std::string v = argv[++i];
        if (a == "--base-url") {
            options.base_url = v;
        } else if (a == "--version") {
            options.version = v;
        } else if (a == "--description") {
            options.description = v;
        } else if (a == "--workshop-mods") {
            // The file must hold a JSON list of workshop items. It is read and parsed here, so a
            // bad file stops the run before OUT is touched.
            auto text = platform::read_file_to_string(v);
            if (!text) {
                std::fprintf(stderr, "zl-pack: %s: %s\n", v.c_str(), text.error().text().c_str());
                return 1;
            }
            auto mods = json::parse_text<json::List<records::WorkshopItemPreviewKind>>(*text);
            if (!mods) {
                std::fprintf(stderr, "zl-pack: %s: %s\n", v.c_str(), mods.error().message.c_str());
                return 1;
            }
            options.workshop_mods = std::move(*mods);
        } else {
            usage();
        }
    }
    // The base URL is the one required option, because each file's URL in the manifest is built
    // from it. The timestamp and the compression level have no option and keep their PackOptions
    // defaults.
    if (options.base_url.empty()) usage();
    // Building throws on failure, including file system errors; files written to OUT before that
    // point stay there.
    try {
        auto m = tools::build_pack(argv[1], argv[2], options);
        std::printf("%zu files, version %s\n", m.files.size(), m.version.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zl-pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
