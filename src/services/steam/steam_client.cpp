/*
 * Shares one running Steam session among counted SteamClient holders: the first init_steam_client
 * starts it and the last release shuts it down. A subscription registers a handler under its call
 * handle; steam_run_callbacks fetches the finished record and runs the handler, which stores the
 * outcome in a state that SubscribeReceiver polls. Outcomes therefore arrive only while some
 * holder keeps pumping. Locks are taken in the order session count, pump, handler registry,
 * subscription state; another order can deadlock.
 */
#include "services/steam/steam_client.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "services/steam/loader.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace zellwyn_launcher::services::steam {

namespace {

// The result records the pump accepts; a larger announced size is treated like a result
// that is not ready, so a broken size can never make us allocate without bound.
constexpr std::size_t max_call_result_size = 64 * 1024;

// Compared with the 32-bit code at the start of a subscription record.
constexpr std::int32_t result_ok = 1;

}  // namespace

// Shared by one sender and one receiver, and kept alive by whichever lasts longer. It is pending
// while outcome is empty and closed is false.
struct SubscribeReceiver::State {
    std::mutex mutex;
    std::optional<Result<void>> outcome;
    bool closed = false;
    // Remembers that the outcome was already collected. Without it, the sender's destructor would
    // find outcome empty and mark a delivered subscription as closed.
    bool taken = false;
};

namespace {

// The sending half: closes the channel when it is dropped without having sent.
class SubscribeSender {
  public:
    explicit SubscribeSender(std::shared_ptr<SubscribeReceiver::State> state)
        : state_(std::move(state)) {}
    // Not copyable, since destroying a copy would close the channel while the original could still
    // send.
    SubscribeSender(const SubscribeSender&) = delete;
    SubscribeSender& operator=(const SubscribeSender&) = delete;
    ~SubscribeSender() {
        std::lock_guard lock(state_->mutex);
        if (!state_->outcome && !state_->taken) state_->closed = true;
    }
    void send(Result<void> outcome) {
        std::lock_guard lock(state_->mutex);
        // A receiver that gave up is simply never asked again: the outcome is dropped.
        if (!state_->outcome && !state_->taken && !state_->closed)
            state_->outcome = std::move(outcome);
    }

  private:
    // Never null: the destructor and send() use it unchecked.
    std::shared_ptr<SubscribeReceiver::State> state_;
};

using ResultHandler = std::function<void(const std::vector<std::uint8_t>& record, bool io_failure)>;

}  // namespace

namespace detail {
// What one start of Steam owns. Holders and SteamSessions share it, and a new start makes a new
// one, so handlers never pass from one session to the next.
struct Session {
    explicit Session(std::shared_ptr<SteamApi> a) : api(std::move(a)) {}
    std::shared_ptr<SteamApi> api;
    std::mutex pump_mutex;      // one pump at a time
    std::mutex registry_mutex;  // guards handlers
    // Keyed by the handle the subscribe call returned. An entry leaves when its result is
    // delivered or the session ends.
    std::map<SteamApiCall, ResultHandler> handlers;
    // Reused between results and touched only under pump_mutex.
    std::vector<std::uint8_t> work;  // the pump's result buffer
};
}  // namespace detail

// ---- environment and sources ----

void prepare_steam_environment() {
    // A function-local flag works even when a SteamSessions object is built during static
    // initialisation, before the variable below is set. Existing values of both variables are
    // overwritten.
    static std::once_flag once;
    std::call_once(once, [] {
        ::setenv("SteamAppId", app_id_text, 1);
        ::setenv("SteamGameId", app_id_text, 1);
    });
}

// Done while the program starts, before main and so before any thread of ours exists,
// whoever starts Steam later and from whichever thread.
const bool steam_environment_ready = (prepare_steam_environment(), true);

// Candidates are worked out and the library is loaded when a session starts, not when the source
// is made.
SteamApiSource steam_library_source() {
    return [] { return load_steam_library(default_steam_library_candidates()); };
}

// ---- sessions and holders ----

SteamSessions::SteamSessions(SteamApiSource source) : source_(std::move(source)) {
    prepare_steam_environment();
}

// Does not shut Steam down; the last holder's release does. Clients keep a plain pointer to this
// object, so it must outlive every client that holds a session.
SteamSessions::~SteamSessions() = default;

bool SteamSessions::active() const {
    std::lock_guard lock(mutex_);
    return holders_ > 0;
}

std::size_t SteamSessions::holders() const {
    std::lock_guard lock(mutex_);
    return holders_;
}

// For copies of a client that already holds the session, so the count is at least 1 here; it does
// not start anything.
void SteamSessions::acquire() {
    std::lock_guard lock(mutex_);
    ++holders_;
}

// Gives back one hold: with three holders the count falls to 2 and nothing else happens; from 1 to
// 0 the session ends.
void SteamSessions::release() {
    std::shared_ptr<detail::Session> ended;
    std::map<SteamApiCall, ResultHandler> discarded;
    {
        std::lock_guard lock(mutex_);
        if (holders_ == 0) return;
        if (--holders_ > 0) return;
        ended = std::move(session_);
        // Shut down under the lock, so a new start cannot overlap the shutdown.
        {
            // Waits for a pump or subscribe call in progress, so the library is not shut down in
            // the middle of it.
            std::lock_guard pump(ended->pump_mutex);
            ended->api->shutdown();
        }
        std::lock_guard registry(ended->registry_mutex);
        // Swapped out instead of cleared here, because destroying handlers runs sender
        // destructors, which take further locks.
        discarded.swap(ended->handlers);
    }
    // Dropping the handlers closes the channels of subscriptions still waiting.
    discarded.clear();
}

// A copy counts as a holder of its own; copying a client without a session leaves the count alone.
SteamClient::SteamClient(const SteamClient& other)
    : sessions_(other.sessions_), session_(other.session_) {
    if (session_) sessions_->acquire();
}

SteamClient& SteamClient::operator=(const SteamClient& other) {
    if (this != &other) {
        // The copy takes its own hold, and move assignment then drops the old one. Once moved
        // from, the copy has no session, so its destructor releases nothing.
        SteamClient copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The hold passes over and the count stays the same. The source's session_ is left null, which
// makes its later release do nothing.
SteamClient::SteamClient(SteamClient&& other) noexcept
    : sessions_(other.sessions_), session_(std::move(other.session_)) {
    other.sessions_ = nullptr;
}

SteamClient& SteamClient::operator=(SteamClient&& other) noexcept {
    if (this != &other) {
        // The hold this client had is given back first, which may shut down its session if it was
        // the last.
        release();
        sessions_ = other.sessions_;
        session_ = std::move(other.session_);
        other.sessions_ = nullptr;
    }
    return *this;
}

SteamClient::~SteamClient() {
    release();
}

// May be called repeatedly: a null session_ marks a hold already given back, so each hold is
// counted down once.
void SteamClient::release() {
    if (!session_) return;
    session_.reset();
    SteamSessions* s = sessions_;
    sessions_ = nullptr;
    s->release();
}

// Needs a client that still holds a session; after a release or a move session_ is null.
SteamApi& SteamClient::api() const {
    return *session_->api;
}

void steam_client_release(SteamClient& client) {
    client.release();
}

// Stops at the first NUL or at size, whichever comes first, so a 1024-byte message that fills its
// buffer without a NUL is still read within bounds.
std::string bounded_text(const char* buffer, std::size_t size) {
    std::size_t n = 0;
    while (n < size && buffer[n] != '\0')
        ++n;
    return text::utf8_lossy(std::string_view(buffer, n));
}

// The lock is held for the whole start, so of two threads starting at once the second waits and
// then joins the first one's session. A failure leaves the count at 0, and the next call tries
// again from the source.
Result<SteamClient> init_steam_client(SteamSessions& sessions) {
    std::lock_guard lock(sessions.mutex_);
    if (sessions.holders_ > 0) {
        // Raised directly, because acquire() would take the mutex already held here.
        ++sessions.holders_;
        return SteamClient(&sessions, sessions.session_);
    }
    auto failure = [](std::string_view kind, std::string_view message) {
        return fail(LauncherError::steam("Failed to initialize Steam: " + std::string(kind) + "(" +
                                         text::debug_quote(message) + ")"));
    };
    auto api = sessions.source_ ? sessions.source_()
                                : BasicResult<std::shared_ptr<SteamApi>, std::string>(
                                      make_err(std::string("no Steam client library")));
    // A library that cannot be loaded is reported under the same kind as a missing client, with
    // the loader's reason as its message.
    if (!api) return failure("NoSteamClient", api.error());
    std::vector<char> message(init_message_size, '\0');
    const int r = (*api)->init_flat(message.data());
    if (r != init_ok) {
        // Code 1 gives FailedGeneric and 3 VersionMismatch; any other failure, such as 2, gives
        // NoSteamClient.
        const std::string_view kind = r == init_failed_generic     ? "FailedGeneric"
                                      : r == init_version_mismatch ? "VersionMismatch"
                                                                   : "NoSteamClient";
        return failure(kind, bounded_text(message.data(), message.size()));
    }
    (*api)->manual_dispatch_init();
    // Stored only after init_flat succeeded and manual dispatch was switched on, so a session that
    // others can join is ready to pump.
    sessions.session_ = std::make_shared<detail::Session>(std::move(*api));
    sessions.holders_ = 1;
    return SteamClient(&sessions, sessions.session_);
}

// ---- subscriptions and the pump ----

SubscribeReceiver::Status SubscribeReceiver::try_receive(std::optional<Result<void>>& outcome) {
    std::lock_guard lock(state_->mutex);
    if (state_->outcome) {
        outcome = std::move(state_->outcome);
        // Moving from an optional leaves it engaged, so without the reset a second call would hand
        // out an emptied outcome.
        state_->outcome.reset();
        state_->taken = true;
        return Status::Ready;
    }
    return state_->closed ? Status::Closed : Status::Pending;
}

namespace {

// The outcome of one subscription from its result record.
Result<void> subscribe_outcome(PublishedFileId id, const std::vector<std::uint8_t>& record,
                               bool io_failure) {
    // A reported I/O failure wins over whatever the record holds.
    std::string name;
    if (io_failure) {
        name = "IOFailure";
    } else if (record.size() < sizeof(std::int32_t)) {
        // Too short to hold its result code: a failed read, never an overread.
        name = "IOFailure";
    } else {
        std::int32_t code;
        // Copied out because a byte buffer gives no promise of alignment for a 32-bit read.
        std::memcpy(&code, record.data(), sizeof code);
        if (code == result_ok) return {};
        name = steam_result_name(code);
    }
    // Code 9 for item 42 reads "Subscribe failed for 42: FileNotFound".
    return fail(LauncherError::steam("Subscribe failed for " + std::to_string(id) + ": " + name));
}

}  // namespace

// Needs a client that holds a session. The receiver gets its outcome from a later
// steam_run_callbacks by any holder, or sees Closed when the session ends first.
SubscribeReceiver subscribe_workshop_item(const SteamClient& client, PublishedFileId id) {
    auto state = std::make_shared<SubscribeReceiver::State>();
    // Held through a shared_ptr because std::function requires a copyable callable and the sender
    // is not. The channel closes when the last copy of the handler goes.
    auto sender = std::make_shared<SubscribeSender>(state);
    ResultHandler handler = [id, sender](const std::vector<std::uint8_t>& record, bool io_failure) {
        sender->send(subscribe_outcome(id, record, io_failure));
    };
    ResultHandler replaced;
    {
        auto& session = *client.session();
        // No pump may run between the call and its registration: another holder's pump
        // would take the result first and drop it, finding no handler.
        std::lock_guard pump(session.pump_mutex);
        SteamApi& api = *session.api;
        const SteamApiCall call = api.ugc_subscribe_item(api.steam_ugc(), id);
        std::lock_guard lock(session.registry_mutex);
        // When the handle is already registered, try_emplace does not move from its argument, so
        // handler is still whole for the assignment below.
        auto [it, inserted] = session.handlers.try_emplace(call, std::move(handler));
        if (!inserted) {
            replaced = std::move(it->second);
            it->second = std::move(handler);
        }
    }
    // `replaced` is dropped here, outside the lock; its receiver sees the channel closed.
    return SubscribeReceiver(std::move(state));
}

// Runs one frame and drains every queued callback, freeing each before taking the next. Handlers
// run with the pump and registry locks held, so a handler must not subscribe, pump or release a
// client.
void steam_run_callbacks(const SteamClient& client) {
    detail::Session& session = *client.session();
    SteamApi& api = *session.api;
    std::lock_guard pump(session.pump_mutex);
    const HSteamPipe pipe = api.get_hsteam_pipe();
    api.manual_dispatch_run_frame(pipe);
    CallbackMsg msg{};
    while (api.manual_dispatch_get_next_callback(pipe, &msg)) {
        // The record must be large enough for the whole struct before it is copied out of the
        // library's memory.
        if (msg.callback == api_call_completed_id && msg.param &&
            msg.param_size >= static_cast<std::int32_t>(sizeof(ApiCallCompleted))) {
            ApiCallCompleted done;
            std::memcpy(&done, msg.param, sizeof done);
            // The limit also keeps the size within int for the fetch. A refused result leaves its
            // handler registered, so its receiver stays Pending until the session ends.
            if (done.param_size <= max_call_result_size) {
                // Zeroed for each result, so a short write cannot leave bytes of the previous
                // record behind.
                session.work.assign(done.param_size, 0);
                bool io_failure = false;
                if (api.manual_dispatch_get_api_call_result(pipe, done.call, session.work.data(),
                                                            static_cast<int>(done.param_size),
                                                            done.callback, &io_failure)) {
                    std::lock_guard lock(session.registry_mutex);
                    auto it = session.handlers.find(done.call);
                    if (it != session.handlers.end()) {
                        // Moved out and erased before it runs, so a handler fires at most once.
                        ResultHandler handler = std::move(it->second);
                        session.handlers.erase(it);
                        handler(session.work, io_failure);
                    }
                }
            }
        }
        // Other callbacks have no handler in this program and are dropped.
        api.manual_dispatch_free_last_callback(pipe);
        // Clears the pointer to the record just freed before the message is used again.
        msg = CallbackMsg{};
    }
}

// Names the code for error texts: 2 and 3 are handled apart and the table covers 5 to 110 without
// gaps.
std::string steam_result_name(std::int32_t code) {
    static const char* const names[] = {
        "InvalidPassword",
        "LoggedInElsewhere",
        "InvalidProtocolVersion",
        "InvalidParameter",
        "FileNotFound",
        "Busy",
        "InvalidState",
        "InvalidName",
        "InvalidEmail",
        "DuplicateName",
        "AccessDenied",
        "Timeout",
        "Banned",
        "AccountNotFound",
        "InvalidSteamID",
        "ServiceUnavailable",
        "NotLoggedOn",
        "Pending",
        "EncryptionFailure",
        "InsufficientPrivilege",
        "LimitExceeded",
        "Revoked",
        "Expired",
        "AlreadyRedeemed",
        "DuplicateRequest",
        "AlreadyOwned",
        "IPNotFound",
        "PersistFailed",
        "LockingFailed",
        "LogonSessionReplaced",
        "ConnectFailed",
        "HandshakeFailed",
        "IOFailure",
        "RemoteDisconnect",
        "ShoppingCartNotFound",
        "Blocked",
        "Ignored",
        "NoMatch",
        "AccountDisabled",
        "ServiceReadOnly",
        "AccountNotFeatured",
        "AdministratorOK",
        "ContentVersion",
        "TryAnotherCM",
        "PasswordRequiredToKickSession",
        "AlreadyLoggedInElsewhere",
        "Suspended",
        "Cancelled",
        "DataCorruption",
        "DiskFull",
        "RemoteCallFailed",
        "PasswordUnset",
        "ExternalAccountUnlinked",
        "PSNTicketInvalid",
        "ExternalAccountAlreadyLinked",
        "RemoteFileConflict",
        "IllegalPassword",
        "SameAsPreviousValue",
        "AccountLogonDenied",
        "CannotUseOldPassword",
        "InvalidLoginAuthCode",
        "AccountLogonDeniedNoMail",
        "HardwareNotCapableOfIPT",
        "IPTInitError",
        "ParentalControlRestricted",
        "FacebookQueryError",
        "ExpiredLoginAuthCode",
        "IPLoginRestrictionFailed",
        "AccountLockedDown",
        "AccountLogonDeniedVerifiedEmailRequired",
        "NoMatchingURL",
        "BadResponse",
        "RequirePasswordReEntry",
        "ValueOutOfRange",
        "UnexpectedError",
        "Disabled",
        "InvalidCEGSubmission",
        "RestrictedDevice",
        "RegionLocked",
        "RateLimitExceeded",
        "AccountLoginDeniedNeedTwoFactor",
        "ItemDeleted",
        "AccountLoginDeniedThrottle",
        "TwoFactorCodeMismatch",
        "TwoFactorActivationCodeMismatch",
        "AccountAssociatedToMultiplePartners",
        "NotModified",
        "NoMobileDevice",
        "TimeNotSynced",
        "SmsCodeFailed",
        "AccountLimitExceeded",
        "AccountActivityLimitExceeded",
        "PhoneActivityLimitExceeded",
        "RefundToWallet",
        "EmailSendFailure",
        "NotSettled",
        "NeedCaptcha",
        "GSLTDenied",
        "GSOwnerDenied",
        "InvalidItemType",
        "IPBanned",
        "GSLTExpired",
        "InsufficientFunds",
        "TooManyPending",
        "NoSiteLicensesFound",
        "WGNetworkSendExceeded",
    };
    // 110 - 5 + 1 = 106. This catches a lost or added name, but not two that are swapped; the
    // position alone ties a name to its code.
    static_assert(sizeof(names) / sizeof(names[0]) == 106, "codes 5 to 110");
    if (code == 2) return "Generic";
    if (code == 3) return "NoConnection";
    // Code 9 reads names[4], "FileNotFound". Codes outside the table, such as 4, 111 or -1, give
    // "Unknown(4)" and the like.
    if (code >= 5 && code <= 110) return names[code - 5];
    return "Unknown(" + std::to_string(code) + ")";
}

}  // namespace zellwyn_launcher::services::steam
