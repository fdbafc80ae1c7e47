#pragma once
// Where backend requests go and how they identify themselves. Every request
// builds its address as api_base_url() + path, with nothing inserted or
// removed between them, and carries X-App-Client; requests of a signed-in
// user also carry the bearer token.

#include <optional>
#include <string>
#include <string_view>

namespace kiru::backend {

// Development override of the backend origin, used exactly as it stands.
inline constexpr std::string_view kApiUrlVariable = "KIRU_API_URL_DEV";

inline constexpr std::string_view kClientHeader = "X-App-Client";
inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline constexpr std::string_view kUsageFeatureHeader = "X-Kiru-Usage-Feature";
inline constexpr std::string_view kContentTypeHeader = "Content-Type";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kErrorCodeHeader = "x-error-code";

inline constexpr std::string_view kClientProduct = "KiruApp";
// The desktop web-view shell, named at the end of the client value.
inline constexpr std::string_view kShellName = "kiru-shell";

// The usage features the two text chat requests name.
inline constexpr std::string_view kUsageFeatureAsk = "ask";
inline constexpr std::string_view kUsageFeatureVision = "vision";

// The built-in backend origin (the KIRU_API_PRODUCTION_URL build setting).
std::string_view production_origin();

// KIRU_API_URL_DEV when set and valid UTF-8 (empty or with a trailing slash
// included), otherwise the production origin. Read anew on every call.
std::string api_base_url();

// api_base_url() followed directly by `path`.
std::string api_url(std::string_view path);

// "KiruApp/1.2.1 kiru-shell".
std::string client_identification();

// "Bearer " followed by the token exactly as given.
std::string bearer_value(std::string_view token);

}  // namespace kiru::backend
