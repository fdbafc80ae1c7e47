#pragma once
// Floating panels: borderless, non-activating windows that float above other
// windows and follow the user across workspaces. The registry keeps one panel
// per window label; the values below are the desktop-neutral names of the
// panel's style, workspace behaviour and level, applied by the backend.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiru::platform {

inline constexpr std::uint64_t kPanelStyleMask = 128;            // non-activating, no title bar or buttons
inline constexpr std::uint64_t kPanelCollectionBehavior = 273;   // all workspaces + stationary + full-screen auxiliary
inline constexpr std::int64_t kPanelWindowLevel = 1000;          // above normal and floating windows
inline constexpr std::string_view kPanelNotFound = "PanelNotFound";

namespace collection {
inline constexpr std::uint64_t kCanJoinAllSpaces = 1;
inline constexpr std::uint64_t kStationary = 16;
inline constexpr std::uint64_t kFullScreenAuxiliary = 256;
}  // namespace collection

// What a panel's native window can be told; one implementation per desktop.
class PanelBackend {
 public:
  virtual ~PanelBackend() = default;
  virtual void set_style_mask(std::uint64_t mask) = 0;
  virtual void set_collection_behavior(std::uint64_t behavior) = 0;
  virtual void set_level(std::int64_t level) = 0;
};

// A converted window, with the last values sent to it.
class Panel {
 public:
  explicit Panel(std::unique_ptr<PanelBackend> backend) : backend_(std::move(backend)) {}
  void set_style_mask(std::uint64_t mask);
  void set_collection_behavior(std::uint64_t behavior);
  void set_level(std::int64_t level);
  std::uint64_t style_mask() const { return style_mask_; }
  std::uint64_t collection_behavior() const { return collection_behavior_; }
  std::int64_t level() const { return level_; }

 private:
  std::unique_ptr<PanelBackend> backend_;
  std::uint64_t style_mask_ = 0;
  std::uint64_t collection_behavior_ = 0;
  std::int64_t level_ = 0;
};

class PanelRegistry {
 public:
  // Makes the window a panel under `label`, replacing an earlier entry, then
  // sets style, workspace behaviour and level in that order.
  std::shared_ptr<Panel> convert(const std::string& label, std::unique_ptr<PanelBackend> backend);
  // The registered panel, or the error "PanelNotFound".
  Result<std::shared_ptr<Panel>> get(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Panel>, std::less<>> panels_;
};

}  // namespace kiru::platform
