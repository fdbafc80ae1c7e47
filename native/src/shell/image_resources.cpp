/*
 * Carries out a page's image operations against a per-window store of RGBA pictures.
 * image_operation reads the arguments, gets pixels either straight from the page or through the
 * decoder, and both ways end in added(), which stores the picture and answers its id. Later calls
 * look that id up under the same owner. ImageResources guards its maps with one mutex, and
 * pictures are immutable once stored, so their pixels are read outside the lock. Failures travel
 * as Result errors up to the answer.
 */
#include "shell/image_resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/commands/arguments.h"

namespace kiru::shell {
namespace {

template <class W>
Result<commands::arg_value_t<W>> arg(std::string_view command, std::string_view key, const Json& args) {
  return commands::read_argument<W>(command, key, commands::Payload::json(args));
}

// A missing key, a value that is no list and a bad element all get the same refusal; an empty list
// is accepted and gives no bytes.
Result<std::vector<std::uint8_t>> bytes_arg(std::string_view command, std::string_view key, const Json& args) {
  auto it = args.find(key);
  const auto invalid = [&] { return error(fmt::format(fmt::runtime(kInvalidBytes), key, command)); };
  if (it == args.end() || !it->is_array()) return invalid();
  std::vector<std::uint8_t> out;
  out.reserve(it->size());
  for (const auto& value : *it) {
    if (!value.is_number_integer()) return invalid();
    // Read wide and range-checked before narrowing: cast straight to a byte, 256 would become 0
    // and -1 would become 255.
    const auto byte = value.get<std::int64_t>();
    if (byte < 0 || byte > 255) return invalid();
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return out;
}

// A JSON list of the bytes, written straight to text: a picture's pixels as
// a document of numbers would cost many times their size.
commands::AnswerText bytes_text(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // An upper bound: three digits and a comma for each byte, plus the two brackets, so the text
  // does not grow while it is filled.
  text.reserve(bytes.size() * 4 + 2);
  text += '[';
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ',';
    unsigned v = bytes[i];
    int n = 0;
    // Digits come out lowest first and are then appended backwards: 205 is stored as 5, 0, 2 and
    // written as 205. The body runs at least once, so a zero byte still yields one digit.
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) text += digits[--n];
  }
  text += ']';
  return {std::move(text)};
}

Result<commands::AnswerText> json_text(const Json& value) { return commands::AnswerText{commands::answer_text(value)}; }

// Reads a regular file of bounded size. O_NONBLOCK: opening a FIFO or a
// device never waits for a writer; anything but a regular file is refused
// before a byte is read.
Result<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return error(fmt::format(fmt::runtime(kImageNotAFile), path));
  // Closes the descriptor on each return below, errors included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info{};
  // Checked on the open descriptor rather than the path, so the file examined is the one read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return error(fmt::format(fmt::runtime(kImageNotAFile), path));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxImageFileBytes)
    return error(fmt::format(fmt::runtime(kImageFileTooLarge), path, kMaxImageFileBytes));
  // The buffer is fixed at the size just checked, so a file that grows during the read cannot pass
  // the limit; the extra bytes are left out.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    // A read may return less than asked, so the loop continues from what it has until the buffer
    // is full or the file ends.
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return error(fmt::format(fmt::runtime(kImageNotAFile), path));
    if (got == 0) break;  // shrank meanwhile
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// Last step of each operation that makes a picture: passes on a failed one's error, otherwise
// stores it and answers the new id as a JSON number.
Result<commands::AnswerText> added(ImageResources& resources, std::string_view owner, Result<Picture> picture) {
  if (!picture) return error(picture.error());
  auto rid = resources.add(owner, std::move(*picture));
  if (!rid) return error(rid.error());
  return json_text(Json(*rid));
}

// Takes the bytes as a Result so that callers can hand over an argument or file read unchecked;
// its error is reported ahead of a missing decoder.
Result<commands::AnswerText> decoded(ImageResources& resources, std::string_view owner, const ImageDecoder& decoder,
                                     Result<std::vector<std::uint8_t>> bytes) {
  if (!bytes) return error(bytes.error());
  if (!decoder) return error(std::string(kNoImageDecoder));
  return added(resources, owner, decoder(*bytes));
}

}  // namespace

Result<std::uint32_t> ImageResources::add(std::string_view owner, Picture picture) {
  // Wrapped before the lock is taken, which keeps this allocation out of the locked section.
  auto shared = std::make_shared<const Picture>(std::move(picture));
  std::lock_guard lock(mutex_);
  auto it = owners_.find(owner);
  // The map is searched by view, and an owning key string is built only for a window that has no
  // entry yet.
  if (it == owners_.end()) it = owners_.emplace(std::string(owner), Owned{}).first;
  Owned& own = it->second;
  const std::size_t size = shared->rgba.size();
  // The room left is compared instead of a sum, which cannot wrap because own.bytes stays within
  // the limit. With 200 MiB held, 56 MiB remain, so a 60 MiB picture is refused and a 56 MiB one
  // still fits.
  if (own.pictures.size() >= kMaxImagesPerWindow || size > kMaxWindowImageBytes - own.bytes)
    return error(std::string(kTooManyImages));
  const std::uint32_t rid = next_++;
  own.pictures.emplace(rid, std::move(shared));
  own.bytes += size;
  return rid;
}

// The caller shares ownership: a picture closed or dropped by another thread stays alive until the
// returned pointer is released.
std::shared_ptr<const Picture> ImageResources::get(std::string_view owner, std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = owners_.find(owner);
  if (it == owners_.end()) return nullptr;
  auto found = it->second.pictures.find(rid);
  return found == it->second.pictures.end() ? nullptr : found->second;
}

bool ImageResources::close(std::string_view owner, std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto it = owners_.find(owner);
  if (it == owners_.end()) return false;
  auto found = it->second.pictures.find(rid);
  if (found == it->second.pictures.end()) return false;
  // The size must be taken off before the erase, which may free the picture. It mirrors the
  // addition in add(); without it closed pictures would still use up the window's allowance.
  it->second.bytes -= found->second->rgba.size();
  it->second.pictures.erase(found);
  if (it->second.pictures.empty()) owners_.erase(it);
  return true;
}

void ImageResources::drop_owner(std::string_view owner) {
  std::lock_guard lock(mutex_);
  // Erased through the iterator because find accepts a view, while erasing by key would need a
  // std::string.
  if (auto it = owners_.find(owner); it != owners_.end()) owners_.erase(it);
}

std::size_t ImageResources::count(std::string_view owner) const {
  std::lock_guard lock(mutex_);
  auto it = owners_.find(owner);
  return it == owners_.end() ? 0 : it->second.pictures.size();
}

// Must stay in step with image_operation: these are the two operations that go through decoded().
bool image_operation_blocks(std::string_view op) { return op == "from_bytes" || op == "from_path"; }

std::optional<Result<commands::AnswerText>> image_operation(std::string_view command, std::string_view op,
                                                            const Json& args, std::string_view owner,
                                                            ImageResources& resources, const ImageDecoder& decoder) {
  using Answer = Result<commands::AnswerText>;
  if (op == "new") {
    auto width = arg<std::uint32_t>(command, "width", args);
    if (!width) return Answer(error(width.error()));
    auto height = arg<std::uint32_t>(command, "height", args);
    if (!height) return Answer(error(height.error()));
    auto rgba = bytes_arg(command, "rgba", args);
    if (!rgba) return Answer(error(rgba.error()));
    // Checked before the size, since a zero side with an empty list would satisfy the product
    // below.
    if (*width == 0 || *height == 0) return Answer(error(std::string(kImageEmpty)));
    // Four bytes a pixel: a 2x3 picture needs exactly 24.
    if (static_cast<std::uint64_t>(*width) * *height * 4 != rgba->size())
      return Answer(error(fmt::format(fmt::runtime(kImageSizeMismatch), rgba->size(), *width, *height)));
    return added(resources, owner, Picture{*width, *height, std::move(*rgba)});
  }
  if (op == "from_bytes") return decoded(resources, owner, decoder, bytes_arg(command, "bytes", args));
  if (op == "from_path") {
    auto path = arg<std::string>(command, "path", args);
    if (!path) return Answer(error(path.error()));
    // An embedded NUL is refused because open() takes a C string and would stop there, opening a
    // shorter path than the one given.
    if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
      return Answer(error(std::string(kImagePathNotAbsolute)));
    return decoded(resources, owner, decoder, read_image_file(*path));
  }
  if (op == "rgba" || op == "size" || op == "close") {
    auto rid = arg<std::uint32_t>(command, "rid", args);
    if (!rid) return Answer(error(rid.error()));
    // An id that belongs to another window gets this same answer, as lookups go by owner first.
    const auto missing = [&] { return Answer(error(fmt::format(fmt::runtime(kNoSuchImage), *rid))); };
    if (op == "close") return resources.close(owner, *rid) ? json_text(nullptr) : missing();
    auto picture = resources.get(owner, *rid);
    if (!picture) return missing();
    if (op == "size") return json_text(Json{{"width", picture->width}, {"height", picture->height}});
    return Answer(bytes_text(picture->rgba));
  }
  // No value means the operation is unknown here, unlike an error, which is the answer to a known
  // one.
  return std::nullopt;
}

}  // namespace kiru::shell
