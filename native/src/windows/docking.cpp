/*
 * Keeps the docked windows in a row under the bar and lets a window be dragged into and out of
 * that row. The docked flags and a snapshot of the drag live in DockState, whose lock is released
 * before windows are queried or moved. A drag start records the geometry, each move places the
 * window and changes its flag and parent when it crosses the zone, and the end clears the drag and
 * lays out the row. Layout works in logical pixels, dragging in physical ones.
 */
#include "windows/docking.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/plugins.h"
#include "shell/platform/desktop.h"
#include "shell/platform/screens.h"

namespace kiru::windows {

std::string window_not_found(std::string_view label) { return fmt::format("window '{}' not found", label); }

Result<BarFrame> read_bar_frame(shell::App& app) {
  auto main = app.get_window(shell::kMainWindow);
  if (!main) return error(std::string(kMainWindowNotFound));
  auto scale = main->scale_factor();
  if (!scale) return error(scale.error());
  auto position = main->outer_position();
  if (!position) return error(position.error());
  auto size = main->outer_size();
  if (!size) return error(size.error());
  // The shell answers in physical pixels; dividing by the scale makes them logical, so an outer
  // width of 1200 at scale 2 becomes 600.
  const double s = *scale;
  BarFrame bar{position->x / s, position->y / s, size->width / s, size->height / s, std::nullopt};
  // No monitor, or no answer: no width to fit the row into.
  if (auto monitor = main->current_monitor(); monitor && *monitor) bar.available_width = (*monitor)->work_size.width / s;
  return bar;
}

Rect fit_near_bar(shell::App& app, const BarFrame& bar, const Rect& wanted) {
  // GTK is only touched on the main thread; no answer in time means no work area.
  const std::vector<Rect> areas =
      app.call_on_main([] { return platform::monitor_work_areas(); }, platform::kMainScreenQueryTimeout)
          .value_or(std::vector<Rect>{});
  return place_near_bar(wanted, Rect{bar.x, bar.y, bar.width, bar.height}, areas, kDockGap, wanted.height);
}

Result<void> position_docked_windows(shell::App& app, DockState& state) {
  auto bar = read_bar_frame(app);
  if (!bar) return error(bar.error());
  const DockAnchor anchor = dock_anchor(*bar);
  // No window labelled "context" is ever built, so all three slots are never
  // docked together and the single row is the only arrangement.
  auto laid = layout_docked_row(app, state, kDockRowOrder, anchor.x, anchor.y, bar->available_width, &*bar);
  if (!laid) return error(laid.error());
  return {};
}

Result<double> layout_docked_row(shell::App& app, DockState& state, std::span<const DockWindow> windows,
                                 double anchor_x, double anchor_y, std::optional<double> available_width,
                                 const BarFrame* fit_to) {
  // The flags are read under the lock and the windows queried after it is
  // released: a query from a worker waits for the main thread, which may be
  // waiting for this lock.
  auto docked = state.with([&](DockRecord& record) {
    std::vector<DockWindow> out;
    // The result keeps the order of `windows`, so the caller decides left to right, whatever order
    // the windows were docked in.
    for (DockWindow w : windows)
      if (record.slot(w).docked) out.push_back(w);
    return out;
  });
  if (!docked) return error(docked.error());

  struct Entry {
    shell::Window window;
    double width;
    double height;
  };
  std::vector<Entry> entries;
  for (DockWindow w : *docked) {
    auto window = app.get_window(dock_window_name(w));
    // A docked window that is missing or hidden takes no place in the row. Its flag stays set, so
    // a later layout includes it once it is visible.
    if (!window || !window->is_visible()) continue;
    // The window's own scale is used, as it can differ from the bar's while the window is on
    // another monitor.
    auto scale = window->scale_factor();
    if (!scale) return error(scale.error());
    auto size = window->outer_size();
    if (!size) return error(size.error());
    entries.push_back({*window, size->width / *scale, size->height / *scale});
  }
  // Past this point the row has at least one window; with none, the unsigned entries.size() - 1
  // below would wrap and plan.xs.front() would have no element.
  if (entries.empty()) return anchor_y;

  std::vector<double> widths;
  for (const auto& e : entries) widths.push_back(e.width);
  const RowPlan plan = plan_docked_row(anchor_x, widths, available_width);

  // The row's own arithmetic holds while it fits; otherwise the whole row
  // moves, so its windows never overlap one another.
  double dx = 0, dy = 0;
  if (fit_to) {
    // A row of n windows has n - 1 gaps. Two windows planned at 300 and 400 with a gap of 10 make
    // 710. The planned widths count here, not the measured ones, because the windows are about to
    // be resized to them.
    double row_width = static_cast<double>(entries.size() - 1) * kDockGap, row_height = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      row_width += plan.widths[i];
      row_height = std::max(row_height, entries[i].height);
    }
    const Rect row{plan.xs.front(), anchor_y, row_width, row_height};
    const Rect fitted = fit_near_bar(app, *fit_to, row);
    // The shift alone is taken from the fitted rectangle, not its size. A row at x 100 fitted to x
    // 80 gives dx = -20, and each window then moves 20 to the left with the gaps unchanged.
    dx = fitted.x - row.x;
    dy = fitted.y - row.y;
  }

  // The lock has been free since the flags were read, so it may have been poisoned meanwhile; this
  // stops before the first window is touched.
  if (state.poisoned()) return error(std::string(kPoisonedLock));
  double tallest = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const shell::Window& window = entries[i].window;
    const double height = entries[i].height;
    // Outer sizes are whole physical pixels, so at a fractional scale the width read back may
    // differ slightly from the planned one. Within the tolerance the window is moved but not
    // resized.
    if (std::abs(plan.widths[i] - entries[i].width) > kDockResizeTolerance)
      if (auto resized = window.set_logical_size(plan.widths[i], height); !resized) return error(resized.error());
    if (auto moved = window.set_logical_position(plan.xs[i] + dx, anchor_y + dy); !moved) return error(moved.error());
    tallest = std::max(tallest, height);
  }
  // With the anchor at 60, no shift, a tallest window of 400 and a gap of 10, the answer is 470.
  // The shift is included, so the value holds for where the row really ended up.
  return anchor_y + dy + tallest + kDockGap;
}

Result<void> dock_window_under_main(shell::App& app, DockWindow window, DockState& state) {
  // The flag must be set before the layout below, which picks its windows by it; otherwise the new
  // window would be left out of the row.
  if (auto marked = state.with([window](DockRecord& record) { record.slot(window).docked = true; }); !marked)
    return marked;
  auto main = app.get_window(shell::kMainWindow);
  auto child = app.get_window(dock_window_name(window));
  if (main && child) dock_child_window(app, *main, *child);
  return position_docked_windows(app, state);
}

void set_child_space_behavior(shell::App& app, const shell::Window& window, bool docked) {
  auto* panels = app.plugin<shell::FloatingPanelPlugin>();
  if (!panels) return;
  if (auto panel = panels->panels().get(window.label()))
    (*panel)->set_collection_behavior(docked ? kDockedSpaceBehavior : 0);
}

void dock_child_window(shell::App& app, const shell::Window& parent, const shell::Window& child) {
  void* parent_native = parent.native_handle();
  void* child_native = child.native_handle();
  // Without both native handles the windows are not linked, but the workspace behaviour and the
  // always-on-top setting are still applied.
  if (parent_native && child_native) platform::add_child_window(parent_native, child_native);
  set_child_space_behavior(app, child, true);
  (void)child.set_always_on_top(true);
}

void undock_window(shell::App& app, const shell::Window& parent, const shell::Window& child) {
  void* parent_native = parent.native_handle();
  void* child_native = child.native_handle();
  if (parent_native && child_native) platform::remove_child_window(parent_native, child_native);
  set_child_space_behavior(app, child, false);
}

void emit_dock_zone_changed(shell::App& app, DockWindow window, bool in_zone, bool is_docked, bool drag_ended) {
  app.emit(kDockZoneChanged,
           Json{{"windowType", dock_window_name(window)},
                {"inZone", in_zone},
                {"isDocked", is_docked},
                {"dragEnded", drag_ended}},
           shell::EventTarget::listeners_of(std::string(shell::kMainWindow)));
}

Result<Json> dock_get_state(DockState& state) {
  return state.with([](DockRecord& record) {
    return Json{{"context", record.slot(DockWindow::Context).docked},
                {"input", record.slot(DockWindow::Input).docked},
                {"listen", record.slot(DockWindow::Listen).docked}};
  });
}

Result<void> dock_drag_start(shell::App& app, DockState& state, DockWindow window, double mouse_x, double mouse_y) {
  auto main = app.get_window(shell::kMainWindow);
  if (!main) return error(std::string(kMainWindowNotFound));
  const std::string_view label = dock_window_name(window);
  auto dragged = app.get_window(label);
  if (!dragged) return error(window_not_found(label));
  auto position = dragged->outer_position();
  if (!position) return error(position.error());
  auto size = dragged->outer_size();
  if (!size) return error(size.error());
  auto main_position = main->outer_position();
  if (!main_position) return error(main_position.error());
  auto main_size = main->outer_size();
  if (!main_size) return error(main_size.error());
  // The geometry is gathered before the lock is taken, and a failed query returns with the earlier
  // record untouched. The bar's frame is captured once for the whole drag, so the zone test on
  // each move needs no query of the bar.
  return state.with([&](DockRecord& record) {
    record.drag = DockDrag{mouse_x - position->x,       mouse_y - position->y,       double(size->width),
                           double(size->height),        double(main_position->x),    double(main_position->y),
                           double(main_size->width),    double(main_size->height),   window};
  });
}

Result<void> dock_drag_move(shell::App& app, DockState& state, DockWindow window, double mouse_x, double mouse_y) {
  auto drag = state.with([](DockRecord& record) { return record.drag; });
  if (!drag) return error(drag.error());
  // A move that arrives after the end, or names another window than the dragged one, succeeds
  // without moving anything or sending an event.
  if (!drag->window || *drag->window != window) return {};
  const std::string_view label = dock_window_name(window);
  auto dragged = app.get_window(label);
  if (!dragged) return error(window_not_found(label));
  // The point of the window that was grabbed stays under the pointer: grabbed at 530 with its left
  // edge at 500, the offset is 30, and a pointer at 600 puts the edge at 570.
  const double x = mouse_x - drag->grab_x;
  const double y = mouse_y - drag->grab_y;
  if (auto moved = dragged->set_physical_position(round_to_i32(x), round_to_i32(y)); !moved) return moved;

  const bool in_zone = in_dock_zone(*drag, x, y);
  struct Step {
    int change = 0;  // +1 docked, -1 undocked
    bool docked = false;
  };
  // The flag is compared and changed under one lock, so overlapping moves cannot both report the
  // same crossing. Linking or unlinking the native windows follows after the lock is released, and
  // not at all while the window stays on one side.
  auto step = state.with([&](DockRecord& record) {
    DockSlot& slot = record.slot(window);
    Step s;
    if (slot.docked && !in_zone) s.change = -1;
    else if (!slot.docked && in_zone) s.change = 1;
    if (s.change != 0) slot.docked = s.change > 0;
    s.docked = slot.docked;
    return s;
  });
  if (!step) return error(step.error());
  if (step->change != 0) {
    if (auto main = app.get_window(shell::kMainWindow)) {
      if (step->change > 0) dock_child_window(app, *main, *dragged);
      else undock_window(app, *main, *dragged);
    }
  }
  // Sent for a move within the zone or outside it too, not just for a crossing, so the listener
  // can follow the drag.
  emit_dock_zone_changed(app, window, in_zone, step->docked, false);
  return {};
}

Result<void> dock_drag_end(shell::App& app, DockState& state, DockWindow window) {
  auto docked = state.with([window](DockRecord& record) {
    // The docked flag is left as the last move set it; the end does not test the zone again.
    record.drag.window.reset();
    return record.slot(window).docked;
  });
  if (!docked) return error(docked.error());
  // inZone is false here even when the window was dropped in the zone, since the drag is over;
  // isDocked carries the outcome.
  emit_dock_zone_changed(app, window, false, *docked, true);
  // A window dropped in the zone now snaps to its place in the row. One dropped outside stays
  // where it is, as the layout skips undocked windows, and the remaining ones close up.
  return position_docked_windows(app, state);
}

Result<void> dock_reflow(shell::App& app, DockState& state) { return position_docked_windows(app, state); }

}  // namespace kiru::windows
