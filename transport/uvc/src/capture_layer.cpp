/*
 * Hands out the process-wide capture layer: the one last passed to setCaptureLayer, or a
 * V4l2Capture built on first use when none or null is installed. Only the pointer is kept, so the
 * caller owns it.
 */
#include "transport/platform/capture_layer.h"

#include "transport/uvc/src/v4l2_capture.h"

#include <atomic>

namespace FqSlam::platform {

CaptureLayer::~CaptureLayer() = default;

namespace {
std::atomic<CaptureLayer*> g_installed{nullptr};

CaptureLayer& v4l2() {
    static V4l2Capture layer;
    return layer;
}
}  // namespace

CaptureLayer& captureLayer() {
    CaptureLayer* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : v4l2();
}

void setCaptureLayer(CaptureLayer* layer) { g_installed.store(layer, std::memory_order_release); }

}  // namespace FqSlam::platform
