#include "core/json_describe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiru {
namespace {

// Both JSON flavours name a value the same way, whatever its kind.
TEST(DescribeJson, NamesEveryKindAlikeInBothFlavours) {
  struct Case {
    nlohmann::json value;
    std::string named;
  };
  const Case cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {5, "integer `5`"},
      {-3, "integer `-3`"},
      {7.5, "floating point `7.5`"},
      {"say \"hi\"\n", R"(string "say \"hi\"\n")"},
      {std::string("a\xff" "b"), "string \"a\xEF\xBF\xBD" "b\""},
      {nlohmann::json::array({1}), "sequence"},
      {nlohmann::json::object(), "map"},
      {nlohmann::json::binary({1, 2}), "byte array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_EQ(describe_json(c.value), c.named);
    EXPECT_EQ(describe_json(nlohmann::ordered_json(c.value)), c.named);
  }
}

}  // namespace
}  // namespace kiru
