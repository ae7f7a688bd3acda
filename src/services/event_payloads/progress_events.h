#pragma once
// The payloads of the progress events. Object payloads are written with their keys in
// ascending byte order ("current", "message", "phase", "total", ...); listeners read by
// key. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "services/event_payloads/event_sink.h"

namespace zellwyn_launcher::services {

inline constexpr std::string_view sync_phase_event = "sync-phase";
inline constexpr std::string_view download_progress_event = "download-progress";
inline constexpr std::string_view workshop_download_progress_event = "workshop-download-progress";
inline constexpr std::string_view sync_complete_event = "sync-complete";

// "sync-phase" with four keys.
std::string sync_phase_payload(std::string_view phase, std::string_view message,
                               std::uint64_t current, std::uint64_t total);
// The per-item "sync-phase" of the Workshop service: six keys.
std::string workshop_sync_phase_payload(std::string_view phase, std::string_view message,
                                        std::uint64_t current, std::uint64_t total,
                                        std::string_view workshop_id,
                                        std::string_view workshop_name);

// "download-progress" of a real download.
struct FileProgress {
    std::uint64_t total = 0;    // bytes of the batch (sum of compressed_size)
    std::uint64_t current = 0;  // bytes of the batch received so far
    std::string_view filename;  // the manifest path, unchanged
    std::uint64_t file_progress = 0;
    std::uint64_t file_size = 0;
    std::uint64_t files_completed = 0;
    std::uint64_t files_total = 0;
};
std::string download_progress_payload(const FileProgress& p);

// "workshop-download-progress". percent: the whole part of downloaded / total x 100,
// clamped to the unsigned 32-bit range; 0 when total is 0.
std::string workshop_progress_payload(std::string_view workshop_id, std::string_view name,
                                      std::uint64_t bytes_downloaded, std::uint64_t bytes_total,
                                      std::uint64_t current_mod, std::uint64_t total_mods);
std::uint32_t workshop_percent(std::uint64_t bytes_downloaded, std::uint64_t bytes_total);

inline void emit_sync_phase(const EventSink& sink, std::string_view phase, std::string_view message,
                            std::uint64_t current, std::uint64_t total) {
    emit_event(sink, sync_phase_event, sync_phase_payload(phase, message, current, total));
}

}  // namespace zellwyn_launcher::services
