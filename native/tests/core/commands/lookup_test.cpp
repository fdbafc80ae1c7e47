// The name lookup against a plain map of the same names: every listed name
// is found at its own position, and names a byte away from one (changed,
// cut, lengthened, other case) are found only when they are listed too.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/catalogue.h"
#include "app/command_table.h"
#include "core/commands/lookup.h"

namespace kiru::commands {
namespace {

// Near misses of one name: every byte changed in two ways (case and a
// neighbouring value), every prefix, and the name with a byte added.
std::vector<std::string> near_misses(std::string_view name) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    for (unsigned char delta : {0x20, 0x01, 0x80}) {
      std::string s(name);
      s[i] = static_cast<char>(static_cast<unsigned char>(s[i]) ^ delta);
      out.push_back(s);
    }
  }
  for (std::size_t n = 0; n < name.size(); ++n) out.emplace_back(name.substr(0, n));
  out.push_back(std::string(name) + " ");
  out.push_back(std::string(name) + "s");
  out.push_back(" " + std::string(name));
  out.push_back(std::string(name) + '\0');
  return out;
}

template <std::size_t N>
void expect_same_as_map(const NameIndex<N>& index, const std::vector<std::string_view>& names) {
  std::map<std::string, std::size_t, std::less<>> reference;
  for (std::size_t i = 0; i < names.size(); ++i) reference.emplace(names[i], i);
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(index.find(names[i]), i) << names[i];
    for (const auto& miss : near_misses(names[i])) {
      auto it = reference.find(miss);
      EXPECT_EQ(index.find(miss), it == reference.end() ? kNoCommand : it->second)
          << "near miss of " << names[i] << ": \"" << miss << "\" (" << miss.size() << " bytes)";
    }
  }
}

TEST(NameLookup, CatalogueNamesAndTheirNearMisses) {
  std::vector<std::string_view> names;
  for (const auto& c : kCommandCatalogue) names.push_back(c.name);
  expect_same_as_map(kCatalogueIndex, names);
}

// Names of every length the lookup serves, two per length that differ only
// in their last byte, so each word layout (8, 4, 2 and 1 bytes) is compared.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123";
constexpr std::array<std::string_view, 2 * (kLongestName - kShortestName + 1)> kEveryLength = [] {
  std::array<std::string_view, 2 * (kLongestName - kShortestName + 1)> names{};
  std::size_t i = 0;
  for (std::size_t n = kShortestName; n <= kLongestName; ++n) {
    names[i++] = std::string_view(kLetters, n);
    names[i++] = std::string_view(kLetters + 1, n);
  }
  return names;
}();
constexpr NameIndex<kEveryLength.size()> kEveryLengthIndex{kEveryLength};

TEST(NameLookup, EveryLengthAndWordLayout) {
  expect_same_as_map(kEveryLengthIndex, {kEveryLength.begin(), kEveryLength.end()});
}

TEST(NameLookup, NamesOutsideTheServedLengthsMatchNothing) {
  for (std::size_t n : {0, 1, 3, 30, 31, 64}) {
    const std::string name = std::string("quit") + std::string(n > 4 ? n - 4 : 0, '_');
    EXPECT_EQ(kCatalogueIndex.find(std::string_view(name).substr(0, n)), kNoCommand) << n;
  }
}

// The live table finds exactly its own rows among all of the UI's commands.
TEST(NameLookup, LiveTableFindsExactlyItsRows) {
  const CommandTable& table = command_table();
  std::set<std::string_view> rows;
  for (std::size_t i = 0; i < table.rows().size(); ++i) {
    rows.insert(table.rows()[i].name);
    EXPECT_EQ(table.find(table.rows()[i].name), i);
  }
  for (const auto& c : kCommandCatalogue) EXPECT_EQ(table.find(c.name) != kNoCommand, rows.contains(c.name)) << c.name;
  for (const auto& c : kCommandCatalogue) {
    for (const auto& miss : near_misses(c.name)) {
      if (!rows.contains(miss)) {
        EXPECT_EQ(table.find(miss), kNoCommand) << miss;
      }
    }
  }
}

}  // namespace
}  // namespace kiru::commands
