// The screen-capture layer on X11 through XCB. Every grab and every list
// runs on a connection of our own, never GDK's: grabs run on pool threads,
// several at once, and XCB answers X errors as values, where an Xlib error
// would reach GDK's process-wide handler.
//
// A connection and its MIT-SHM segment form one link; a grab takes a free
// link (or opens one) and gives it back, so grabs in flight never share one.
// A segment made afresh for every 1920 x 1080 grab costs tens of
// milliseconds, a reused one well under one. Without MIT-SHM (a remote
// display, or the extension absent) the pixels come in the GetImage reply.

#include "shell/platform/screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace kiru::platform {
namespace {

template <class T>
struct FreeReply {
  void operator()(T* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// How the server lays out pixels of the root window.
struct PixelLayout {
  int bits_per_pixel = 32;
  int scanline_pad = 32;
  bool lsb_first = true;
  std::uint32_t red = 0xFF0000, green = 0xFF00, blue = 0xFF;
  bool bgrx() const {
    return bits_per_pixel == 32 && lsb_first && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF;
  }
  std::size_t stride(std::uint32_t width) const {
    const std::size_t bits = static_cast<std::size_t>(width) * bits_per_pixel;
    return (bits + scanline_pad - 1) / scanline_pad * scanline_pad / 8;
  }
};

// One channel of a pixel value by its mask, scaled to 8 bits.
std::uint8_t channel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask);
  const std::uint32_t max = mask >> shift;
  return static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / max);
}

class Link {
 public:
  static Result<std::unique_ptr<Link>> open(const std::string& display) {
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (!conn || xcb_connection_has_error(conn)) {
      if (conn) xcb_disconnect(conn);
      return error("cannot open the display");
    }
    auto link = std::unique_ptr<Link>(new Link(conn));
    const xcb_setup_t* setup = xcb_get_setup(conn);
    auto roots = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) return error("the display has no such screen");
    link->screen_ = roots.data;
    link->layout_ = layout_of(setup, link->screen_);
    const auto* shm = xcb_get_extension_data(conn, &xcb_shm_id);
    link->shm_ = shm && shm->present;
    return link;
  }

  ~Link() {
    release_segment();
    xcb_disconnect(conn_);
  }

  bool broken() const { return xcb_connection_has_error(conn_) != 0; }

  Result<std::vector<CaptureDisplay>> list() {
    const auto* randr = xcb_get_extension_data(conn_, &xcb_randr_id);
    if (!randr || !randr->present) return error(fmt::format(fmt::runtime(kListFailed), "RandR is not available"));
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 6), nullptr));
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5))
      return error(fmt::format(fmt::runtime(kListFailed), "RandR 1.5 or later is needed"));
    xcb_generic_error_t* failure = nullptr;
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, screen_->root, 1), &failure));
    if (!monitors) {
      const int code = failure ? failure->error_code : 0;
      std::free(failure);
      return error(fmt::format(fmt::runtime(kListFailed), fmt::format("the monitor list was refused (X error {})", code)));
    }
    std::vector<CaptureDisplay> out;
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem && out.size() < kMaxCaptureDisplays;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      CaptureDisplay d;
      d.id = m->name;
      d.x = m->x;
      d.y = m->y;
      d.width = m->width;
      d.height = m->height;
      d.primary = m->primary != 0;
      out.push_back(std::move(d));
      names.push_back(xcb_get_atom_name(conn_, m->name));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(conn_, names[i], nullptr));
      if (name && xcb_get_atom_name_name_length(name.get()) > 0)
        out[i].name.assign(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
      else
        out[i].name = fmt::format("Unknown Monitor {}", out[i].id);
    }
    return out;
  }

  Result<void> grab(const CaptureDisplay& d, const std::function<Result<void>(const GrabbedPixels&)>& use) {
    if (d.width == 0 || d.height == 0 || d.width > 0x7FFF || d.height > 0x7FFF) return error(std::string(kCopyFailed));
    const std::size_t stride = layout_.stride(d.width);
    const std::size_t size = stride * d.height;
    const auto x = static_cast<std::int16_t>(d.x), y = static_cast<std::int16_t>(d.y);
    const auto w = static_cast<std::uint16_t>(d.width), h = static_cast<std::uint16_t>(d.height);

    if (shm_ && ensure_segment(size)) {
      Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
          conn_, xcb_shm_get_image(conn_, screen_->root, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
          nullptr));
      if (!reply || reply->size < size) return error(std::string(kCopyFailed));
      return hand_over(d, stride, {static_cast<const std::uint8_t*>(address_), size}, use);
    }
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, x, y, w, h, ~0u), nullptr));
    if (!reply) return error(std::string(kCopyFailed));
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    return hand_over(d, stride, {xcb_get_image_data(reply.get()), length}, use);
  }

  // Grabs on this link take the plain path from now on (tests of that path).
  void disable_shm() {
    release_segment();
    shm_ = false;
  }

 private:
  explicit Link(xcb_connection_t* conn) : conn_(conn) {}

  static PixelLayout layout_of(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    PixelLayout layout;
    layout.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == screen->root_depth) {
        layout.bits_per_pixel = f.data->bits_per_pixel;
        layout.scanline_pad = f.data->scanline_pad;
      }
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth))
      for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen->root_visual) {
          layout.red = v.data->red_mask;
          layout.green = v.data->green_mask;
          layout.blue = v.data->blue_mask;
        }
    return layout;
  }

  // A segment of at least `size` bytes attached to the server; false (and
  // MIT-SHM off for this link) when the server cannot attach it.
  bool ensure_segment(std::size_t size) {
    if (address_ && size <= segment_size_) return true;
    release_segment();
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(conn_);
    xcb_generic_error_t* failure = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, segment, id, 0));
    // Marked for removal now: it goes when both sides have let go of it.
    shmctl(id, IPC_RMID, nullptr);
    if (failure) {
      std::free(failure);
      shmdt(address);
      shm_ = false;  // a remote server cannot see our memory
      return false;
    }
    address_ = address;
    segment_ = segment;
    segment_size_ = size;
    return true;
  }

  void release_segment() {
    if (!address_) return;
    xcb_shm_detach(conn_, segment_);
    xcb_flush(conn_);
    shmdt(address_);
    address_ = nullptr;
    segment_size_ = 0;
  }

  // 32-bit B, G, R, X little-endian passes as is; other layouts are turned
  // into it by their masks.
  Result<void> hand_over(const CaptureDisplay& d, std::size_t stride, std::span<const std::uint8_t> bytes,
                         const std::function<Result<void>(const GrabbedPixels&)>& use) {
    if (layout_.bgrx()) return use(GrabbedPixels{d.width, d.height, stride, bytes});
    if (bytes.size() < stride * d.height) return error(std::string(kCopyFailed));
    converted_.resize(static_cast<std::size_t>(d.width) * d.height * 4);
    const int step = layout_.bits_per_pixel / 8;
    if (step < 1 || step > 4) return error(std::string(kCopyFailed));
    for (std::uint32_t row = 0; row < d.height; ++row) {
      const std::uint8_t* src = bytes.data() + row * stride;
      std::uint8_t* dst = converted_.data() + static_cast<std::size_t>(row) * d.width * 4;
      for (std::uint32_t col = 0; col < d.width; ++col, src += step, dst += 4) {
        std::uint32_t value = 0;
        for (int b = 0; b < step; ++b)
          value |= std::uint32_t{src[b]} << (8 * (layout_.lsb_first ? b : step - 1 - b));
        dst[0] = channel(value, layout_.blue);
        dst[1] = channel(value, layout_.green);
        dst[2] = channel(value, layout_.red);
        dst[3] = 255;
      }
    }
    return use(GrabbedPixels{d.width, d.height, static_cast<std::size_t>(d.width) * 4, converted_});
  }

  xcb_connection_t* conn_;
  const xcb_screen_t* screen_ = nullptr;
  PixelLayout layout_;
  bool shm_ = false;
  void* address_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  std::size_t segment_size_ = 0;
  std::vector<std::uint8_t> converted_;
};

class XcbScreenCapture final : public ScreenCapture {
 public:
  XcbScreenCapture(std::string display, bool shm) : display_(std::move(display)), shm_off_(!shm) {}

  Result<std::vector<CaptureDisplay>> list_displays() override {
    auto link = take();
    if (!link) return error(fmt::format(fmt::runtime(kListFailed), link.error()));
    auto listed = (*link)->list();
    give_back(std::move(*link));
    return listed;
  }

  Result<void> grab(const CaptureDisplay& display, const std::function<Result<void>(const GrabbedPixels&)>& use) override {
    auto link = take();
    if (!link) return error(std::string(kCopyFailed));
    auto grabbed = (*link)->grab(display, use);
    give_back(std::move(*link));
    return grabbed;
  }

 private:
  Result<std::unique_ptr<Link>> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto link = std::move(idle_.back());
        idle_.pop_back();
        return link;
      }
    }
    auto link = Link::open(display_);
    if (link && shm_off_) (*link)->disable_shm();
    return link;
  }

  void give_back(std::unique_ptr<Link> link) {
    if (link->broken()) return;  // the server went away: the next call reconnects
    std::lock_guard lock(mutex_);
    if (idle_.size() < kKeptLinks) idle_.push_back(std::move(link));
  }

  static constexpr std::size_t kKeptLinks = 4;
  const std::string display_;
  const bool shm_off_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Link>> idle_;
};

}  // namespace

std::shared_ptr<ScreenCapture> x11_screen_capture(std::string display_name, bool use_shm) {
  return std::make_shared<XcbScreenCapture>(std::move(display_name), use_shm);
}

}  // namespace kiru::platform
