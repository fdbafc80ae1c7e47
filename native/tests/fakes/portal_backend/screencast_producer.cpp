// The screen-cast stream of the test portal backend: a PipeWire video source
// (BGRx, buffers in memfds) fed with the compositor's output as grim reads it.
// Prints the node id on a line of its own once the node exists, then sends a
// fresh frame about every `interval` milliseconds until it is killed.
//
//   screencast_producer <width> <height> [interval_ms]

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// State shared by main's capture loop and the stream callbacks, which get it as their data
// pointer. Width and height are fixed before the loop thread starts and are read without a lock;
// frame changes later and needs the mutex, as main may swap it while on_process wants to copy.
struct Producer {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  int width = 0, height = 0;
  std::mutex mutex;
  std::vector<std::uint8_t> frame;  // BGRx, width * 4 per row
  bool announced = false;
};

// grim's PPM (P6, maxval 255) of the whole output into BGRx; false when it
// could not be read or has another size.
bool read_output(Producer& p, std::vector<std::uint8_t>& out) {
  FILE* pipe = popen("grim -t ppm -", "r");
  if (!pipe) return false;
  int w = 0, h = 0, max = 0;
  // The single fgetc consumes the one whitespace byte that ends the header. A trailing space in
  // the format would skip more, eating leading pixel bytes that happen to equal whitespace, such
  // as 10 or 32.
  bool ok = std::fscanf(pipe, "P6 %d %d %d", &w, &h, &max) == 3 && std::fgetc(pipe) != EOF && w == p.width &&
            h == p.height && max == 255;
  std::vector<std::uint8_t> rgb;
  if (ok) {
    rgb.resize(static_cast<std::size_t>(w) * h * 3);
    ok = std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size();
  }
  pclose(pipe);
  // Up to here out is untouched, so a failed read leaves the caller's picture whole.
  if (!ok) return false;
  out.resize(static_cast<std::size_t>(w) * h * 4);
  // RGB triples become BGRx quads: 10, 20, 30 turns into 30, 20, 10, 255.
  for (std::size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
    out[j] = rgb[i + 2];
    out[j + 1] = rgb[i + 1];
    out[j + 2] = rgb[i];
    out[j + 3] = 255;
  }
  return true;
}

void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto& p = *static_cast<Producer*>(data);
  if (state == PW_STREAM_STATE_ERROR) std::fprintf(stderr, "stream error: %s\n", error ? error : "?");
  // A stream can pause and resume many times; the flag keeps the id to one line.
  if (!p.announced && (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)) {
    p.announced = true;
    std::printf("%u\n", pw_stream_get_node_id(p.stream));
    // Output into a pipe is block buffered, so without the flush a reader waiting for the id would
    // not get it.
    std::fflush(stdout);
  }
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto& p = *static_cast<Producer*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const int stride = p.width * 4;
  const spa_pod* params[1];
  // Answers the agreed format with the buffer layout: four buffers by default, two to eight
  // allowed, each one block of whole rows. At 1920 x 1080 the stride is 7680 and the size 8294400
  // bytes.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * p.height),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  pw_stream_update_params(p.stream, params, 1);
}

void on_process(void* data) {
  auto& p = *static_cast<Producer*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(p.stream);
  // With no free buffer in the pool, this cycle sends nothing.
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  const std::size_t stride = static_cast<std::size_t>(p.width) * 4;
  const std::size_t size = stride * p.height;
  if (d.data && d.maxsize >= size) {
    std::lock_guard lock(p.mutex);
    if (p.frame.size() == size) std::memcpy(d.data, p.frame.data(), size);
    d.chunk->offset = 0;
    d.chunk->size = static_cast<uint32_t>(size);
    d.chunk->stride = static_cast<int32_t>(stride);
  }
  // The buffer goes back even when nothing was copied, since one kept here would be lost to the
  // pool.
  pw_stream_queue_buffer(p.stream, b);
}

const pw_stream_events kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = on_state;
  e.param_changed = on_param_changed;
  e.process = on_process;
  return e;
}();

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s width height [interval_ms]\n", argv[0]);
    return 2;
  }
  Producer p;
  p.width = std::atoi(argv[1]);
  p.height = std::atoi(argv[2]);
  const int interval = argc > 3 ? std::atoi(argv[3]) : 200;
  // atoi gives 0 for text that is no number, so this check catches that too.
  if (p.width <= 0 || p.height <= 0 || interval <= 0) return 2;
  p.frame.assign(static_cast<std::size_t>(p.width) * p.height * 4, 0);
  read_output(p, p.frame);

  pw_init(&argc, &argv);
  p.loop = pw_thread_loop_new("producer", nullptr);
  pw_thread_loop_lock(p.loop);
  p.stream = pw_stream_new_simple(
      pw_thread_loop_get_loop(p.loop), "kiru-test-screen",
      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source",
                        PW_KEY_MEDIA_ROLE, "Screen", nullptr),
      &kEvents, &p);
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height));
  // A rate of 0/1 declares a variable frame rate; the maximum bounds it at 30 per second.
  spa_fraction rate = SPA_FRACTION(0, 1);
  spa_fraction max_rate = SPA_FRACTION(30, 1);
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&max_rate, &rate, &max_rate)));
  // As the driver, the stream starts its own cycles, which is why the loop below triggers each
  // one. Mapped buffers give on_process its d.data pointer.
  if (pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
                        1) < 0) {
    std::fprintf(stderr, "cannot connect the stream\n");
    return 1;
  }
  pw_thread_loop_unlock(p.loop);
  pw_thread_loop_start(p.loop);

  std::vector<std::uint8_t> next;
  for (;;) {
    // The capture runs outside the lock, so on_process waits for no more than a swap. After a
    // failure the previous frame is sent again.
    if (read_output(p, next)) {
      std::lock_guard lock(p.mutex);
      p.frame.swap(next);
    }
    pw_thread_loop_lock(p.loop);
    pw_stream_trigger_process(p.stream);
    pw_thread_loop_unlock(p.loop);
    // The pause comes on top of the capture time, so frames are further apart than interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(interval));
  }
}
