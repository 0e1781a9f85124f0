/*
 * Keeps each registered function in a function-local static and guards these slots with a single
 * mutex. Setters swap the new function in under the lock and getters copy it out, so a caller runs
 * its own copy unlocked and a later replacement does not disturb it. The smoothing slot is filled
 * once, while the four callback slots can be replaced. The two descriptor functions at the end use
 * no slot: they convert between plain arrays and DescriptorFACD.
 */
#include "slam/features/detection_hooks.h"

#include "slam/core/descriptor_facd.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

ApplyBlurFunction& apply_blur_slot() {
    static ApplyBlurFunction slot;
    return slot;
}

}  // namespace

// Built on first call, so a hook can be registered even from another file's static initialiser.
std::mutex& detection_hooks_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool set_apply_blur_function(ApplyBlurFunction function) {
    {
        std::lock_guard<std::mutex> lock(detection_hooks_mutex());
        ApplyBlurFunction& slot = apply_blur_slot();
        if (!slot) {
            // An empty function also gets here and returns true; the slot then stays empty, so a
            // later call can still fill it.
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

namespace {

// The callback type is the key: two aliases of one signature would share a slot, so each callback
// needs a distinct signature.
template <typename Function>
Function& slot() {
    static Function function;
    return function;
}

template <typename Function>
void set_slot(Function function) {
    std::lock_guard<std::mutex> lock(detection_hooks_mutex());
    // The replaced function ends up in the parameter, which is destroyed after the lock is
    // released, so destructors of its captures do not run under the mutex.
    slot<Function>().swap(function);
}

template <typename Function>
Function get_slot() {
    std::lock_guard<std::mutex> lock(detection_hooks_mutex());
    return slot<Function>();
}

}  // namespace

namespace fq {

void setComputeFeaturePointsCallback(ComputeFeaturePointsCallback callback) {
    set_slot(std::move(callback));
}
ComputeFeaturePointsCallback getComputeFeaturePointsCallback() {
    return get_slot<ComputeFeaturePointsCallback>();
}
void setComputeDetectionsCallback(ComputeDetectionsCallback callback) {
    set_slot(std::move(callback));
}
ComputeDetectionsCallback getComputeDetectionsCallback() {
    return get_slot<ComputeDetectionsCallback>();
}
void setComputeComputeDescriptorsCallback(ComputeDescriptorsCallback callback) {
    set_slot(std::move(callback));
}
ComputeDescriptorsCallback getComputeComputeDescriptorsCallback() {
    return get_slot<ComputeDescriptorsCallback>();
}
void setLookForFeaturesCallback(LookForFeaturesCallback callback) { set_slot(std::move(callback)); }
LookForFeaturesCallback getLookForFeaturesCallback() { return get_slot<LookForFeaturesCallback>(); }

}  // namespace fq

fq::Array<float, 16> build_descriptor(const std::uint8_t* pixels, int width, int height, int x,
                                      int y, const Eigen::MatrixXf& base) {
    // Must come before the casts below, which would turn a negative size into a huge unsigned one.
    if (!pixels || width <= 0 || height <= 0)
        throw std::invalid_argument("build_descriptor: no image (" + std::to_string(width) + "x" +
                                    std::to_string(height) + ")");
    const fqView view{pixels, std::uint32_t(width), std::uint32_t(height)};
    const w::DescriptorFACD d(view, x, y, base);
    fq::Array<float, 16> out;
    std::copy(d.values.begin(), d.values.end(), out.begin());
    return out;
}

float compare_descriptor(const fq::Array<float, 16>& a, const fq::Array<float, 16>& b) {
    return w::DescriptorFACD(a).compare(w::DescriptorFACD(b));
}
