// Reader behaviour the shell cannot produce: a raw byte payload (our pages
// always send JSON) and values built in code rather than parsed.

#include "core/commands/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kiru::commands {
namespace {

TEST(ArgumentReaders, BytesPayloadFailsForEveryArgument) {
  const auto payload = Payload::bytes();
  const std::string expected =
      "invalid args `filePath` for command `upload_resume`: command upload_resume expected a value for key filePath "
      "but the IPC call used a bytes payload";
  auto required = read_argument<std::string>("upload_resume", "filePath", payload);
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error(), expected);
  auto optional = read_argument<std::optional<std::string>>("upload_resume", "filePath", payload);
  ASSERT_FALSE(optional.ok());
  EXPECT_EQ(optional.error(), expected);
}

TEST(ArgumentReaders, SignedAndUnsignedJsonIntegersReadAlike) {
  // Parsed numbers are unsigned when not negative; numbers built in code are signed.
  const Json built = {{"n", 5}, {"neg", -1}, {"big", 4294967296LL}};
  const auto payload = Payload::json(built);
  EXPECT_EQ(*read_argument<std::uint32_t>("c", "n", payload), 5u);
  EXPECT_EQ(*read_argument<Size>("c", "n", payload), 5u);
  EXPECT_EQ(read_argument<Size>("c", "neg", payload).error(),
            "invalid args `neg` for command `c`: invalid value: integer `-1`, expected usize");
  EXPECT_EQ(read_argument<std::uint32_t>("c", "big", payload).error(),
            "invalid args `big` for command `c`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*read_argument<std::int64_t>("c", "neg", payload), -1);
}

TEST(ArgumentReaders, FoundStringsAreQuotedAndEscaped) {
  EXPECT_EQ(invalid_type(Json("say \"hi\"\n"), "a boolean"),
            R"(invalid type: string "say \"hi\"\n", expected a boolean)");
}

}  // namespace
}  // namespace kiru::commands
