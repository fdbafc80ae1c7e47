#pragma once
// Where a window placed relative to the bar may really go: the arithmetic's
// position while it lies inside the work area of the bar's monitor and off
// the bar; otherwise the nearest position that is. Pure geometry in logical
// pixels, so the rule is the same for the docked row, the overlays, the
// opacity popover and while the bar is dragged.

#include <optional>
#include <span>

#include "shell/platform/screens.h"

namespace kiru::windows {

using Rect = platform::ScreenRect;

// The work area of the monitor that holds the bar: the one holding its
// centre, else the one it overlaps most, else the nearest. None without areas.
std::optional<Rect> work_area_of(const Rect& bar, std::span<const Rect> work_areas);

// `wanted` moved the least distance that brings it inside the bar's work
// area (left and top edges win when it is larger than the area). Should it
// then cover the bar, it goes `gap` beside the bar: below, above, right or
// left, whichever lies inside and is nearest to `wanted`. When none of those
// fits, it keeps its width and goes below the bar (or above, when there is
// more room there), its height cut to the room left but never below
// `min_height`. Without work areas `wanted` stands.
Rect place_near_bar(const Rect& wanted, const Rect& bar, std::span<const Rect> work_areas, double gap,
                    double min_height);

}  // namespace kiru::windows
