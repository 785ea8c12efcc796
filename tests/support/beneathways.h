#pragma once
// Runs a test body through both ways of resolving names below a folder: the kernel's one-call
// resolution and the component-at-a-time walk that stands in for it on older kernels.
#include <gtest/gtest.h>

#include "platform/beneath.h"

namespace testenv {

template <class Body>
void BothBeneathWays(Body body) {
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "component walk" : "kernel resolution");
    const bool before = platform::ForceBeneathFallback(walk);
    body();
    platform::ForceBeneathFallback(before);
  }
}

}  // namespace testenv
