#pragma once
// Reading a command's arguments by key from the call's payload. A missing or malformed
// argument throws ArgRejection with the dispatcher's invalid-args text; the command's work
// has not started then. Arguments are read by the value road's rules straight from the
// checked payload text (json/raw.h): a large list becomes records without a tree first.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/ipc.h"
#include "json/read.h"

namespace zellwyn_launcher::commands {

struct ArgRejection {
    std::string text;  // "invalid args `{key}` for command `{command}`: {reason}"
};

class CallArgs {
  public:
    CallArgs(std::string command, ipc::Payload payload)
        : command_(std::move(command)), payload_(std::move(payload).take()) {
        // Each argument is read straight from the text when asked for; only the top level
        // is split up front, the last of a repeated key counting.
        members_ = json::RawValue::trusted(payload_).members();
    }
    CallArgs(const CallArgs&) = delete;  // members_ points into payload_
    CallArgs& operator=(const CallArgs&) = delete;

    const std::string& command() const { return command_; }
    std::size_t payload_size() const { return payload_.size(); }

    // The argument under `key`, read as kind K.
    template <class K>
    typename K::type get(std::string_view key) const {
        const json::RawValue* v = find(key);
        if (!v) reject(key, "command " + command_ + " missing required key " + std::string(key));
        auto r = json::from_raw<K>(*v);
        if (!r) reject(key, r.error().message);
        return std::move(*r);
    }

    // Frees the payload text once the command has read all it needs: a long update need
    // not hold its large file list twice, as text and as records. get() finds nothing after.
    void drop_payload() const {
        members_.clear();
        members_.shrink_to_fit();
        payload_.clear();
        payload_.shrink_to_fit();
    }

  private:
    [[noreturn]] void reject(std::string_view key, const std::string& reason) const {
        throw ArgRejection{"invalid args `" + std::string(key) + "` for command `" + command_ +
                           "`: " + reason};
    }
    const json::RawValue* find(std::string_view key) const {
        for (auto m = members_.rbegin(); m != members_.rend(); ++m) {
            if (m->first == key) return &m->second;
        }
        return nullptr;
    }

    std::string command_;
    mutable std::string payload_;
    mutable std::vector<std::pair<std::string, json::RawValue>> members_;
};

// A dialog filter: exactly a name and a list of extensions, given as a two-element array.
struct FilterKind {
    using type = std::pair<std::string, std::vector<std::string>>;
    static type read_value(const json::Value& v);
    static type read_text(json::TextReader& r);
    static void write(json::Writer& w, const type& f);
};

}  // namespace zellwyn_launcher::commands
