#pragma once
// Whether the microphone may be used, as the sound server sees it. Linux has
// no per-application microphone grant: the answer is whether the session's
// sound server (PulseAudio, or PipeWire through its PulseAudio protocol)
// lets us in and offers a capture source.
//
// status() only asks the server for its default source: it opens no stream,
// so polling it lights no microphone indicator. request() opens a record
// stream on that source and closes it at once. Both block for a bounded
// time and never start a sound server (no autospawn).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiru::platform {

enum class MicrophoneStatus { Granted, Denied, NotDetermined };

// "granted", "denied", "not-determined".
std::string_view microphone_status_text(MicrophoneStatus status);

// How long a status query may wait for the server, connection included.
inline constexpr std::chrono::milliseconds kSoundServerLimit{300};
// How long a request may wait for its record stream to stand.
inline constexpr std::chrono::milliseconds kRecordProbeLimit{3000};

struct SoundServerOptions {
  // The server's address ("unix:/path/native"); none: libpulse's own choice
  // (PULSE_SERVER, then the session's socket).
  std::optional<std::string> server;
  std::chrono::milliseconds status_limit = kSoundServerLimit;
  std::chrono::milliseconds request_limit = kRecordProbeLimit;
};

class MicrophoneAccess {
 public:
  virtual ~MicrophoneAccess() = default;
  // A source offered: Granted; the server refused us (access denied):
  // Denied; no server, no source, or no answer in time: NotDetermined.
  virtual MicrophoneStatus status() = 0;
  // True when a record stream on the default source could be opened.
  virtual bool request() = 0;
};

// The sound server's view, through libpulse, on a thread of its own that
// alone holds every libpulse object it makes. Safe from any thread; a status
// query keeps its connection for the next, a request makes its own. A status
// asked while a request runs answers the last status found.
std::shared_ptr<MicrophoneAccess> sound_server_microphone(SoundServerOptions options = {});

}  // namespace kiru::platform
