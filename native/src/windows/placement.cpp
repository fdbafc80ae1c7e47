/*
 * Decides where a window near the bar ends up, on plain rectangles with no window calls and no
 * state. place_near_bar first asks work_area_of for the bar's monitor, then tries ever larger
 * changes to the wanted rectangle: none, a clamp into the area, a spot beside the bar, and last a
 * shorter window. Each stage returns as soon as its result fits, so a later one may assume the
 * earlier ones failed.
 */
#include "windows/placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kiru::windows {
namespace {

double right(const Rect& r) { return r.x + r.width; }
double bottom(const Rect& r) { return r.y + r.height; }

// The right and bottom edges are excluded, so a point on the border between two adjoining monitors
// belongs to just one of them.
bool contains_point(const Rect& r, double x, double y) { return x >= r.x && x < right(r) && y >= r.y && y < bottom(r); }

double overlap_area(const Rect& a, const Rect& b) {
  const double w = std::min(right(a), right(b)) - std::max(a.x, b.x);
  const double h = std::min(bottom(a), bottom(b)) - std::max(a.y, b.y);
  // Both sides are tested before multiplying, because two negative ones would give a positive
  // area. Rectangles that merely touch count as not overlapping.
  return w > 0 && h > 0 ? w * h : 0;
}

bool overlaps(const Rect& a, const Rect& b) { return overlap_area(a, b) > 0; }

bool inside(const Rect& r, const Rect& area) {
  return r.x >= area.x && r.y >= area.y && right(r) <= right(area) && bottom(r) <= bottom(area);
}

// One axis: the least move into [lo, hi]; a length larger than the span starts at lo.
double clamp_start(double start, double length, double lo, double hi) {
  // Also keeps std::clamp valid, which needs its lower bound not to exceed the upper. Start 1800
  // with length 400 in [0, 1920] gives 1520.
  if (length >= hi - lo) return lo;
  return std::clamp(start, lo, hi - length);
}

double distance(const Rect& a, const Rect& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

std::optional<Rect> work_area_of(const Rect& bar, std::span<const Rect> work_areas) {
  if (work_areas.empty()) return std::nullopt;
  const double cx = bar.x + bar.width * 0.5, cy = bar.y + bar.height * 0.5;
  for (const Rect& area : work_areas)
    if (contains_point(area, cx, cy)) return area;
  const Rect* best = nullptr;
  double most = 0;
  for (const Rect& area : work_areas) {
    // The strict comparison lets the first area win a tie and leaves best null when the bar
    // overlaps none.
    if (double a = overlap_area(bar, area); a > most) most = a, best = &area;
  }
  if (best) return *best;
  double nearest = std::numeric_limits<double>::infinity();
  for (const Rect& area : work_areas) {
    // Each term is zero while the centre lies within the area's span on that axis, so the
    // hypotenuse is the distance to the nearest edge or corner.
    const double dx = std::max({area.x - cx, 0.0, cx - right(area)});
    const double dy = std::max({area.y - cy, 0.0, cy - bottom(area)});
    if (double d = std::hypot(dx, dy); d < nearest) nearest = d, best = &area;
  }
  return *best;
}

Rect place_near_bar(const Rect& wanted, const Rect& bar, std::span<const Rect> work_areas, double gap,
                    double min_height) {
  const auto found = work_area_of(bar, work_areas);
  if (!found) return wanted;
  const Rect& area = *found;
  // The gap is not enforced here: a wanted position that touches the bar is kept.
  if (inside(wanted, area) && !overlaps(wanted, bar)) return wanted;

  Rect moved = wanted;
  moved.x = clamp_start(wanted.x, wanted.width, area.x, right(area));
  moved.y = clamp_start(wanted.y, wanted.height, area.y, bottom(area));
  if (!overlaps(moved, bar)) return moved;

  // Beside the bar, in the order that breaks ties.
  const std::array<Rect, 4> beside = {{
      {moved.x, bottom(bar) + gap, moved.width, moved.height},
      {moved.x, bar.y - gap - moved.height, moved.width, moved.height},
      {right(bar) + gap, moved.y, moved.width, moved.height},
      {bar.x - gap - moved.width, moved.y, moved.width, moved.height},
  }};
  const Rect* best = nullptr;
  for (const Rect& candidate : beside) {
    if (!inside(candidate, area) || overlaps(candidate, bar)) continue;
    // Distance is measured from wanted, not from the clamped position, and an equal distance keeps
    // the earlier candidate.
    if (!best || distance(candidate, wanted) < distance(*best, wanted)) best = &candidate;
  }
  if (best) return *best;

  // With an area from 0 to 1040, a bar at 500 of height 60 and a gap of 10, there is 470 below and
  // 490 above. A window 600 high is then cut to 490 and starts at 0, provided min_height is no
  // more than 490.
  const double room_below = bottom(area) - (bottom(bar) + gap);
  const double room_above = bar.y - gap - area.y;
  Rect cut = moved;
  if (room_above > room_below && room_above >= min_height) {
    cut.height = std::max(std::min(moved.height, room_above), min_height);
    cut.y = bar.y - gap - cut.height;
  } else {
    // min_height outranks the room left, so the window can reach past the area's bottom when
    // neither side is tall enough.
    cut.height = std::max(std::min(moved.height, room_below), min_height);
    cut.y = bottom(bar) + gap;
  }
  return cut;
}

}  // namespace kiru::windows
