/*
 * Turns a display into a JPEG data URL and lists the displays, with the slow work moved to a
 * thread pool. The blocking path lists, chooses, grabs, and converts the pixels inside the grab's
 * callback; the coroutines post that work and turn its exceptions into errors. A capture's answer
 * has two levels, whether the job ran and whether its grab succeeded, and only the second kind of
 * failure is logged.
 */
#include "ai/vision/screen_grab.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/encoding/base64.h"
#include "core/logging/log.h"
#include "core/runtime/run_blocking.h"
#include "formats/image/jpeg_encode.h"
#include "formats/image/lanczos.h"

namespace kiru::capture {

namespace asio = boost::asio;

namespace {

// Runs `work` (which answers a Result<T>) on `pool`: its answer, or the
// description of the exception that ended it.
template <class T, class Work>
asio::awaitable<Result<T>> on_pool(const asio::any_io_executor& pool, Work work) {
  // The answer is awaited as a statement of its own, not inside `co_return`:
  // GCC 12 can destroy that expression's temporaries twice in a try block.
  std::optional<Result<T>> answer;
  // Each path out of the try block fills `answer`, so the dereference at the end has a value.
  try {
    answer.emplace(co_await run_blocking(pool, std::move(work)));
  } catch (const std::exception& e) {
    answer.emplace(error(fmt::format("the blocking job failed: {}", e.what())));
  } catch (...) {
    answer.emplace(error(std::string("the blocking job failed")));
  }
  co_return std::move(*answer);
}

}  // namespace

// For 2560 x 1600 the ratios are 0.75 and 0.675, so 0.675 wins and gives 1728 x 1080. For 10000 x
// 2 the scale is 0.192 and the height would round to 0, hence the minimum of 1. A zero side is
// returned as it came, before it could be a divisor.
FittedSize fit_within_limits(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {width, height};
  const double scale = std::min({static_cast<double>(kMaxImageWidth) / width,
                                 static_cast<double>(kMaxImageHeight) / height, 1.0});
  if (scale >= 1.0) return {width, height};
  const auto side = [scale](std::uint32_t n) {
    return static_cast<std::uint32_t>(std::max<long long>(1, std::llround(n * scale)));
  };
  return {side(width), side(height)};
}

Json monitor_json(const platform::CaptureDisplay& display) {
  Json out = Json::object();
  out["id"] = display.id;
  out["name"] = display.name;
  out["width"] = display.width;
  out["height"] = display.height;
  out["primary"] = display.primary;
  return out;
}

// An id that is not listed is an error and does not fall back to the primary display, so the
// caller never gets a picture of another screen. With an id and an empty list the answer is
// kScreenUnavailable, not kNoScreen.
Result<platform::CaptureDisplay> choose_display(const std::vector<platform::CaptureDisplay>& displays,
                                                std::optional<std::uint32_t> monitor_id) {
  if (monitor_id) {
    for (const auto& d : displays)
      if (d.id == *monitor_id) return d;
    return error(std::string(kScreenUnavailable));
  }
  if (displays.empty()) return error(std::string(kNoScreen));
  for (const auto& d : displays)
    if (d.primary) return d;
  return displays.front();
}

Result<std::string> screen_image(const platform::GrabbedPixels& pixels) {
  const std::uint32_t w = pixels.width, h = pixels.height;
  // Widened before multiplying, so the product is not computed in 32 bits.
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  // A width of at least 1 makes `row` at least 4, so this test also keeps the stride from being
  // zero in the division below.
  if (w == 0 || h == 0 || pixels.stride < row) return error(std::string(kShortPixelBuffer));
  // Whole rows of `stride` bytes, each cut to its first width × 4 bytes.
  const std::size_t rows = pixels.bytes.size() / pixels.stride;
  // The last row needs its padding too: with width 2, height 2 and stride 12, 23 bytes hold only
  // one whole row and are refused, although the pixels end at byte 20.
  if (rows < h) return error(std::string(kShortPixelBuffer));
  std::span<const std::uint8_t> packed = pixels.bytes.first(row * h);
  std::vector<std::uint8_t> trimmed;
  // With width 2 and stride 12, bytes 0-7 and 12-19 are joined into 16 packed bytes.
  if (pixels.stride != row) {
    trimmed.resize(row * h);
    for (std::uint32_t y = 0; y < h; ++y)
      std::copy_n(pixels.bytes.data() + y * pixels.stride, row, trimmed.data() + y * row);
    // `packed` is only a view: `trimmed`, and later `resized`, must stay alive until the encoder
    // has read it.
    packed = trimmed;
  }

  // The fourth byte of each pixel is never read as alpha: the JPEG has none.
  const FittedSize fitted = fit_within_limits(w, h);
  std::vector<std::uint8_t> resized;
  if (fitted.width != w || fitted.height != h) {
    image::resize_lanczos3_into(packed, w, h, fitted.width, fitted.height, resized);
    packed = resized;
  }
  auto jpeg = image::encode_jpeg_bgrx(packed, fitted.width, fitted.height);
  if (!jpeg) return error(jpeg.error());
  return encoding::data_url("image/jpeg", *jpeg);
}

Result<std::string> grab_display_blocking(platform::ScreenCapture& layer, std::optional<std::uint32_t> monitor_id) {
  auto displays = layer.list_displays();
  if (!displays) return error(displays.error());
  auto chosen = choose_display(*displays, monitor_id);
  if (!chosen) return error(chosen.error());
  std::string image;
  // The pixels are converted while the callback runs and only the finished text leaves it, so no
  // view of the layer's buffer is kept after the grab.
  auto grabbed = layer.grab(*chosen, [&](const platform::GrabbedPixels& pixels) -> Result<void> {
    auto made = screen_image(pixels);
    if (!made) return error(made.error());
    image = std::move(*made);
    return {};
  });
  if (!grabbed) return error(grabbed.error());
  return image;
}

asio::awaitable<Result<std::string>> capture_display_jpeg(const CaptureServices& services,
                                                          std::optional<std::uint32_t> monitor_id) {
  struct Job {
    std::function<Result<std::string>(std::optional<std::uint32_t>)> grab;
    std::optional<std::uint32_t> monitor;
    // The grab's answer is wrapped as a success, which keeps its error apart from the one on_pool
    // makes when the job throws.
    Result<Result<std::string>> operator()() const { return grab(monitor); }
  };
  // Named, not a temporary of the co_await expression: GCC 12 destroys such
  // temporaries twice.
  Job job{services.grab, monitor_id};
  auto done = co_await on_pool<Result<std::string>>(services.blocking, std::move(job));
  if (!done) co_return error(done.error());  // the job itself failed: unlogged
  if (!*done) log::target(kLogTarget)->warn(fmt::runtime(kLogCaptureFailed), done->error());
  co_return std::move(*done);
}

asio::awaitable<Result<Json>> list_capture_monitors(CaptureServices services) {
  // The job shares ownership of the layer, which therefore lives as long as the job does on the
  // pool.
  auto list = [layer = services.layer]() -> Result<Json> {
    auto displays = layer->list_displays();
    if (!displays) return error(displays.error());
    Json out = Json::array();
    for (const auto& d : *displays) out.push_back(monitor_json(d));
    return out;
  };
  co_return co_await on_pool<Json>(services.blocking, std::move(list));
}

asio::awaitable<Result<std::string>> capture_screen(CaptureServices services) {
  // `services` sits in this coroutine's frame, so the reference passed on stays valid until the
  // grab is done.
  co_return co_await capture_display_jpeg(services, std::nullopt);
}

}  // namespace kiru::capture
