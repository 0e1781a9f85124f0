/*
 * Supplies the behaviour a pose filter inherits unless it overrides it: prediction becomes a plain
 * time query, reset just logs, and the callback is stored for the derived class to call.
 */
#include "slam/filters/filter.h"

#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"

#include <utility>

namespace fq::pfil {

UnorderedPoseFilterBase::OutputState UnorderedPoseFilterBase::OutputState::Zero() {
    return OutputState{};
}

}  // namespace fq::pfil

namespace w {

Filter::~Filter() = default;

Filter::OutputState Filter::getStateWithPred(double predictionTime, double, double, double) {
    // Dispatches to the derived getStateAt: a clock at 12.0 and predictionTime 0.05 query 12.05.
    return getStateAt(w::now() + predictionTime);
}

void Filter::reset(bool) {
    FQ_LOG(fq::log::DEV) << "Calling unimplemented void Filter::reset(bool)";
}

void Filter::setResultCallback(ResultCallback callback) {
    result_callback = std::move(callback);
}

}  // namespace w
