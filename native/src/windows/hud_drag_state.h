#pragma once
// The drag of the HUD bar in progress, if any.

#include <optional>

#include "core/state/guarded.h"

namespace kiru::windows {

// The pointer's screen position at the start of the drag minus the bar's
// outer top-left corner then, in physical pixels.
struct GrabOffset {
  double x = 0;
  double y = 0;
};

// Registered 13th: no offset, so no drag in progress.
class HudDragState : public Guarded<std::optional<GrabOffset>> {};

}  // namespace kiru::windows
