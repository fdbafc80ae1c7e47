#pragma once
// The shell's image area: pictures a page makes from pixels, from the bytes
// of a PNG or JPEG file, or from such a file on disk, kept as resources of
// the window that made them until it closes one, loads another document or
// goes. A page sees only its own window's resources. Bounded everywhere: a
// window holds at most kMaxImagesPerWindow pictures of kMaxWindowImageBytes
// in all, a file is read only when it is a regular file of at most
// kMaxImageFileBytes, and decoding keeps the decoder's own limits.
// Toolkit-free; the decoder is handed in (the formats library decodes).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/invocation.h"
#include "core/json.h"
#include "core/result.h"

namespace kiru::shell {

inline constexpr std::size_t kMaxImagesPerWindow = 64;
inline constexpr std::size_t kMaxWindowImageBytes = 256u * 1024 * 1024;
inline constexpr std::size_t kMaxImageFileBytes = 32u * 1024 * 1024;

// Texts of the area's refusals.
inline constexpr std::string_view kNoSuchImage = "no image with resource id {}";  // {}: the id
inline constexpr std::string_view kImageSizeMismatch = "{} RGBA bytes do not make a {}x{} image";
inline constexpr std::string_view kImageEmpty = "an image needs a width and a height";
inline constexpr std::string_view kTooManyImages = "this window holds too many images: close some first";
inline constexpr std::string_view kImagePathNotAbsolute = "the image path must be absolute";
inline constexpr std::string_view kImageNotAFile = "{} is not a readable file";  // {}: the path
inline constexpr std::string_view kImageFileTooLarge = "{} is larger than {} bytes";  // path, limit
inline constexpr std::string_view kNoImageDecoder = "this shell cannot decode image files";
// The key, the inner text.
inline constexpr std::string_view kInvalidBytes = "invalid args `{}` for command `{}`: expected a list of bytes (0 to 255)";

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4, rows top first
};

// PNG or JPEG bytes to a picture, or the reason they are none.
using ImageDecoder = std::function<Result<Picture>(std::span<const std::uint8_t>)>;

// Resource ids are never reused while the app runs. Safe from any thread.
class ImageResources {
 public:
  Result<std::uint32_t> add(std::string_view owner, Picture picture);
  std::shared_ptr<const Picture> get(std::string_view owner, std::uint32_t rid) const;
  bool close(std::string_view owner, std::uint32_t rid);
  // A window's document went or the window closed.
  void drop_owner(std::string_view owner);
  std::size_t count(std::string_view owner) const;

 private:
  struct Owned {
    std::map<std::uint32_t, std::shared_ptr<const Picture>> pictures;
    std::size_t bytes = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Owned, std::less<>> owners_;
  std::uint32_t next_ = 1;
};

// Whether the operation reads or decodes a file (and so belongs on the
// blocking pool rather than the main thread).
bool image_operation_blocks(std::string_view operation);

// One operation of the image area ("new", "from_bytes", "from_path", "rgba",
// "size") or of the resources area ("close") for the window `owner`; the
// answer already written as JSON. Nothing when neither area has it.
std::optional<Result<commands::AnswerText>> image_operation(std::string_view command, std::string_view operation,
                                                            const Json& args, std::string_view owner,
                                                            ImageResources& resources, const ImageDecoder& decoder);

}  // namespace kiru::shell
