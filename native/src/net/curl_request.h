#pragma once
// What the blocking client and the event-driven engine share about one
// libcurl easy handle: setting it up from a Request, reading the response
// head from header lines, and describing how a transfer failed. Private to
// net/.

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "net/http_client.h"

namespace kiru::backend::detail {

void global_init();

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One easy handle and what it points at; must outlive the transfer (the
// handle keeps pointers to the request's body, the header list and the
// error buffer).
struct EasyRequest {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

// Sets `out` up for `request` (address, method, body, headers, time
// limits); the callbacks are the caller's. The error text when the client
// could not be built. `request` must outlive the transfer.
std::optional<std::string> prepare_easy(const Request& request, EasyRequest& out);

// Reads header lines as libcurl hands them over, across 1xx answers.
class HeadReader {
 public:
  // True when this line completed the final response's head.
  bool feed(std::string_view line);
  ResponseHead head;

 private:
  bool in_headers_ = false;
};

// The failure of a transfer that ended with `code` (not CURLE_OK).
TransferFailure failure_of(CURLcode code, const EasyRequest& easy, bool after_headers);

}  // namespace kiru::backend::detail

namespace kiru::backend {

// Gathers a whole body under send()'s limits. take() answers false when the
// transfer should stop: a refused reply has all its error text needs, or a
// successful one grew too large (then `too_large`).
struct BodyCollector {
  Response& response;
  bool too_large = false;

  bool take(std::string_view piece) {
    if (!response.success()) {
      const std::size_t room = kRefusedBodyBytes - std::min(kRefusedBodyBytes, response.body.size());
      response.body.append(piece.substr(0, room));
      return response.body.size() < kRefusedBodyBytes;
    }
    if (piece.size() > kMaxBodyBytes - response.body.size()) {
      too_large = true;
      return false;
    }
    response.body.append(piece);
    return true;
  }
};

}  // namespace kiru::backend
