/*
 * Sends a window's panel settings to its native backend while remembering them, and hands panels
 * out by window label. The mutex guards only the label map, not the values inside a panel.
 */
#include "shell/platform/floating_panel.h"

namespace kiru::platform {

void Panel::set_style_mask(std::uint64_t mask) {
  style_mask_ = mask;
  backend_->set_style_mask(mask);
}

void Panel::set_collection_behavior(std::uint64_t behavior) {
  collection_behavior_ = behavior;
  backend_->set_collection_behavior(behavior);
}

void Panel::set_level(std::int64_t level) {
  level_ = level;
  backend_->set_level(level);
}

std::shared_ptr<Panel> PanelRegistry::convert(const std::string& label, std::unique_ptr<PanelBackend> backend) {
  auto panel = std::make_shared<Panel>(std::move(backend));
  {
    std::lock_guard lock(mutex_);
    panels_[label] = panel;
  }
  // Native calls happen outside the lock, so a focus listener that fires
  // meanwhile never waits on it.
  panel->set_style_mask(kPanelStyleMask);
  // 273 is 1 + 16 + 256, the three flags of the collection namespace.
  panel->set_collection_behavior(kPanelCollectionBehavior);
  panel->set_level(kPanelWindowLevel);
  return panel;
}

// The caller shares ownership, so its panel outlives a later convert that replaces the label's
// entry.
Result<std::shared_ptr<Panel>> PanelRegistry::get(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = panels_.find(label);
  if (it == panels_.end()) return error(std::string(kPanelNotFound));
  return it->second;
}

}  // namespace kiru::platform
