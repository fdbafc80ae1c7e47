// The loopback realtime speech service as a program of its own, for
// end-to-end tests of the real app. Its script comes from a JSON file:
//
//   {"on_connect": [event, ...],
//    "on_event": {"<client event type>": [event, ...], ...}}
//
// The program prints its origin ("ws://127.0.0.1:<port>") as its first line
// on standard output. Plain HTTP requests on the same port drive it:
//   POST /__fake/send    body: one event or an array of events, sent in
//                        order on the latest connection (409 without one)
//   POST /__fake/close   drops the latest connection's link without a close
//                        frame, as a lost network does
//   POST /__fake/script  body: a new script for later events
//   GET  /__fake/frames  every connection with its upgrade target, whether
//                        the client has gone and its frames; a text frame
//                        that is JSON comes as "event". With
//                        ?exclude=<type> (repeatable) events of that type are
//                        left out and only counted per type in "excluded".
// It runs until SIGTERM or SIGINT, or until its standard input closes.


#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fake_realtime_server.h"
#include "fake_program_lifetime.h"

namespace {

using kiru::testing::FakeProgramLifetime;
using kiru::testing::FakeRealtimeServer;
using Json = nlohmann::json;

bool is_script(const Json& script) {
  return script.is_object() && script.value("on_connect", Json::array()).is_array() &&
         script.value("on_event", Json::object()).is_object();
}

// Values of `name` in the query of `target`; the types asked for carry no
// characters that need decoding ("." and "_" only).
std::set<std::string> query_values(std::string_view target, std::string_view name) {
  std::set<std::string> values;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return values;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) values.emplace(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return values;
}

std::string_view opcode_name(FakeRealtimeServer::Opcode opcode) {
  switch (opcode) {
    case FakeRealtimeServer::Opcode::Text: return "text";
    case FakeRealtimeServer::Opcode::Binary: return "binary";
    case FakeRealtimeServer::Opcode::Close: return "close";
    case FakeRealtimeServer::Opcode::Ping: return "ping";
    case FakeRealtimeServer::Opcode::Pong: return "pong";
    default: return "continuation";
  }
}

Json frames_json(const FakeRealtimeServer& server, const std::set<std::string>& exclude) {
  Json out = Json::array();
  for (std::size_t i = 0; i < server.connections(); ++i) {
    Json frames = Json::array();
    Json excluded = Json::object();
    for (const auto& frame : server.frames(i)) {
      Json item = {{"opcode", opcode_name(frame.opcode)}};
      if (frame.opcode == FakeRealtimeServer::Opcode::Text) {
        auto event = Json::parse(frame.payload, nullptr, false);
        if (!event.is_discarded()) {
          const std::string type = event.is_object() ? event.value("type", "") : "";
          if (exclude.contains(type)) {
            excluded[type] = excluded.value(type, 0) + 1;
            continue;
          }
          item["event"] = std::move(event);
        } else {
          item["payload"] = frame.payload;
        }
      } else if (frame.opcode != FakeRealtimeServer::Opcode::Binary) {
        item["payload"] = frame.payload;
      } else {
        item["bytes"] = frame.payload.size();
      }
      frames.push_back(std::move(item));
    }
    const auto upgrade = server.upgrade(i);
    out.push_back({{"connection", i},
                   {"target", upgrade ? Json(upgrade->target) : Json(nullptr)},
                   {"ended", server.ended(i)},
                   {"excluded", excluded},
                   {"frames", frames}});
  }
  return out;
}

FakeRealtimeServer::HttpReply control(FakeRealtimeServer& server, const FakeRealtimeServer::HttpRequest& request) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  auto ok = [] { return FakeRealtimeServer::HttpReply{200, "application/json", R"({"ok":true})"}; };
  auto refuse = [](int status, std::string why) { return FakeRealtimeServer::HttpReply{status, "text/plain", std::move(why)}; };
  if (request.method == "GET" && path == "/__fake/frames")
    return {200, "application/json", frames_json(server, query_values(target, "exclude")).dump()};
  if (request.method != "POST") return refuse(404, "no such control");
  if (path == "/__fake/send") {
    const auto body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !(body.is_object() || body.is_array())) return refuse(400, "not an event or a list of events");
    if (server.connections() == 0) return refuse(409, "no connection");
    for (const auto& event : body.is_array() ? body : Json::array({body})) server.push(event);
    return ok();
  }
  if (path == "/__fake/close") {
    if (server.connections() == 0) return refuse(409, "no connection");
    server.drop();
    return ok();
  }
  if (path == "/__fake/script") {
    auto script = Json::parse(request.body, nullptr, false);
    if (!is_script(script)) return refuse(400, "not a script");
    server.set_script(std::move(script));
    return ok();
  }
  return refuse(404, "no such control");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fake_realtime_server SCRIPT.json\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  Json script = Json::parse(file, nullptr, false);
  if (!is_script(script)) {
    std::cerr << "fake_realtime_server: " << argv[1] << " is not a script\n";
    return 2;
  }

  // Before any thread starts (see FakeProgramLifetime).
  FakeProgramLifetime lifetime;

  FakeRealtimeServer server(std::move(script));
  server.set_http_handler([&server](const FakeRealtimeServer::HttpRequest& request) { return control(server, request); });

  std::cout << server.origin() << std::endl;

  lifetime.wait();
  return 0;
}
