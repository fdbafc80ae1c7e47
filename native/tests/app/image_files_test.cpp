// The shell's image and resources areas with the app's real decoder: pictures
// from pixels, from PNG and JPEG bytes and files, kept per window, and the
// files and inputs they refuse without reading or waiting.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/image_files.h"
#include "formats/image/jpeg_encode.h"
#include "formats/image/png_encode.h"
#include "shell/image_resources.h"
#include "support/temp_files.h"

namespace kiru {
namespace {

using shell::ImageResources;
using testing::TempDir;

// Plays the shell for one test: the images live in resources and the app's own decoder reads the
// bytes. A new Area starts with no images, so counts such as resources.count("main") depend on
// nothing done by another test.
struct Area {
  ImageResources resources;
  shell::ImageDecoder decoder = image_file_decoder();

  // Folds three outcomes into one Result: no answer at all means the operation is unknown, an
  // answer holding an error passes its text on, and a success has its JSON text parsed. Only close
  // is addressed to the resources area; size, for instance, goes out as "plugin:image|size".
  Result<Json> call(std::string_view op, const Json& args, std::string_view owner = "main") {
    const std::string area = op == "close" ? "resources" : "image";
    auto answer = shell::image_operation(fmt::format("plugin:{}|{}", area, op), op, args, owner, resources, decoder);
    if (!answer) return error("no such operation");
    if (!*answer) return error(answer->error());
    return Json::parse((*answer)->json);
  }
};

// 3 × 2 pixels, each of its own colour.
std::vector<std::uint8_t> pixels() {
  std::vector<std::uint8_t> out;
  // The last pixel, i = 5, is (200, 250, 7, 255), so i * 40 still fits a byte. The six pixels make
  // 24 bytes, and since no two are alike, swapped rows or channels would show.
  for (std::uint8_t i = 0; i < 6; ++i) out.insert(out.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i), 7, 255});
  return out;
}

Json bytes_json(const std::vector<std::uint8_t>& bytes) { return Json(bytes); }

TEST(ImageArea, PicturesFromPixelsAndPngBytesAnswerTheirSizeAndPixelsUntilClosed) {
  Area area;
  auto from_pixels = area.call("new", {{"rgba", bytes_json(pixels())}, {"width", 3}, {"height", 2}});
  ASSERT_TRUE(from_pixels) << from_pixels.error();
  // PNG is lossless, so the decoded picture must give back exactly these bytes and can share the
  // checks below with the picture made from raw pixels.
  auto png = image::encode_png_rgba(pixels(), 3, 2);
  ASSERT_TRUE(png);
  auto from_png = area.call("from_bytes", {{"bytes", bytes_json(*png)}});
  ASSERT_TRUE(from_png) << from_png.error();
  EXPECT_NE(*from_pixels, *from_png);

  for (const Json& rid : {*from_pixels, *from_png}) {
    EXPECT_EQ(area.call("size", {{"rid", rid}}).value(), (Json{{"width", 3}, {"height", 2}}));
    EXPECT_EQ(area.call("rgba", {{"rid", rid}}).value(), bytes_json(pixels()));
  }
  // A successful close answers JSON null, which is different from failing. Afterwards the id is
  // unknown to size and to a second close alike.
  EXPECT_EQ(area.call("close", {{"rid", *from_png}}).value(), nullptr);
  auto gone = area.call("size", {{"rid", *from_png}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), fmt::format("no image with resource id {}", from_png->get<int>()));
  EXPECT_FALSE(area.call("close", {{"rid", *from_png}})) << "closed once only";
  EXPECT_TRUE(area.call("size", {{"rid", *from_pixels}})) << "the other stays";
}

TEST(ImageArea, AWindowSeesOnlyItsOwnPicturesAndLosesThemWithItsDocument) {
  Area area;
  auto rid = area.call("new", {{"rgba", bytes_json(pixels())}, {"width", 3}, {"height", 2}}, "listen");
  ASSERT_TRUE(rid);
  // Another window's id is answered with an error, and the refused close must leave the picture in
  // place, which the size call by its owner then proves.
  EXPECT_FALSE(area.call("rgba", {{"rid", *rid}}, "main"));
  EXPECT_FALSE(area.call("close", {{"rid", *rid}}, "main"));
  EXPECT_TRUE(area.call("size", {{"rid", *rid}}, "listen"));
  // Dropping the owner releases its pictures without a close for each id, as must happen when the
  // window's document goes away.
  area.resources.drop_owner("listen");
  EXPECT_FALSE(area.call("size", {{"rid", *rid}}, "listen"));
}

TEST(ImageArea, FilesOnDiskAreDecodedWhenTheyAreRegularImageFilesOfBoundedSize) {
  TempDir dir;
  auto png = image::encode_png_rgba(pixels(), 3, 2);
  ASSERT_TRUE(png);
  testing::write_bytes(dir / "a.png", *png);
  // 16 × 8 pixels of 4 bytes make 512 bytes of even grey. JPEG is lossy, so only the size of this
  // picture is compared later, not its pixels.
  std::vector<std::uint8_t> bgrx(16 * 8 * 4, 128);
  auto jpeg = image::encode_jpeg_bgrx(bgrx, 16, 8);
  ASSERT_TRUE(jpeg);
  testing::write_bytes(dir / "b.jpg", *jpeg);
  testing::write_text(dir / "notes.txt", "not a picture");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // decoder that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Sparse: larger than the limit without taking the disk.
  testing::write_bytes(dir / "huge.png", *png);
  // The file still begins with a valid PNG, so its size, one byte over the limit, is the only
  // ground for refusing it.
  ASSERT_EQ(::truncate((dir / "huge.png").c_str(), shell::kMaxImageFileBytes + 1), 0);

  Area area;
  auto a = area.call("from_path", {{"path", (dir / "a.png").string()}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(area.call("rgba", {{"rid", *a}}).value(), bytes_json(pixels()));
  auto b = area.call("from_path", {{"path", (dir / "b.jpg").string()}});
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(area.call("size", {{"rid", *b}}).value(), (Json{{"width", 16}, {"height", 8}}));

  struct Refused {
    std::string path;
    std::string error;
  };
  const std::string d = dir.path().string();
  const Refused refused[] = {
      {d + "/notes.txt", "the bytes are not a PNG or JPEG image"},
      {d + "/pipe", d + "/pipe is not a readable file"},  // answered at once: a FIFO is never waited on
      {"/dev/zero", "/dev/zero is not a readable file"},
      {d, d + " is not a readable file"},
      {d + "/missing.png", d + "/missing.png is not a readable file"},
      {d + "/huge.png", fmt::format("{}/huge.png is larger than {} bytes", d, shell::kMaxImageFileBytes)},
      {"a.png", "the image path must be absolute"},
      {"", "the image path must be absolute"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    auto answer = area.call("from_path", {{"path", r.path}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), r.error);
  }
  // Only a.png and b.jpg are held: the eight refused paths must not leave a resource behind.
  EXPECT_EQ(area.resources.count("main"), 2u);
}

TEST(ImageArea, MalformedPicturesAreRefusedWithTheReason) {
  Area area;
  struct Case {
    std::string op;
    Json args;
    std::string error;
  };
  // Each row breaks one rule. In the first, 24 bytes are given where 2 × 2 × 4 = 16 are needed;
  // the byte lists fail on 256, on -3 and on a string in place of a list.
  const Case cases[] = {
      {"new", {{"rgba", bytes_json(pixels())}, {"width", 2}, {"height", 2}}, "24 RGBA bytes do not make a 2x2 image"},
      {"new", {{"rgba", Json::array()}, {"width", 0}, {"height", 5}}, "an image needs a width and a height"},
      {"new", {{"rgba", {1, 2, 256, 4}}, {"width", 1}, {"height", 1}}, "expected a list of bytes (0 to 255)"},
      {"new", {{"rgba", {1, 2, -3, 4}}, {"width", 1}, {"height", 1}}, "expected a list of bytes (0 to 255)"},
      {"new", {{"rgba", "AQID"}, {"width", 1}, {"height", 1}}, "expected a list of bytes (0 to 255)"},
      // 65536 × 65536 × 4 wraps to 0 in 32 bits: the check must not.
      {"new", {{"rgba", Json::array()}, {"width", 65536}, {"height", 65536}}, "0 RGBA bytes do not make a 65536x65536 image"},
      {"from_bytes", {{"bytes", {0x89, 0x50, 0x4E, 0x47, 13, 10, 26, 10, 0, 0}}}, "PNG decoding failed"},
      {"from_bytes", {{"bytes", {1, 2, 3}}}, "the bytes are not a PNG or JPEG image"},
      {"size", {{"rid", "1"}}, "expected u32"},
      {"rgba", Json::object(), "missing required key rid"},
  };
  for (const auto& c : cases) {
    // The arguments are cut to 80 characters to keep the trace of a failing case readable.
    SCOPED_TRACE(c.op + " " + c.args.dump().substr(0, 80));
    auto answer = area.call(c.op, c.args);
    ASSERT_FALSE(answer);
    // The reason is searched for within the message, as the operation may put more text around it.
    EXPECT_NE(answer.error().find(c.error), std::string::npos) << answer.error();
  }
  // A refused call must store nothing, or bad input would use up the window's room for pictures.
  EXPECT_EQ(area.resources.count("main"), 0u);
}

TEST(ImageArea, AWindowHoldsABoundedNumberOfPictures) {
  Area area;
  const Json one{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}};
  // Filling right up to the limit must succeed, so the refusal that follows shows the limit itself
  // is still allowed and only the next picture is too many.
  for (std::size_t i = 0; i < shell::kMaxImagesPerWindow; ++i) ASSERT_TRUE(area.call("new", one)) << i;
  auto over = area.call("new", one);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "this window holds too many images: close some first");
  // The count is kept per owner, so "ask" can still add a picture while "main" is full.
  EXPECT_TRUE(area.call("new", one, "ask")) << "another window has its own room";
}

}  // namespace
}  // namespace kiru
