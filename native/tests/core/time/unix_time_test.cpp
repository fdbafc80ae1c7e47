#include "core/time/unix_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kiru::unix_time {
namespace {

TEST(CutoffFor, SubtractsWholeDaysAndSaturatesInTheDirectionItWent) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t day = kMillisecondsPerDay;
  struct Case {
    std::int64_t now;
    std::int64_t days;
    std::int64_t cutoff;
  };
  const Case cases[] = {
      {10 * day + 7, 3, 7 * day + 7},
      {5, 0, 5},
      {5, -1, 5 + day},
      // Day counts whose span does not fit in int64: the span is the widest
      // one of its sign, so a cut-off before 1970 or the latest instant.
      {1'700'000'000'123, kMax, 1'700'000'000'123 - kMax},
      {1'700'000'000'123, kMax / day + 1, 1'700'000'000'123 - kMax},
      {1'700'000'000'123, kMin, kMax},
      {1'700'000'000'123, kMin / day - 1, kMax},
      // A span that fits but a difference that does not.
      {kMin + 1, 1, kMin},
      {kMax - 1, -1, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.now << " - " << c.days << " days");
    EXPECT_EQ(cutoff_for(c.now, c.days), c.cutoff);
  }
}

}  // namespace
}  // namespace kiru::unix_time
