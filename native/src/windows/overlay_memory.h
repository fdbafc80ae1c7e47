#pragma once
// Which working windows an open overlay (settings, notes, help) replaced, so
// that closing the overlay shows them again.

#include "core/state/guarded.h"

namespace kiru::windows {

struct OverlayFlags {
  bool listen = false;   // "listen" existed and was visible when the first overlay opened
  bool context = false;  // the same for "context" (never created, so it stays false)
  bool input = false;    // the same for "input"
  bool captured = false;  // a set is remembered: from the first placement until an overlay closes
  bool operator==(const OverlayFlags&) const = default;
};

// Registered 14th: all four flags false.
class OverlayMemory : public Guarded<OverlayFlags> {};

}  // namespace kiru::windows
