#include <gtest/gtest.h>

#include "core/encoding/base64.h"

namespace kiru::encoding {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto encoded = base64_encode(bytes);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << encoded;
  }
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST(Base64, RefusesWhatIsNotCanonicalBase64) {
  for (const char* bad : {"Zm9", "Zm9v!A==", "Zg=a", "Z===", "Zh==", "Zm9vYmE=Zm9v"}) {
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
  }
  EXPECT_EQ(base64_decode("Zm9v!A==").error(), "Invalid byte 33, offset 4.");
}

}  // namespace
}  // namespace kiru::encoding
