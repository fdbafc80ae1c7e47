/*
 * Swaps the native window for a backend that writes each call into a log, then checks what
 * PanelRegistry does with it. Converting a label sets style, behaviour and level in that order,
 * and looking the label up later leads to the window converted last.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/platform/floating_panel.h"

namespace kiru::platform {
namespace {

// Records what a panel's native window was told, in order.
class RecordingBackend final : public PanelBackend {
 public:
  explicit RecordingBackend(std::vector<std::string>& log) : log_(log) {}
  void set_style_mask(std::uint64_t m) override { log_.push_back("style " + std::to_string(m)); }
  void set_collection_behavior(std::uint64_t b) override { log_.push_back("behavior " + std::to_string(b)); }
  void set_level(std::int64_t l) override { log_.push_back("level " + std::to_string(l)); }

 private:
  // The registry takes ownership of the backend, so the log stays with the test and is held here
  // by reference.
  std::vector<std::string>& log_;
};

TEST(PanelRegistry, ConversionSetsStyleThenBehaviourThenLevel) {
  PanelRegistry registry;
  std::vector<std::string> log;
  auto panel = registry.convert("main", std::make_unique<RecordingBackend>(log));
  // One list checks values and order together. The 273 is 1 + 16 + 256, the three collection flags
  // combined on the next line.
  EXPECT_EQ(log, (std::vector<std::string>{"style 128", "behavior 273", "level 1000"}));
  EXPECT_EQ(panel->collection_behavior(), collection::kCanJoinAllSpaces | collection::kStationary | collection::kFullScreenAuxiliary);
}

TEST(PanelRegistry, ReconvertingALabelActsOnTheNewWindowOnly) {
  PanelRegistry registry;
  std::vector<std::string> first, second;
  registry.convert("listen", std::make_unique<RecordingBackend>(first));
  registry.convert("listen", std::make_unique<RecordingBackend>(second));
  // Both conversions have already written to the logs, so these are emptied to leave only the call
  // made through the looked-up panel.
  first.clear();
  second.clear();
  auto panel = registry.get("listen");
  ASSERT_TRUE(panel.ok());
  (*panel)->set_collection_behavior(kPanelCollectionBehavior);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, (std::vector<std::string>{"behavior 273"}));
}

TEST(PanelRegistry, AnUnknownLabelIsPanelNotFound) {
  PanelRegistry registry;
  auto panel = registry.get("main");
  ASSERT_FALSE(panel.ok());
  EXPECT_EQ(panel.error(), "PanelNotFound");
}

}  // namespace
}  // namespace kiru::platform
