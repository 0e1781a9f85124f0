#include "slam/features/detection_hooks.h"

#include "slam/impl/misc/logger.h"

namespace {

ApplyBlurFunction& apply_blur_slot() {
    static ApplyBlurFunction slot;
    return slot;
}

}  // namespace

std::mutex& detection_hooks_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool set_apply_blur_function(ApplyBlurFunction function) {
    {
        std::lock_guard<std::mutex> lock(detection_hooks_mutex());
        ApplyBlurFunction& slot = apply_blur_slot();
        if (!slot) {
            slot.swap(function);
            return true;
        }
    }
    FQ_LOG(fq::log::ERROR) << "ApplyBlurFunctor is already defined";
    return false;
}

ApplyBlurFunction get_apply_blur_function() {
    std::lock_guard<std::mutex> lock(detection_hooks_mutex());
    return apply_blur_slot();
}
