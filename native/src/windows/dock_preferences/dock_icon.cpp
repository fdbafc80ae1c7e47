/*
 * Turns an image file into a base64 PNG and changes the Dock preferences, both on screen and in
 * the settings store. An update first loads the icon on the pool, if a path was given, then posts
 * the change to the main thread, where it is merged into the stored preferences, applied and
 * saved. The waiting coroutine gets the outcome through a Reply and returns the new preferences as
 * JSON. A failed apply or save puts the previous preferences back.
 */
#include "windows/dock_preferences/dock_icon.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/encoding/base64.h"
#include "core/runtime/run_blocking.h"
#include "formats/image/decode.h"
#include "formats/image/image_info.h"
#include "formats/image/lanczos.h"
#include "formats/image/png_encode.h"
#include "shell/settings/settings_store.h"
#include "shell/shell.h"

namespace kiru::dock_preferences {

IconSize fit_icon_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const double factor = std::min(static_cast<double>(kIconSide) / width, static_cast<double>(kIconSide) / height);
  auto side = [factor](std::uint32_t s) {
    // Keeps a very thin image from losing a side: 4S by 1 has a factor of 0.25, and its height
    // would round to 0.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(s * factor)));
  };
  return {side(width), side(height)};
}

namespace {

std::string system_text(int code) { return std::error_code(code, std::system_category()).message(); }

// At most the limit plus one byte, so that a larger file is told apart
// without reading it whole.
Result<std::vector<std::uint8_t>> read_bounded(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return error(system_text(errno));
  std::vector<std::uint8_t> bytes(kMaxIconFileBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    // A read may return less than was asked for, so the loop goes on until the buffer is full or a
    // read gives nothing, which means either the end of the file or an error.
    const std::size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file.get());
    if (n == 0) {
      // The C standard doesn't require fread to set errno, so EIO stands in when it is 0.
      if (std::ferror(file.get())) return error(system_text(errno ? errno : EIO));
      break;
    }
    got += n;
  }
  if (got > kMaxIconFileBytes) return error(std::string(kIconTooLarge));
  bytes.resize(got);
  return bytes;
}

}  // namespace

Result<std::string> load_dock_icon(const std::filesystem::path& path) {
  auto bytes = read_bounded(path);
  if (!bytes) return error(bytes.error());
  const auto format = image::sniff_format(*bytes);
  // The content decides, not the file name. An empty format differs from both values and is
  // rejected here too, so the dereference below has a value.
  if (format != image::ImageFormat::Png && format != image::ImageFormat::Jpeg) return error(std::string(kNotPngOrJpeg));
  const image::DecodeLimits limits{kMaxIconSourceSide, kMaxIconDecoderMemory};
  auto decoded = *format == image::ImageFormat::Png ? image::decode_png_rgba(*bytes, limits)
                                                     : image::decode_jpeg_rgba(*bytes, limits);
  if (!decoded) return error(decoded.error());
  // The encoded bytes are no longer needed once decoded. Clearing alone keeps the capacity, so
  // shrink_to_fit asks for it back before the resize allocates more.
  bytes->clear();
  bytes->shrink_to_fit();
  const auto size = fit_icon_size(decoded->width, decoded->height);
  auto fitted = image::resize_lanczos3(decoded->pixels, decoded->width, decoded->height, size.width, size.height);
  decoded->pixels = {};
  auto png = image::encode_png_rgba(fitted, size.width, size.height);
  if (!png) return error(png.error());
  return encoding::base64_encode(*png);
}

// Fields missing from the change keep their current value: a change with only visible set to false
// leaves the icon as it was. Applying comes before saving, so preferences that can't be applied
// are never written to the store.
Result<DockPreferences> apply_dock_appearance(shell::App& app, const DockChange& change) {
  auto current = load_dock_preferences(app);
  if (!current) return error(current.error());
  DockPreferences next = *current;
  if (change.visible) next.visible = *change.visible;
  // A reset wins over a new icon when the change holds both.
  if (change.reset_icon) next.icon_png.reset();
  else if (change.icon_png) next.icon_png = change.icon_png;

  if (auto applied = apply_dock_preferences(app, next); !applied) {
    (void)apply_dock_preferences(app, *current);
    return error(applied.error());
  }
  auto store = settings::open_settings_store(app);
  if (!store) return error(store.error());
  (*store)->set(std::string(kStoreKey), nlohmann::json(to_json(next)));
  // By now set has already replaced the stored value, so a failed save has to undo both that and
  // the appearance.
  if (auto saved = (*store)->save(); !saved) {
    (*store)->set(std::string(kStoreKey), nlohmann::json(to_json(*current)));
    (void)apply_dock_preferences(app, *current);
    return error(saved.error());
  }
  return next;
}

Result<Json> get_dock_preferences(shell::App& app) {
  auto read = load_dock_preferences(app);
  if (!read) return error(read.error());
  return to_json(*read);
}

namespace {

// The one answer of a task posted to the main thread. A task destroyed
// without running answers "channel closed"; the first answer wins.
template <class Handler>
class Reply {
 public:
  explicit Reply(Handler handler) : handler_(std::move(handler)) {}
  ~Reply() { send(error(std::string(kChannelClosed))); }
  void send(Result<DockPreferences> answer) {
    // The atomic exchange lets one caller through even if two threads answer at once; the handler
    // is moved out below and must not be used a second time.
    if (sent_.exchange(true)) return;
    auto executor = boost::asio::get_associated_executor(handler_);
    // Posting to the handler's own executor resumes the coroutine there, instead of running it
    // inside the main thread's task or inside this call.
    boost::asio::post(executor, [handler = std::move(handler_), answer = std::move(answer)]() mutable {
      std::move(handler)(std::move(answer));
    });
  }

 private:
  std::atomic<bool> sent_{false};
  Handler handler_;
};

boost::asio::awaitable<Result<DockPreferences>> on_main(shell::App& app, DockChange change) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result<DockPreferences>)>(
      [&app](auto handler, DockChange change) {
        // Shared by this function and the posted task. The copy held here keeps the Reply alive if
        // a refused task is destroyed at once, so the answer is kEventLoopGone and not the
        // destructor's "channel closed".
        auto reply = std::make_shared<Reply<decltype(handler)>>(std::move(handler));
        const bool posted = app.post_to_main([&app, reply, change = std::move(change)] {
          reply->send(apply_dock_appearance(app, change));
        });
        if (!posted) reply->send(error(std::string(kEventLoopGone)));
      },
      boost::asio::use_awaitable, std::move(change));
}

}  // namespace

// An icon that can't be loaded ends the update before anything reaches the main thread, so
// preferences stay untouched; this holds even when a reset is asked for in the same call. A
// missing reset_icon counts as false.
boost::asio::awaitable<Result<Json>> update_dock_preferences(shell::App& app, std::optional<bool> visible,
                                                             std::optional<std::string> icon_path,
                                                             std::optional<bool> reset_icon,
                                                             boost::asio::any_io_executor pool) {
  DockChange change{std::nullopt, visible, reset_icon.value_or(false)};
  if (icon_path) {
    // The path lives in this frame while the pool reads the file.
    const std::string& path = *icon_path;
    auto loaded = co_await run_blocking(pool, [&path] { return load_dock_icon(path); });
    if (!loaded) co_return error(loaded.error());
    change.icon_png = std::move(*loaded);
  }
  auto answer = co_await on_main(app, std::move(change));
  if (!answer) co_return error(answer.error());
  co_return to_json(*answer);
}

}  // namespace kiru::dock_preferences
