#pragma once
// A microphone whose answers the test sets, counting what was asked.

#include <atomic>

#include "shell/platform/microphone_access.h"

namespace kiru::testing {

class FakeMicrophone final : public platform::MicrophoneAccess {
 public:
  platform::MicrophoneStatus answer = platform::MicrophoneStatus::NotDetermined;
  bool grants = false;
  std::atomic<int> status_calls{0};
  std::atomic<int> requests{0};

  platform::MicrophoneStatus status() override {
    ++status_calls;
    return answer;
  }
  bool request() override {
    ++requests;
    return grants;
  }
};

}  // namespace kiru::testing
