// The test door to w::AsyncFusionFilter's paced step, prediction and internals.
#pragma once

#include "slam/filters/async_fusion_filter.h"

namespace w {

struct AsyncFusionFilterAccess {
    static bool step(AsyncFusionFilter& f) { return f.updateState(); }
    static void setReady(AsyncFusionFilter& f) { f.ready = true; }
    static bool ready(const AsyncFusionFilter& f) { return f.ready; }
    static double frequency(const AsyncFusionFilter& f) { return f.fetchingFrequency; }
    static auto& lyap(AsyncFusionFilter& f) { return f.lyap; }
    static Filter::OutputState predict(AsyncFusionFilter& f, const Filter::OutputState& s, double dt, double gain) {
        return f.doPrediction(s, dt, 1, gain, 0, true);
    }
    static Filter::OutputState published(AsyncFusionFilter& f) { return f.state(); }
    // As a start on another thread would leave it before creating the thread.
    static void clearStopFlag(AsyncFusionFilter& f) { f.stopRequested = false; }
};

}  // namespace w
