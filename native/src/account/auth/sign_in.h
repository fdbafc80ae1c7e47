#pragma once
// Sign-in by browser and deep link. `sign_in` opens the web sign-in page;
// the site sends the browser to kiru://auth with the session token itself or
// a one-time code; `handle_auth_deep_link` takes the token, or trades the
// code for one at the backend (`exchange_auth_code`), and
// `store_session_token` keeps it and tells every window
// ("auth:callback-success" {"token"}); failures send "auth:callback-error"
// with a text.
//
// A link is only acted on while a sign-in started here is pending
// (PendingSignIn): any program can open a kiru:// address, and a token or
// code slipped in that way would sign the user into someone else's account.
// KIRU_DEV_AUTH_TOKEN (token_store.h) signs in without a browser.
//
// Neither the token nor the code is ever written to a log: URLs are logged
// cut before their query.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/auth/auth_code_guard.h"
#include "account/auth/auth_token_cache.h"
#include "account/auth/pending_sign_in.h"
#include "account/auth/token_store.h"
#include "core/commands/events.h"
#include "core/result.h"
#include "shell/platform/keychain.h"

namespace kiru::auth {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kAuthScheme = "kiru";
inline constexpr std::string_view kAuthHost = "auth";
inline constexpr std::string_view kSignInPath = "/signin?redirect=electron";
inline constexpr std::string_view kExchangePath = "/api/auth/electron/exchange";
inline constexpr std::string_view kDefaultSource = "web";

inline constexpr std::string_view kCallbackSuccessEvent = "auth:callback-success";  // {"token": token}
inline constexpr std::string_view kCallbackErrorEvent = "auth:callback-error";      // the reason, a text

// A second delivery of the same code within this window is dropped.
inline constexpr std::chrono::milliseconds kDuplicateCodeWindow{5000};
// The whole exchange request, reply body included.
inline constexpr std::chrono::milliseconds kCodeExchangeLimit{15000};
// How long a sign-in waits for the keychain write before it goes on: a
// locked keyring may sit on an unlock prompt indefinitely. The write itself
// is not abandoned.

// The names a callback's query may use for each value, in no order: the
// first pair of the URL that has one of them gives the value.
inline constexpr std::array<std::string_view, 4> kTokenNames = {"token", "access_token", "session_token", "authToken"};
inline constexpr std::array<std::string_view, 2> kCodeNames = {"code", "auth_code"};
inline constexpr std::array<std::string_view, 1> kSourceNames = {"source"};

// Texts of this module: events and log lines ({} filled in order).
inline constexpr std::string_view kMissingTokenOrCode = "Token ou code manquant dans l'URL";
inline constexpr std::string_view kNoSignInPending =
    "Sign-in link ignored: no sign-in is in progress. Start the sign-in from the app.";
inline constexpr std::string_view kExchangeFailedPrefix = "Code exchange failed: ";
inline constexpr std::string_view kExchangeWithoutToken = "Code exchange succeeded but no token was returned";
inline constexpr std::string_view kLogReceived = "Deep link reçu: {}";
inline constexpr std::string_view kLogInvalidUrl = "URL deep link invalide: {}";
inline constexpr std::string_view kLogDuplicateCode =
    "Deep link auth: code déjà traité il y a <{}, ignoré (livraison en double)";
inline constexpr std::string_view kLogWithoutTokenOrCode = "Deep link auth sans token ni code: {}";
inline constexpr std::string_view kLogNotPending = "Deep link auth ignoré, aucune connexion en cours: {}";
inline constexpr std::string_view kLogKeychainWriteFailed = "Échec de l'écriture du token dans le trousseau: {}";
inline constexpr std::string_view kLogCallbackDone = "Auth callback traité avec succès";

// Application events go to every window.
using commands::EventEmitter;
// Opens an address with the system's default handler; the opener's error text.
using OpenLink = std::function<Result<void>(const std::string& url)>;
// The monotonic clock; tests step their own.
using Now = std::function<Clock::time_point()>;

struct SignInOptions {
  Clock::duration pending_window = kSignInPendingWindow;
  Now now;  // empty: steady_clock
};

// "{api base}/signin?redirect=electron".
std::string sign_in_page_url();

// Marks a sign-in as pending, then opens the sign-in page; answers the
// opener's error text when it could not.
Result<void> sign_in(PendingSignIn& pending, const OpenLink& open, const SignInOptions& options = {});

struct SignInTimings {
  std::chrono::milliseconds duplicate_window = kDuplicateCodeWindow;
  std::chrono::milliseconds exchange_limit = kCodeExchangeLimit;
  std::chrono::milliseconds keychain_write_limit = kKeychainWriteLimit;
  Now now;  // empty: steady_clock
};

// What the deep-link handler and the exchange work with.
struct SignInServices {
  std::shared_ptr<AuthTokenCache> cache;
  std::shared_ptr<AuthCodeGuard> guard;
  std::shared_ptr<PendingSignIn> pending;
  std::shared_ptr<platform::Keychain> keychain;
  EventEmitter emit;
  boost::asio::any_io_executor tasks;     // the exchanges run here
  boost::asio::any_io_executor blocking;  // keychain calls run here
  SignInTimings timings;
};

// The listener of "deep-link://new-url": `payload` is a JSON array of URL
// texts (anything else is ignored), each handled in order. Holds the code
// guard only for its compare-and-set; starts exchanges on `tasks` and stores
// tokens on `blocking`, so it returns without waiting for either.
void handle_auth_deep_link(const SignInServices& services, const nlohmann::ordered_json& payload);

// POSTs {"code", "source"} (source "web" when none) to the exchange path
// within the exchange limit and stores the token of the reply. A failure
// is logged once with the "Code exchange failed: " prefix and sent as
// "auth:callback-error" with its reason.
boost::asio::awaitable<void> exchange_auth_code(SignInServices services, std::string code,
                                                std::optional<std::string> source);

// The token of an exchange reply: the first of "token", "access_token",
// "sessionToken", "session_token", "authToken" and "session"."token" that is
// present decides, and must be a text.
std::optional<std::string> token_from_exchange_reply(const nlohmann::json& reply);

// Caches the token, ends the pending sign-in, writes the keychain (a
// refusal, or no answer within the write limit, is logged and the sign-in
// goes on) and announces the token. Waits for the keychain: call it on the
// blocking pool.
void store_session_token(const SignInServices& services, const std::string& token);

}  // namespace kiru::auth
