/*
 * Sets up a throwaway Steam world on disk and captures the events sent to it as text.
 * WorkshopWorld's helpers write fixture files below one temporary folder, while source(), steam()
 * and calls() share one lazily made simulation, so the call log covers what was done through the
 * source. EventLog hands out a sink and returns copies of what arrived, both under one mutex. The
 * two JSON builders write their payloads key by key, so comparing against them is exact down to
 * key order and spacing.
 */
#pragma once
// Shared pieces of the Workshop tests: a temporary folder holding a simulated-Steam
// fixture and a mod folder, an event recorder, and file helpers.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/files.h"
#include "json/json.h"
#include "services/event_payloads/event_sink.h"
#include "services/steam/simulated_steam.h"
#include "services/steam/steam_client.h"

namespace zellwyn_launcher::testing {

namespace fs = std::filesystem;
using test_fixtures::read_file;
using test_fixtures::TempDir;
using test_fixtures::write_file;

// <tmp>/steam: the fixture folder; <tmp>/install/@Zellwyn: the mod folder.
class WorkshopWorld {
  public:
    fs::path steam_dir() const { return tmp_.path() / "steam"; }
    fs::path install_path() const { return tmp_.path() / "install"; }
    fs::path mod_folder() const { return install_path() / "@Zellwyn"; }
    fs::path root() const { return tmp_.path(); }

    // An item whose content folder is steam/content/<id> with the given files.
    void item(std::uint64_t id, const std::string& scenario_json) {
        write_file(steam_dir() / "items" / (std::to_string(id) + ".json"), scenario_json);
    }
    void content(std::uint64_t id, const std::string& relative, const std::string& text = "x") {
        write_file(steam_dir() / "content" / std::to_string(id) / relative, text);
    }
    void steam_config(const std::string& json) { write_file(steam_dir() / "steam.json", json); }

    // Makes the simulation on first use and returns the same instance afterwards. The folder is
    // created first, so the simulation gets an existing directory even if no fixture was written.
    // The check of sim_ takes no lock, so a first call must not run beside another.
    std::shared_ptr<services::steam::SimulatedSteam> steam() {
        if (!sim_) {
            fs::create_directories(steam_dir());
            sim_ = std::make_shared<services::steam::SimulatedSteam>(steam_dir().string());
        }
        return sim_;
    }
    // The lambda holds its own shared_ptr rather than this, so the simulation stays alive as long
    // as the source does.
    services::steam::SteamApiSource source() {
        auto sim = steam();
        return [sim] {
            return BasicResult<std::shared_ptr<services::steam::SteamApi>, std::string>(sim);
        };
    }
    std::vector<std::string> calls() { return steam()->call_log(); }

  private:
    TempDir tmp_;
    std::shared_ptr<services::steam::SimulatedSteam> sim_;
};

// Records events in the order they were sent.
class EventLog {
  public:
    // The sink keeps a bare pointer to this log, so the log must outlive every holder of the sink.
    services::EventSink sink() {
        return [this](std::string_view name, std::string payload) {
            std::lock_guard lock(m_);
            events_.emplace_back(std::string(name), std::move(payload));
        };
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(m_);
        return events_;
    }
    // Filters the copy made by events() and takes no lock itself: m_ is not recursive, so holding
    // it across that call would deadlock.
    std::vector<std::string> payloads(const std::string& name) {
        std::vector<std::string> out;
        for (auto& [n, p] : events())
            if (n == name) out.push_back(p);
        return out;
    }

  private:
    std::mutex m_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// The "sync-phase" payload of the Workshop service, as written.
inline std::string phase(std::uint64_t current, const std::string& message, std::uint64_t total,
                         const std::string& id, const std::string& name) {
    // The three texts go through the JSON writer, which adds their quotes and escapes.
    return "{\"current\":" + std::to_string(current) +
           ",\"message\":" + json::to_compact(json::Value(message)) +
           ",\"phase\":\"workshop\",\"total\":" + std::to_string(total) +
           ",\"workshopId\":" + json::to_compact(json::Value(id)) +
           ",\"workshopName\":" + json::to_compact(json::Value(name)) + "}";
}

// The percent is the caller's number, not worked out from done and total. For example,
// progress(50, 200, 1, "A", 25, 2, "7") gives bytesDownloaded 50, bytesTotal 200, currentMod 1,
// name "A", percent 25, totalMods 2 and workshopId "7". The id is placed between quotes unchanged,
// so it must need no escaping.
inline std::string progress(std::uint64_t done, std::uint64_t total, std::uint64_t current,
                            const std::string& name, std::uint64_t percent, std::uint64_t mods,
                            const std::string& id) {
    return "{\"bytesDownloaded\":" + std::to_string(done) +
           ",\"bytesTotal\":" + std::to_string(total) +
           ",\"currentMod\":" + std::to_string(current) +
           ",\"name\":" + json::to_compact(json::Value(name)) +
           ",\"percent\":" + std::to_string(percent) + ",\"totalMods\":" + std::to_string(mods) +
           ",\"workshopId\":\"" + id + "\"}";
}

}  // namespace zellwyn_launcher::testing
