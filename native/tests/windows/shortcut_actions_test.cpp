// Which suggestion a "suggestion<N>" shortcut type selects.

#include <gtest/gtest.h>

#include "windows/shortcuts/shortcuts.h"

namespace kiru::shortcuts {
namespace {

TEST(ShortcutActions, SuggestionTypesSelectTheIndexBelowTheirNumber) {
  struct Case {
    const char* type;
    std::optional<std::uint32_t> index;
  };
  // The index is the number less one, and 0 stays 0 instead of wrapping. A plus sign is accepted.
  // 4294967295 is the largest number that fits 32 bits; one more selects nothing, as do trailing
  // characters, a space or a capital S.
  const Case cases[] = {
      {"suggestion1", 0u},         {"suggestion3", 2u},  {"suggestion4", 3u},      {"suggestion0", 0u},
      {"suggestion+2", 1u},        {"suggestion12", 11u}, {"suggestion4294967295", 4294967294u},
      {"suggestion4294967296", {}}, {"suggestion", {}},   {"suggestion+", {}},     {"suggestion-1", {}},
      {"suggestion2x", {}},        {"suggestion 2", {}}, {"Suggestion2", {}},      {"opacity", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(suggestion_index(c.type), c.index);
  }
}

}  // namespace
}  // namespace kiru::shortcuts
