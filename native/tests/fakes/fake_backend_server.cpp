// The loopback backend as a program of its own, for end-to-end tests of the
// real app. Routes come from a JSON file:
//
//   {"routes": [{"method": "POST", "path": "/api/auth/electron/exchange",
//                "status": 200, "body": {"token": "t"},
//                "headers": {"x-error-code": "..."}, "delay_ms": 0}]}
//
// "body" that is a JSON string is sent as plain text, any other value as
// JSON; "status" defaults to 200, "delay_ms" (before the status line) to 0.
// A streamed reply gives "sse": [payloads] instead (a string is sent as it
// is, any other value as its JSON text), "between_ms" before each payload,
// and "stall": true to keep the body open after the last one. Several routes
// may share a method and path: each may name "when_body_contains", and the
// first whose text occurs in the request body answers (one without it
// always matches).
// The program prints its base address ("http://127.0.0.1:<port>") as its
// first line on standard output, serves the requests it has received as a
// JSON array at GET /__fake/requests (that path's own requests left out),
// takes new routes at POST /__fake/routes (a body of the file's form; each
// method and path given replaces its routes), and runs until SIGTERM or
// SIGINT, or until its standard input closes.


#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "fake_program_lifetime.h"

namespace {

using kiru::testing::FakeBackend;
using kiru::testing::FakeProgramLifetime;
using kiru::testing::RecordedRequest;
using kiru::testing::Reply;

constexpr const char* kRequestsPath = "/__fake/requests";
constexpr const char* kRoutesPath = "/__fake/routes";

Reply reply_of(const nlohmann::json& route) {
  const int status = route.value("status", 200);
  Reply reply;
  if (route.contains("sse") && route["sse"].is_array()) {
    std::vector<std::string> payloads;
    for (const auto& payload : route["sse"])
      payloads.push_back(payload.is_string() ? payload.get<std::string>() : payload.dump());
    reply = Reply::sse(payloads, std::chrono::milliseconds(route.value("between_ms", 0)));
    reply.status = status;
    if (route.value("stall", false)) reply.then_stall();
  } else if (!route.contains("body"))
    reply = Reply::status_only(status);
  else if (route["body"].is_string())
    reply = Reply::text(status, route["body"].get<std::string>());
  else
    reply = Reply::json(status, route["body"]);
  if (route.contains("headers"))
    for (const auto& [name, value] : route["headers"].items()) reply.with_header(name, value.get<std::string>());
  reply.delay_headers(std::chrono::milliseconds(route.value("delay_ms", 0)));
  return reply;
}

// The routes of one method and path, tried in order.
using Alternatives = std::vector<std::pair<std::string, Reply>>;

Reply choose(const Alternatives& alternatives, const RecordedRequest& request) {
  for (const auto& [needle, reply] : alternatives)
    if (needle.empty() || request.body.find(needle) != std::string::npos) return reply;
  return Reply::text(404, "no route");
}

// Installs the routes of a routes file; each method and path named replaces
// what it had.
void install_routes(FakeBackend& backend, const nlohmann::json& routes) {
  std::map<std::pair<std::string, std::string>, Alternatives> grouped;
  for (const auto& route : routes) {
    if (!route.is_object()) continue;
    grouped[{route.value("method", "GET"), route.value("path", "/")}].emplace_back(
        route.value("when_body_contains", ""), reply_of(route));
  }
  for (auto& [key, alternatives] : grouped)
    backend.route(key.first, key.second,
                  [alternatives = std::move(alternatives)](const RecordedRequest& request) {
                    return choose(alternatives, request);
                  });
}

nlohmann::json recorded_json(const FakeBackend& backend) {
  nlohmann::json out = nlohmann::json::array();
  for (const RecordedRequest& r : backend.requests()) {
    if (r.path == kRequestsPath) continue;
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : r.headers) headers.push_back({name, value});
    out.push_back({{"method", r.method},
                   {"target", r.target},
                   {"path", r.path},
                   {"query", r.query},
                   {"headers", headers},
                   {"body", r.body}});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fake_backend_server ROUTES.json\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  const nlohmann::json config = nlohmann::json::parse(file, nullptr, false);
  if (config.is_discarded() || !config.is_object() || !config.value("routes", nlohmann::json::array()).is_array()) {
    std::cerr << "fake_backend_server: " << argv[1] << " is not a routes file\n";
    return 2;
  }

  // Before any thread starts (see FakeProgramLifetime).
  FakeProgramLifetime lifetime;

  FakeBackend backend;
  install_routes(backend, config.value("routes", nlohmann::json::array()));
  backend.route("GET", kRequestsPath, [&backend](const RecordedRequest&) {
    return Reply::json(200, recorded_json(backend));
  });
  // Handlers run on the server's thread, so routes change between requests.
  backend.route("POST", kRoutesPath, [&backend](const RecordedRequest& request) {
    const auto update = nlohmann::json::parse(request.body, nullptr, false);
    if (update.is_discarded() || !update.is_object() || !update.value("routes", nlohmann::json()).is_array())
      return Reply::text(400, "not a routes object");
    install_routes(backend, update["routes"]);
    return Reply::json(200, {{"ok", true}});
  });

  std::cout << backend.base_url() << std::endl;

  lifetime.wait();
  return 0;
}
