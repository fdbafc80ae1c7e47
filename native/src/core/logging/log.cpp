/*
 * Loggers from target() share one chain: a redacting sink, then a distributing sink that passes
 * the line to stdout, a rotating file, both or neither. A single registry holds that chain, the
 * level for new loggers and the mutex that init() and target() take. Either may be called first:
 * until init() runs, lines go to stdout at info level. init() swaps the outputs inside the
 * distributing sink, so loggers already handed out follow without being recreated.
 */
#include "core/logging/log.h"

#include <spdlog/sinks/base_sink.h>

#include "core/logging/redact.h"

#include <cstdio>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace kiru::log {
namespace {

// Level names in capitals, as the log format asks ("WARN", not spdlog's "warning").
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ERROR", "OFF"};
    // The level is the index, so the names must keep spdlog's order; critical (5) prints as ERROR,
    // just like err (4).
    auto name = names[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  // The distributing sink gives each output a clone of the formatter, which copies its custom
  // flags through this method.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // Must precede set_pattern(), which compiles the pattern and looks up '*' at that moment.
  formatter->add_flag<UpperLevelFlag>('*');
  formatter->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return formatter;
}

// Rewrites every line's message through redact_line() before the real outputs
// see it: a long message is cut first, so no output ever holds more than
// kMaxLineBytes of it.
class RedactingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RedactingSink(std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs) : outputs_(std::move(outputs)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string clean = redact_line(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg copy(msg);
    // The payload is only a view, so `clean` has to live until log() returns; time, level and
    // logger name stay those of `msg`.
    copy.payload = clean;
    outputs_->log(copy);
  }
  void flush_() override { outputs_->flush(); }

 private:
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs_;
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = make_default_sinks();
  std::shared_ptr<RedactingSink> front = std::make_shared<RedactingSink>(sinks);
  spdlog::level::level_enum level = spdlog::level::info;

  static std::shared_ptr<spdlog::sinks::dist_sink_mt> make_default_sinks() {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    dist->set_formatter(make_formatter());
    return dist;
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void init(const Options& options) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<spdlog::sink_ptr> sinks;
  if (options.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (options.folder) {
    // This and opening the file can throw; the outputs are swapped only afterwards, so a failure
    // leaves the previous ones in place.
    std::filesystem::create_directories(*options.folder);
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (*options.folder / options.file_name).string(), kMaxFileBytes, kKeptFiles));
  }
  reg.sinks->set_sinks(std::move(sinks));
  // Has to follow set_sinks(), since the new sinks arrive with spdlog's default format.
  reg.sinks->set_formatter(make_formatter());
  reg.level = options.level;
  // Warnings and errors are flushed as they are written (target()); the
  // rest reaches the outputs within a second.
  spdlog::flush_every(kFlushInterval);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { logger->set_level(options.level); });
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::string key(name);
  // Lookup and registration share one lock: register_logger() throws on a taken name, which two
  // threads asking first for the same target could otherwise hit.
  if (auto existing = spdlog::get(key)) return existing;
  auto logger = std::make_shared<spdlog::logger>(key, reg.front);
  logger->set_level(reg.level);
  logger->flush_on(kFlushAtOnce);
  spdlog::register_logger(logger);
  return logger;
}

void flush() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(stdout);
}

}  // namespace kiru::log
