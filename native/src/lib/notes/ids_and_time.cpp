#include "lib/notes/ids_and_time.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

#include "lib/commands/errors.h"

namespace kiru::notes {

Result<std::string> new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return error(fmt::format("random source failed: {}", reason));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

Result<std::int64_t> unix_millis(std::chrono::system_clock::time_point at) {
  const auto since_epoch = at.time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return error(std::string(kClockBeforeEpoch));
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

EventEmitter app_emitter(shell::App& app) {
  return [&app](std::string_view event, const shell::Json& payload) { app.emit(event, payload); };
}

Result<EventEmitter> EmitterParam::read(const commands::Call& call) const {
  if (call.host.app) return app_emitter(*call.host.app);
  if (auto sink = call.host.state ? call.host.state->get<EventSink>() : nullptr) {
    return EventEmitter([sink](std::string_view event, const shell::Json& payload) {
      if (sink->emit) sink->emit(event, payload);
    });
  }
  return error(fmt::format(fmt::runtime(commands::kNoApplication), call.command));
}

}  // namespace kiru::notes
