#pragma once
// The started Steam API: one process-wide session shared by reference count, the callback
// pump, and the results of asynchronous calls routed to the task that waits for them.
//
// - SteamSessions is the process's one entry to Steam; it owns the source of the API (the
//   loaded library or the simulated Steam). init_steam_client starts the API when no
//   session runs and otherwise hands out another holder of the running one; the API is shut
//   down once, when the last holder releases it.
// - Holders pump callbacks themselves (steam_run_callbacks); pumps of one session never run
//   at the same time, and a call result reaches the handler registered for its call handle
//   whichever holder pumped it.
//
// Thread rules: every function may be called from any thread. SteamSessions must outlive
// every SteamClient it handed out. A SteamClient object is used by one task at a time
// (copies are independent holders). None of the calls sleeps; subscribe_workshop_item waits
// while another holder's pump runs, so the result is registered for before any pump sees it.
// Errors: LauncherError::Steam with the texts below.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/launcher_error.h"
#include "services/steam/steam_api.h"

namespace zellwyn_launcher::services::steam {

// Where a new session gets its API: the loaded library, the simulated Steam, or the
// loader's reason why there is none.
using SteamApiSource = std::function<BasicResult<std::shared_ptr<SteamApi>, std::string>()>;

// The library loaded from default_steam_library_candidates().
SteamApiSource steam_library_source();

// Sets SteamAppId and SteamGameId to "107410", once per process. The environment is not
// safe to change while other threads read it, so this already runs during static
// initialisation of a program that links the Steam layer; later calls (SteamSessions'
// constructor makes one) do nothing.
void prepare_steam_environment();

namespace detail {
struct Session;
}

class SteamClient;

class SteamSessions {
  public:
    explicit SteamSessions(SteamApiSource source);
    ~SteamSessions();
    SteamSessions(const SteamSessions&) = delete;
    SteamSessions& operator=(const SteamSessions&) = delete;

    // True while a session is started (some holder has not released it).
    bool active() const;
    // Number of holders of the running session.
    std::size_t holders() const;

  private:
    friend class SteamClient;
    friend Result<SteamClient> init_steam_client(SteamSessions& sessions);
    void acquire();
    void release();

    mutable std::mutex mutex_;
    SteamApiSource source_;
    std::shared_ptr<detail::Session> session_;
    std::size_t holders_ = 0;
};

// One holder of the started API. Copying makes another holder; destroying or release()
// gives one up.
class SteamClient {
  public:
    SteamClient() = default;
    SteamClient(const SteamClient& other);
    SteamClient& operator=(const SteamClient& other);
    SteamClient(SteamClient&& other) noexcept;
    SteamClient& operator=(SteamClient&& other) noexcept;
    ~SteamClient();

    bool holds() const { return session_ != nullptr; }
    void release();

    // The API of the session. Only while holds().
    SteamApi& api() const;
    // The Workshop interface, fetched anew for each call.
    UgcInterface ugc() const { return api().steam_ugc(); }

    std::shared_ptr<detail::Session> session() const { return session_; }

  private:
    friend Result<SteamClient> init_steam_client(SteamSessions& sessions);
    SteamClient(SteamSessions* sessions, std::shared_ptr<detail::Session> session)
        : sessions_(sessions), session_(std::move(session)) {}

    SteamSessions* sessions_ = nullptr;
    std::shared_ptr<detail::Session> session_;
};

// Starts the API (or joins the running session). A failure is
// "Failed to initialize Steam: <Kind>(\"<message>\")" with the kind FailedGeneric (1),
// VersionMismatch (3) or NoSteamClient (any other result, and a library that cannot be
// loaded, whose reason is then the message).
Result<SteamClient> init_steam_client(SteamSessions& sessions);

// Gives up one holder; the last one shuts the API down and closes the channels of
// subscriptions still waiting.
void steam_client_release(SteamClient& client);

// The receiving half of a subscription's one-shot channel.
class SubscribeReceiver {
  public:
    struct State;
    enum class Status { Pending, Ready, Closed };
    explicit SubscribeReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Looks without waiting. Ready: `outcome` holds the result (success, or
    // "Subscribe failed for <id>: <name>"); Closed: the handler was discarded unanswered.
    Status try_receive(std::optional<Result<void>>& outcome);

  private:
    std::shared_ptr<State> state_;
};

// Starts the subscription of `id` and registers its result handler; does not wait.
SubscribeReceiver subscribe_workshop_item(const SteamClient& client, PublishedFileId id);

// One pump: runs the frame, then handles every queued message; returns when none is left.
void steam_run_callbacks(const SteamClient& client);

// The name of a result code in subscription failures: "Generic" (2), "NoConnection" (3),
// "InvalidPassword" (5) ... "WGNetworkSendExceeded" (110); "Unknown(<code>)" otherwise.
std::string steam_result_name(std::int32_t code);

// The text of a buffer up to its first NUL (or its end), invalid UTF-8 replaced by U+FFFD.
std::string bounded_text(const char* buffer, std::size_t size);

}  // namespace zellwyn_launcher::services::steam
