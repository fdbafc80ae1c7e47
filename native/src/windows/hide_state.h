#pragma once
// Whether the hide shortcut last hid the application. Not kept in step with
// hides and shows made by other means.

#include "core/state/guarded.h"

namespace kiru::windows {

struct HideFlags {
  bool hidden = false;
};

// Registered 16th: not hidden.
class HideState : public Guarded<HideFlags> {};

}  // namespace kiru::windows
