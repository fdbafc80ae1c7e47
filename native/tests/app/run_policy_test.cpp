/*
 * Pins which window label comes forward when the app is reopened or launched a second time, given
 * the windows open at that moment, and which launch arguments are taken as deep links. The window
 * rules see only a predicate that says whether a label is open, so plain sets of names stand in
 * for real windows.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/run.h"
#include "shell/plugins.h"

namespace kiru {
namespace {

struct Case {
  std::set<std::string> open;
  std::optional<std::string> reopen;
  std::optional<std::string> second_launch;
};

TEST(RunPolicy, WhichWindowComesForward) {
  const Case cases[] = {
      {{"main"}, "main", "main"},
      {{"main", "update"}, "update", std::nullopt},
      {{"main", "permissions", "update"}, "permissions", std::nullopt},
      {{"main", "auth", "permissions", "update"}, "auth", std::nullopt},
      {{"auth"}, "auth", std::nullopt},
      {{"main", "listen", "notes"}, "main", "main"},
      {{"listen"}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The set compares std::string only, so the view is copied for the lookup.
    auto exists = [&](std::string_view label) { return c.open.contains(std::string(label)); };
    auto reopen = reopen_target(exists);
    auto second = second_launch_target(exists);
    std::string open;
    for (const auto& l : c.open) open += l + " ";
    SCOPED_TRACE("open: " + open);
    EXPECT_EQ(reopen ? std::optional<std::string>(std::string(*reopen)) : std::nullopt, c.reopen);
    EXPECT_EQ(second ? std::optional<std::string>(std::string(*second)) : std::nullopt, c.second_launch);
  }
}

TEST(DeepLinks, OnlyArgumentsOfTheSchemeAreLinks) {
  auto links = shell::deep_links_in({"/usr/bin/kiru", "--automation", "kiru://auth?token=x", "kirux://no",
                                     "https://kiru.app", "kiru:", "KIRU://upper"},
                                    "kiru");
  EXPECT_EQ(links, (std::vector<std::string>{"kiru://auth?token=x"}));
}

}  // namespace
}  // namespace kiru
