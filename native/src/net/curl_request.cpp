/*
 * Turns a Request into a configured libcurl handle, parses the response's header lines, and words
 * a failed transfer. prepare_easy() runs before the transfer and leaves the handle, header list
 * and error buffer together in one EasyRequest. HeadReader is then fed line by line while the
 * transfer runs, and failure_of() reads the same EasyRequest afterwards, so it must be called
 * while the handle still exists.
 */
#include "net/curl_request.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "net/api_base.h"

namespace kiru::backend::detail {

namespace {

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts keep bytes above 127 from reaching tolower as negative values, which is undefined.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The end also loses CR and LF, since header lines arrive with their line ending; a bare "\r\n"
// thus becomes empty.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool append(std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
  // Appending to a non-empty list returns the same first node. Ownership is therefore released
  // before the reset, which would otherwise free the list it is about to hold. On failure the old
  // list stays owned and intact.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace

void global_init() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // others wait for it.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

std::optional<std::string> prepare_easy(const Request& request, EasyRequest& out) {
  global_init();
  out.easy.reset(curl_easy_init());
  if (!out.easy) return "could not create an HTTP client";
  CURL* e = out.easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, out.error_buffer.data());
  // Keeps libcurl from using signals for time-outs, which does not work well in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (request.limits.connect)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect->count()));
  if (request.limits.whole_request)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.whole_request->count()));

  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // This replaces only the verb. A PUT with a body is sent through the POST fields below and
    // still goes out as PUT.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The explicit size lets the body contain zero bytes; without it libcurl would measure the
    // text with strlen.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    // A POST without fields would make libcurl ask its read callback for a body, by default from
    // standard input. An explicit empty body prevents that.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  }

  const std::vector<Header> wire = request.wire_headers();
  for (const auto& h : wire) {
    // "Name;" is libcurl's way of sending a header whose value is empty.
    if (!append(out.headers, h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
      return "could not build the request headers";
  }
  // Without a Content-Type of its own, a POST body would be labelled as a form.
  if (request.body &&
      std::none_of(wire.begin(), wire.end(), [](const Header& h) { return same_name(h.name, kContentTypeHeader); }))
    (void)append(out.headers, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, out.headers.get());
  return std::nullopt;
}

bool HeadReader::feed(std::string_view line) {
  if (line.starts_with("HTTP/")) {  // a new response: 1xx, then the final one
    // Starting afresh drops the status and headers of an earlier interim answer. In "HTTP/1.1 200
    // OK" the space is at index 8, so the three characters from index 9 give 200; a line without a
    // space leaves the status 0.
    head = ResponseHead{};
    in_headers_ = true;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) head.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return false;
  }
  if (!in_headers_) return false;  // trailers
  if (trim_blanks(line).empty()) {
    in_headers_ = false;
    // The blank line after a 100 answer returns false, so the caller goes on to the next status
    // line; after a 200 it returns true.
    return !(head.status >= 100 && head.status < 200);
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    head.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  return false;
}

namespace {

// Whether a failed transfer never got as far as a working connection.
bool failed_while_connecting(CURL* easy, CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return true;
    case CURLE_OPERATION_TIMEDOUT: {
      // A time-out can strike at any stage, so the handle's timings decide; each stays 0 until its
      // step is done. Connected but not secured counts as connecting for an https address, but not
      // for plain http.
      curl_off_t connected = 0, secured = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
      curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secured);
      const char* url = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
      const bool tls = url != nullptr && std::string_view(url).starts_with("https:");
      return connected == 0 || (tls && secured == 0);
    }
    default:
      return false;
  }
}

// libcurl refuses an oversized head with its out-of-memory code (newer
// releases with a code of its own), and only the error buffer, when at all,
// says what it was.
bool head_too_large(CURLcode code, bool after_headers) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return !after_headers;
#endif
  return code == CURLE_OUT_OF_MEMORY && !after_headers;
}

}  // namespace

TransferFailure failure_of(CURLcode code, const EasyRequest& easy, bool after_headers) {
  // The most specific wording wins: the fixed text for an oversized header, then the handle's
  // error buffer, then libcurl's general text for the code.
  std::string message = head_too_large(code, after_headers) ? std::string(kHeaderTooLarge)
                        : easy.error_buffer[0]               ? std::string(easy.error_buffer.data())
                                                             : std::string(curl_easy_strerror(code));
  return TransferFailure{std::move(message), code == CURLE_OPERATION_TIMEDOUT, false, after_headers,
                         failed_while_connecting(easy.easy.get(), code)};
}

}  // namespace kiru::backend::detail
