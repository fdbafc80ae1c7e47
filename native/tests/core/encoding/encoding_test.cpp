#include <gtest/gtest.h>

#include "core/encoding/base64.h"
#include "core/encoding/percent.h"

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

// An id placed in a page address and a quoted script: unreserved bytes
// stay, everything that could end the string, start a new query part or
// make the address absolute is escaped, and decoding gives the id back.
TEST(PercentEncode, KeepsUnreservedAndEscapesTheRest) {
  struct Case {
    std::string_view text, encoded;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
           {"a.b_c~d", "a.b_c~d"},
           {"x';alert(1);'", "x%27%3Balert%281%29%3B%27"},
           {"https://evil/x?y=1&z#w", "https%3A%2F%2Fevil%2Fx%3Fy%3D1%26z%23w"},
           {"é \\", "%C3%A9%20%5C"},
           {"", ""},
       }) {
    EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
    EXPECT_EQ(percent_decode(percent_encode(c.text)), c.text);
  }
}

}  // namespace
}  // namespace kiru::encoding
