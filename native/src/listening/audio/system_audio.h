#pragma once
// System-audio capture: the `audiotee` helper, a child process that writes
// the default output's sound as 24 kHz mono PCM on its standard output. One
// task on the runtime reads that output into an AudioFrameSink, another
// copies the helper's diagnostics into the log. The sink keeps the process
// handle, so the session's stop can kill it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "core/result.h"
#include "listening/audio/audio_captures.h"
#include "listening/audio/audio_frame_sink.h"

namespace kiru::realtime {

inline constexpr std::string_view kHelperRelativePath = "native-bin/audiotee";
inline constexpr std::string_view kHelperNotFound = "Impossible de localiser audiotee: {}";
inline constexpr std::string_view kHelperLaunchFailed = "Échec du lancement d'audiotee ({}): {}";
inline constexpr std::string_view kHelperNoStdout = "audiotee: pas de stdout";
inline constexpr std::size_t kHelperReadBytes = 8192;
inline constexpr std::size_t kHelperDiagnosticBytes = 4096;

struct SystemAudioSource {
  // The application's resource folder; none: the helper cannot be found.
  std::optional<std::filesystem::path> resource_dir;
  std::uint32_t sample_rate = 24'000;
};

// Starts the helper and its two tasks on `options.io`; one of the three texts
// above, or the sink's refusal of the helper (the helper is then killed).
Result<void> spawn_audiotee(std::shared_ptr<AudioFrameSink> sink, const SystemAudioOptions& options,
                            const SystemAudioSource& source);

// The helper's standard output into the sink until it ends or the sink says
// Stop; `no_signal()` once when the first read takes longer than
// `no_signal_after`. Ends with the sink's `ended()`.
boost::asio::awaitable<void> pump_system_audio(std::shared_ptr<AudioFrameSink> sink, boost::asio::readable_pipe output,
                                               std::chrono::milliseconds no_signal_after);

// The helper's standard error into the log, one line "[audiotee] {}" per line.
boost::asio::awaitable<void> drain_helper_stderr(boost::asio::readable_pipe diagnostics);

// Splits one read of diagnostics into lines: invalid UTF-8 replaced, a CR
// before LF dropped, a last piece without LF its own line, an empty one none.
std::vector<std::string> helper_diagnostic_lines(std::string_view bytes);

}  // namespace kiru::realtime
