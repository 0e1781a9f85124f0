#include "slam/filters/gyro_filter.h"

#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/impl/time/clock.h"

#include <Eigen/Geometry>

#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

namespace w {

GyroFilter::GyroFilter(Clock clock_) : clock(clock_ ? std::move(clock_) : Clock([] { return w::now(); })) {}

GyroFilter::~GyroFilter() { reset(false); }

void GyroFilter::update_extero(const PoseT& pose, double confidence, bool) {
    // One NaN here would turn every published orientation into NaN until the next pose.
    if (!std::isfinite(pose.time) || !pose.R.allFinite() || !pose.t.allFinite() || !std::isfinite(confidence)) {
        FQ_LOG(fq::log::DEBUG) << "GyroFilter drops a pose with a non-finite time, rotation, translation or confidence";
        return;
    }
    if (confidence <= 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    lastRotation = pose.R;
    lastTranslation = pose.t;
    lastTime = pose.time;
    lastConfidence = confidence;
}

void GyroFilter::update_imu(const ImuData& sample) {
    if (!std::isfinite(sample.time) || !sample.gyro.allFinite()) {
        FQ_LOG(fq::log::DEBUG) << "GyroFilter drops an IMU sample with a non-finite time or gyroscope";
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    imu.push_back(sample);
}

namespace {

// Exp([v]×) as a unit quaternion: (cos(|v|/2), v·sin(|v|/2)/|v|), the sine ratio through its
// series near 0. The same rotation as w::rotation_exp, composed at a third of the cost of 3×3
// products.
Eigen::Quaterniond quaternion_exp(const Eigen::Vector3d& v) {
    const double half = 0.5 * v.norm();
    const double sine = std::sin(half);
    const double cosine = std::cos(half);  // with the sine: one sincos
    const double ratio = half >= 0.00040283203125 ? 0.5 * sine / half : 0.5 * (1.0 - half * half / 6.0);
    return Eigen::Quaterniond(cosine, ratio * v.x(), ratio * v.y(), ratio * v.z());
}

}  // namespace

GyroFilter::OutputState GyroFilter::stateAtLocked(double t) {
    if (clock() - lastTime > kConfidenceTimeout) lastConfidence = 0;
    // R = last rotation · Exp(ω₁Δt₁) · Exp(ω₂Δt₂) ⋯, the increments applied on the right (body
    // frame) and composed as quaternions.
    Eigen::Quaterniond turn = Eigen::Quaterniond::Identity();
    double c = lastTime;
    // Each sample's rate is held over the interval that ends at it.
    for (const ImuData& sample : imu) {
        if (sample.time > lastTime) {
            turn = turn * quaternion_exp(sample.gyro * (sample.time - c));
            c = sample.time;
        }
    }
    if (!imu.empty() && c > lastTime) turn = turn * quaternion_exp(imu.back().gyro * (t - c));

    OutputState state = OutputState::Zero();
    state.pose.R = lastRotation * turn.normalized().toRotationMatrix();
    state.pose.t = lastTranslation;
    state.pose.time = t;
    state.confidence = lastConfidence;
    state.poseFrom = FromGyroFilter;
    return state;
}

GyroFilter::OutputState GyroFilter::getStateAt(double t) {
    std::lock_guard<std::mutex> lock(mutex);
    return stateAtLocked(t);
}

GyroFilter::OutputState GyroFilter::getStateWithPred(double predictionTime, double, double, double) {
    return getStateAt(clock() + predictionTime);
}

void GyroFilter::reset(bool restart) {
    stop = true;
    // From the publishing thread itself: the error a self-join reports, raised here rather than by
    // joining (a self-join attempt also upsets thread sanitizers' bookkeeping).
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "GyroFilter::reset called from its publishing thread");
    }
    if (thread.joinable()) thread.join();
    if (!restart) return;
    stop = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!result_callback) {
        FQ_LOG(fq::log::ERROR) << "GyroFilter setting empty callback";
        return;
    }
    std::atomic<bool> started{false};
    thread = std::thread([this, &started] { publish(started); });
    // The thread reports before it takes the mutex held here.
    while (!started) w::tempo(1);
}

void GyroFilter::publish(std::atomic<bool>& started) {
    set_current_thread_name("wq_slam_gyro");
    started = true;
    double lastErrorLog = -1e300;
    while (!stop) {
        w::tempo(kPublishPeriodMs);
        // An exception leaving this thread would end the process: log it (at most once a second)
        // and go on publishing.
        const char* failure = nullptr;
        std::string what;
        try {
            OutputState state;
            {
                std::lock_guard<std::mutex> lock(mutex);
                state = stateAtLocked(clock());
            }
            result_callback(state);
        } catch (const std::exception& e) {
            failure = "exception";
            what = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        if (failure != nullptr) {
            const double now = w::now();
            if (now - lastErrorLog >= 1.0) {
                lastErrorLog = now;
                FQ_LOG(fq::log::ERROR) << "GyroFilter publishing thread caught an " << failure << ": " << what;
            }
        }
    }
}

}  // namespace w
