// Screen images of a Wayland session: the ScreenCast portal's monitor
// streams, read through PipeWire on the restricted connection the portal
// hands out. Each stream holds its newest frame's buffer; a grab copies it out.
//
// One cast (portal session + PipeWire connection + streams) is open at a
// time, from the first grab until `idle_close` passes without one; it is
// opened under a lock so concurrent grabs wait for one consent dialog, not
// several.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "core/logging/log.h"
#include "shell/platform/linux/portal_session.h"
#include "shell/platform/screen_capture.h"
#include "shell/platform/screen_frames.h"
#include "shell/platform/session.h"

namespace kiru::platform {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t kMonitorSource = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::string_view kNotAllowed = "the desktop did not allow screen recording";

// Builds the options dictionary for a portal request; `more` adds its entries before the builder
// is closed. The result is a floating reference, which the "@a{sv}" in the callers' g_variant_new
// takes over, so nobody unrefs it here.
GVariant* options_with_token(const std::string& token, const std::function<void(GVariantBuilder&)>& more = {}) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (more) more(options);
  return g_variant_builder_end(&options);
}

// One monitor stream and its newest frame. The frame stays in its PipeWire
// buffer, held back from the stream until a newer one arrives: frames are
// copied only when a grab asks, never at the stream's own rate.
struct Stream {
  std::uint32_t node = 0;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;  // as the portal reports the monitor
  // Tells a stream reported at 0,0 from one whose position the portal left out; stream_for matches
  // by place only when this is set.
  bool positioned = false;

  pw_stream* stream = nullptr;
  spa_hook listener{};

  std::mutex mutex;  // the format, the held buffer and the count
  std::condition_variable arrived;
  spa_video_info_raw format{};
  pw_buffer* held = nullptr;
  // Counts usable frames and is not reset, so only grabs before the first frame wait. On a still
  // screen that sends nothing new, later grabs copy the held frame at once.
  std::uint64_t frames = 0;

  // The held frame as BGRx rows into `out`; false when there is none usable.
  bool copy_held(std::vector<std::uint8_t>& out, std::uint32_t& w, std::uint32_t& h) const {
    // The caller holds `mutex`, or on_process could give the buffer back to the stream during the
    // copy.
    if (!held || held->buffer->n_datas == 0) return false;
    const spa_data& d = held->buffer->datas[0];
    const bool bgr = format.format == SPA_VIDEO_FORMAT_BGRx || format.format == SPA_VIDEO_FORMAT_BGRA;
    const bool rgb = format.format == SPA_VIDEO_FORMAT_RGBx || format.format == SPA_VIDEO_FORMAT_RGBA;
    // The offset is checked against maxsize first because the subtraction below is unsigned and
    // would wrap. Until a format has been negotiated neither `bgr` nor `rgb` holds, so the frame
    // counts as unusable.
    if (!d.data || !d.chunk || !(bgr || rgb) || d.chunk->offset > d.maxsize) return false;
    w = format.size.width;
    h = format.size.height;
    const std::size_t offset = d.chunk->offset;
    // The chunk's size comes from the peer and is cut to what is mapped: with maxsize 8192, offset
    // 4096 and a claimed size of 8192, 4096 bytes remain.
    const std::size_t size = std::min<std::size_t>(d.chunk->size, d.maxsize - offset);
    // A chunk that gives no stride is read as tightly packed rows: 1920 pixels make 7680 bytes.
    const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : std::size_t{w} * 4;
    std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(d.data) + offset, size);
    return copy_frame_bgrx(bytes, stride, w, h, bgr ? PixelOrder::BGRx : PixelOrder::RGBx, out);
  }
};

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto& s = *static_cast<Stream*>(data);
  // A null param means the format was cleared; the last one is kept.
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  {
    std::lock_guard lock(s.mutex);
    s.format = info;
  }
  std::uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const spa_pod* params[1];
  // Asks for buffers in memory the CPU can read, either a mappable memfd or a plain pointer,
  // because copy_held reads the pixels through `data`.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  pw_stream_update_params(s.stream, params, 1);
}

// On the PipeWire thread: the newest buffer is held, the one it replaces
// (and any older queued one) goes back to the stream.
void on_process(void* data) {
  auto& s = *static_cast<Stream*>(data);
  pw_buffer* newest = nullptr;
  // Drains the queue so that a slow consumer doesn't fall behind: with A, B and C queued, A and B
  // go straight back and C is kept.
  while (pw_buffer* b = pw_stream_dequeue_buffer(s.stream)) {
    if (newest) pw_stream_queue_buffer(s.stream, newest);
    newest = b;
  }
  if (!newest) return;
  // A buffer from the peer may come with no data plane at all.
  const spa_data* d = newest->buffer->n_datas > 0 ? &newest->buffer->datas[0] : nullptr;
  const bool usable = d && d->data && d->chunk && !(d->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && d->chunk->size > 0;
  // Exactly one buffer is given back for the one kept. An unusable frame returns itself and leaves
  // the older held one in place; a usable one returns its predecessor, which is null for the first
  // frame.
  pw_buffer* back = newest;
  if (usable) {
    std::lock_guard lock(s.mutex);
    back = s.held;
    s.held = newest;
    ++s.frames;
    s.arrived.notify_all();
  }
  if (back) pw_stream_queue_buffer(s.stream, back);
}

// Has static storage because each stream's listener keeps a pointer to this table for as long as
// the stream lives.
const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.param_changed = on_param_changed;
  e.process = on_process;
  return e;
}();

// An open portal session with its PipeWire connection and streams.
class Cast {
 public:
  // Runs the portal's steps in their required order: CreateSession, SelectSources, Start,
  // OpenPipeWireRemote. `refused` becomes true only when SelectSources or Start is answered with a
  // non-zero response; timeouts and other failures leave it false, so the caller can tell a denial
  // from a breakdown. On an early return the half-built Cast is destroyed and cleans up what it
  // has so far.
  static Result<std::unique_ptr<Cast>> open(const std::shared_ptr<portal::Bus>& bus, const PortalCaptureOptions& options,
                                            bool& refused) {
    refused = false;
    auto cast = std::unique_ptr<Cast>(new Cast(bus));
    RestoreTokenStore tokens(options.restore_token_file);
    const bool keep = !options.restore_token_file.empty();

    // Two separate tokens are needed: handle_token names this one request, session_handle_token
    // the session that outlives it.
    auto created = bus->request(kInterface, "CreateSession", [&](const std::string& token) {
      return g_variant_new("(@a{sv})", options_with_token(token, [&](GVariantBuilder& o) {
        g_variant_builder_add(&o, "{sv}", "session_handle_token", g_variant_new_string(bus->token().c_str()));
      }));
    }, options.consent_wait);
    if (!created) return error(created.error());
    const gchar* session = nullptr;
    // The response is tested first, so the results are looked into only when the request was
    // granted. "&s" borrows the string from them.
    if (created->response != 0 || !g_variant_lookup(created->results.get(), "session_handle", "&s", &session))
      return error(fmt::format("the desktop refused a screen-cast session (portal response {})", created->response));
    // Copied before anything else can fail, since the destructor closes the session only when this
    // is set.
    cast->session_ = session;

    const auto stored = keep ? tokens.load() : std::nullopt;
    auto selected = bus->request(kInterface, "SelectSources", [&](const std::string& token) {
      return g_variant_new("(o@a{sv})", cast->session_.c_str(), options_with_token(token, [&](GVariantBuilder& o) {
        g_variant_builder_add(&o, "{sv}", "types", g_variant_new_uint32(kMonitorSource));
        g_variant_builder_add(&o, "{sv}", "multiple", g_variant_new_boolean(TRUE));
        if (keep) g_variant_builder_add(&o, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        if (stored) g_variant_builder_add(&o, "{sv}", "restore_token", g_variant_new_string(stored->c_str()));
      }));
    }, options.consent_wait);
    if (!selected) return error(selected.error());
    if (selected->response != 0) {
      refused = true;
      return error(std::string(kNotAllowed));
    }

    auto started = bus->request(kInterface, "Start", [&](const std::string& token) {
      return g_variant_new("(os@a{sv})", cast->session_.c_str(), "", options_with_token(token));
    }, options.consent_wait);
    if (!started) return error(started.error());
    if (started->response != 0) {
      refused = true;
      // Without this the next start would offer the same token again, and the constructor of
      // PortalCapture would report consent as granted because of it.
      if (keep) tokens.clear();  // a token that ends in a refusal restores nothing
      return error(std::string(kNotAllowed));
    }
    // The portal may hand out a new token with each Start, and it replaces the stored one. Failing
    // to save it costs only another dialog next time, so the cast goes on.
    if (const gchar* next = nullptr; keep && g_variant_lookup(started->results.get(), "restore_token", "&s", &next) && next)
      if (auto saved = tokens.save(next); !saved) kiru::log::target()->warn("screen cast: {}", saved.error());

    GVariantIter* streams = nullptr;
    if (!g_variant_lookup(started->results.get(), "streams", "a(ua{sv})", &streams))
      return error(std::string("the desktop gave no screen stream"));
    std::uint32_t node = 0;
    GVariant* props = nullptr;
    while (g_variant_iter_next(streams, "(u@a{sv})", &node, &props)) {
      auto s = std::make_unique<Stream>();
      s->node = node;
      std::int32_t a = 0, b = 0;
      if (g_variant_lookup(props, "position", "(ii)", &a, &b)) {
        s->x = a;
        s->y = b;
        s->positioned = true;
      }
      // Only positive sizes are taken, which keeps the casts to unsigned valid; otherwise width
      // and height stay 0 and the stream can match by corner alone.
      if (g_variant_lookup(props, "size", "(ii)", &a, &b) && a > 0 && b > 0) {
        s->width = static_cast<std::uint32_t>(a);
        s->height = static_cast<std::uint32_t>(b);
      }
      // "@a{sv}" gave us a reference of our own for this entry, so it is dropped in every round,
      // also when the stream is over the limit.
      g_variant_unref(props);
      if (cast->streams_.size() < kMaxCaptureDisplays) cast->streams_.push_back(std::move(s));
    }
    g_variant_iter_free(streams);
    if (cast->streams_.empty()) return error(std::string("the desktop gave no screen stream"));

    GUnixFDList* fds = nullptr;
    // Shows no dialog and has no Request, hence a plain call with the shorter frame wait instead
    // of consent_wait.
    auto remote = bus->call(kInterface, "OpenPipeWireRemote",
                            g_variant_new("(o@a{sv})", cast->session_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                            options.first_frame_wait, &fds);
    if (!remote) {
      if (fds) g_object_unref(fds);
      return error(fmt::format("no PipeWire connection for the screen cast: {}", remote.error()));
    }
    gint32 index = -1;
    g_variant_get(remote->get(), "(h)", &index);
    // The reply carries only an index into the descriptor list. g_unix_fd_list_get returns a
    // duplicate, so the list can be freed right after and `fd` is ours until connect() takes it.
    const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return error(std::string("no PipeWire connection for the screen cast"));
    if (auto connected = cast->connect(fd); !connected) return error(connected.error());
    return cast;
  }

  ~Cast() {
    if (loop_) {
      // Holding the loop lock keeps on_process from running while the streams are taken apart. The
      // order here is loop lock, then stream mutex, the same as in on_process, which PipeWire
      // calls with the loop locked.
      pw_thread_loop_lock(loop_);
      for (auto& s : streams_) {
        if (!s->stream) continue;
        {
          std::lock_guard lock(s->mutex);
          // A held buffer belongs to its stream and has to go back before the stream is destroyed.
          if (s->held) pw_stream_queue_buffer(s->stream, s->held);
          s->held = nullptr;
        }
        pw_stream_destroy(s->stream);
      }
      if (core_) pw_core_disconnect(core_);
      pw_thread_loop_unlock(loop_);
      // Stopping joins the loop's thread, which needs the lock to finish, so it comes after the
      // unlock. The context goes only once that thread is gone, and the loop it was built on goes
      // last.
      pw_thread_loop_stop(loop_);
      if (context_) pw_context_destroy(context_);
      pw_thread_loop_destroy(loop_);
    }
    if (!session_.empty()) {
      g_dbus_connection_call(bus_->connection(), portal::kBusName, session_.c_str(), "org.freedesktop.portal.Session",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      // Nobody waits for the reply to Close; the flush makes sure the message has at least left
      // before the connection may go.
      g_dbus_connection_flush_sync(bus_->connection(), nullptr, nullptr);
    }
  }

  // The stream at the display's place: same rectangle, else same corner,
  // else the only one.
  Stream* stream_for(const CaptureDisplay& d) {
    // The exact match comes first. A display of 2560 x 1440 at 0,0 whose stream reports 1280 x 720
    // at 0,0, as scaling can cause, fails here and is found by its corner in the second pass. With
    // several streams and no match the result is null and the grab fails.
    for (auto& s : streams_)
      if (s->positioned && s->x == d.x && s->y == d.y && s->width == d.width && s->height == d.height) return s.get();
    for (auto& s : streams_)
      if (s->positioned && s->x == d.x && s->y == d.y) return s.get();
    return streams_.size() == 1 ? streams_.front().get() : nullptr;
  }

 private:
  explicit Cast(std::shared_ptr<portal::Bus> bus) : bus_(std::move(bus)) {}

  // Owns `fd` from the start: the paths that fail before pw_context_connect_fd close it
  // themselves, later ones must not. Whatever was created stays in the members for the destructor.
  Result<void> connect(int fd) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    loop_ = pw_thread_loop_new("screencast", nullptr);
    if (!loop_) {
      ::close(fd);
      return error(std::string("cannot start the PipeWire loop"));
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_ || pw_thread_loop_start(loop_) < 0) {
      ::close(fd);
      return error(std::string("cannot start the PipeWire loop"));
    }
    // The loop's thread is already running, so from here on PipeWire objects may be touched only
    // under its lock.
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // takes the descriptor
    if (!core_) {
      pw_thread_loop_unlock(loop_);
      return error(std::string("cannot reach PipeWire through the portal"));
    }
    for (auto& s : streams_) {
      s->stream = pw_stream_new(core_, "kiru-screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
      // A stream that could not be made is skipped so the others still work; a grab from it runs
      // into the frame wait and fails.
      if (!s->stream) continue;
      // Added before the stream connects, so that the first format and frame events aren't missed.
      // The Stream's address is handed over as callback data and must not change.
      pw_stream_add_listener(s->stream, &s->listener, &kStreamEvents, s.get());
      std::uint8_t buffer[1024];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
      spa_rectangle def = SPA_RECTANGLE(1920, 1080), min = SPA_RECTANGLE(1, 1), max = SPA_RECTANGLE(16384, 16384);
      spa_fraction rate = SPA_FRACTION(30, 1), min_rate = SPA_FRACTION(0, 1), max_rate = SPA_FRACTION(1000, 1);
      const spa_pod* params[1];
      // The formats offered are the four copy_held can read, so a new one has to be added in both
      // places. The count of 5 includes the default, which is why BGRx appears twice. The minimum
      // rate of 0 admits sources that send frames only when something changes.
      params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
          SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
          SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                 SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
          SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max), SPA_FORMAT_VIDEO_framerate,
          SPA_POD_CHOICE_RANGE_Fraction(&rate, &min_rate, &max_rate)));
      // MAP_BUFFERS has PipeWire map memfd buffers, which gives copy_held a usable `data` pointer.
      pw_stream_connect(s->stream, PW_DIRECTION_INPUT, s->node,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    }
    pw_thread_loop_unlock(loop_);
    return {};
  }

  std::shared_ptr<portal::Bus> bus_;
  std::string session_;
  // Held by pointer: the listeners keep each Stream's address, and its mutex can't be moved.
  std::vector<std::unique_ptr<Stream>> streams_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
};

class PortalCapture final : public PortalScreenCapture, public std::enable_shared_from_this<PortalCapture> {
 public:
  PortalCapture(std::shared_ptr<portal::Bus> bus, std::shared_ptr<ScreenCapture> lister, PortalCaptureOptions options)
      : bus_(std::move(bus)), lister_(std::move(lister)), options_(std::move(options)) {
    if (!options_.restore_token_file.empty() && RestoreTokenStore(options_.restore_token_file).load())
      consent_ = CaptureConsent::Granted;  // a stored token restores without asking
  }

  Result<std::vector<CaptureDisplay>> list_displays() override { return lister_->list_displays(); }

  Result<void> grab(const CaptureDisplay& display, const std::function<Result<void>(const GrabbedPixels&)>& use) override {
    // This shared reference keeps the cast, and with it the raw Stream pointer below, alive
    // through `use`, even if the idle check drops the cast meanwhile.
    auto cast = open_cast();
    if (!cast) return error(std::string(kCopyFailed));
    Stream* stream = (*cast)->stream_for(display);
    if (!stream) return error(std::string(kCopyFailed));
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;
    {
      std::unique_lock lock(stream->mutex);
      if (!stream->arrived.wait_for(lock, options_.first_frame_wait, [&] { return stream->frames > 0; }))
        return error(std::string(kCopyFailed));
      // Copied out of the held buffer, which goes back to the stream once a
      // newer frame comes; the image is encoded from the copy.
      if (!stream->copy_held(pixels, width, height)) return error(std::string(kCopyFailed));
    }
    // Called after the stream's mutex is released, so slow encoding doesn't hold up on_process.
    // The size is the frame's own and may differ from the display's.
    return use(GrabbedPixels{width, height, static_cast<std::size_t>(width) * 4, pixels});
  }

  CaptureConsent consent() const override { return consent_.load(); }

  // Opens a real cast, with the dialog if one is needed, and leaves it open for the grabs that
  // follow.
  bool request_consent() override { return open_cast().ok(); }

 private:
  // Returns the open cast or opens one with `mutex_` held throughout, so a second caller waits for
  // the first one's dialog and then shares its result. A failed attempt isn't remembered: the next
  // call tries again.
  Result<std::shared_ptr<Cast>> open_cast() {
    std::lock_guard lock(mutex_);
    last_use_ = std::chrono::steady_clock::now();
    if (cast_) return cast_;
    bool refused = false;
    auto opened = Cast::open(bus_, options_, refused);
    if (!opened) {
      // Only a refusal changes the consent; after a timeout or a PipeWire failure it stays as it
      // was.
      if (refused) consent_ = CaptureConsent::Denied;
      kiru::log::target("app_lib::capture")->warn("[capture] screen cast not opened: {}", opened.error());
      return error(opened.error());
    }
    consent_ = CaptureConsent::Granted;
    cast_ = std::shared_ptr<Cast>(std::move(*opened));
    schedule_idle_check();
    return cast_;
  }

  // Closes the cast once no grab came for idle_close; checked on the portal
  // thread, so nothing waits for it.
  void schedule_idle_check() {
    // Captures a weak pointer so that a pending check doesn't keep this object alive. Each check
    // waits a full idle_close: with 60 s and a last use at 50 s, the check at 60 s sees 10 s and
    // reschedules, and the one at 120 s sees 70 s and closes.
    bus_->after(options_.idle_close, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      // Declared outside the locked block so that the Cast's destructor, which stops a thread and
      // flushes the bus, runs after `mutex_` is released.
      std::shared_ptr<Cast> closing;
      {
        std::lock_guard lock(self->mutex_);
        if (!self->cast_) return;
        if (std::chrono::steady_clock::now() - self->last_use_ < self->options_.idle_close) {
          self->schedule_idle_check();
          return;
        }
        closing = std::move(self->cast_);
      }
      // A grab still holding it finishes first; the last holder closes it.
    });
  }

  std::shared_ptr<portal::Bus> bus_;
  std::shared_ptr<ScreenCapture> lister_;
  const PortalCaptureOptions options_;
  std::mutex mutex_;
  std::shared_ptr<Cast> cast_;
  std::chrono::steady_clock::time_point last_use_{};
  // Atomic rather than under `mutex_`, so consent() answers at once while open_cast sits in a
  // dialog.
  std::atomic<CaptureConsent> consent_{CaptureConsent::NotDetermined};
};

}  // namespace

Result<std::shared_ptr<PortalScreenCapture>> portal_screen_capture(std::shared_ptr<ScreenCapture> lister,
                                                                   PortalCaptureOptions options) {
  if (current_session_kind() != SessionKind::Wayland) return error(std::string("this is no Wayland session"));
  auto bus = portal::Bus::open();
  if (!bus) return error(bus.error());
  // The version number itself isn't used; reading it shows that the portal is there and offers the
  // interface, before a grab depends on it.
  if (auto version = (*bus)->version(kInterface, options.first_frame_wait); !version)
    return error(fmt::format("the desktop portal offers no ScreenCast ({})", version.error()));
  // Must be owned by a shared_ptr, because schedule_idle_check relies on weak_from_this.
  return std::shared_ptr<PortalScreenCapture>(
      std::make_shared<PortalCapture>(std::move(*bus), std::move(lister), std::move(options)));
}

}  // namespace kiru::platform
