#include "core/static_join.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kiru {
namespace {

constexpr std::string_view kSelect = "SELECT ";
constexpr std::string_view kColumns = "id, title";
constexpr std::string_view kNothing = "";
constexpr std::string_view kFrom = " FROM notes";

TEST(StaticJoin, JoinsConstantsInOrderAtCompileTime) {
  static_assert(static_join<kSelect, kColumns, kFrom> == "SELECT id, title FROM notes");
  static_assert(static_join<kNothing, kColumns, kNothing> == "id, title");
  static_assert(static_join<kNothing>.empty());
  // The same parts give the same storage, whoever names them.
  EXPECT_EQ((static_join<kSelect, kColumns>.data()), (static_join<kSelect, kColumns>.data()));
}

}  // namespace
}  // namespace kiru
