// The bound of the controller pose filter's IMU queue: with the IMU worker held inside a sample,
// at most kMaxPendingImu samples wait, the oldest are dropped with a WARNING, the filter's idle
// wait still returns, and the kept samples are processed in order once the worker goes on.
#include "slam/controller/controller_pose_filter.h"

#include "tests/controller/worker_gate.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ctrl {

struct ControllerPoseFilterTestAccess {
    static void setBeforeImuSample(ControllerPoseFilter& f, std::function<void(const ImuData&)> hook) {
        f.beforeImuSample = std::move(hook);
    }
    static std::size_t pendingImu(const ControllerPoseFilter& f) { return f.imuWorker.size(); }
};

}  // namespace ctrl

namespace {

using ctrl::ControllerPoseFilter;
using Access = ctrl::ControllerPoseFilterTestAccess;

// A controller at rest, level: sample k at 1 + k / 1000 s.
ImuData restingSample(long k) {
    ImuData s;
    s.time = 1.0 + double(k) / 1000.0;
    s.accel = Eigen::Vector3d(0, 0, 9.81);
    s.flags[0] = s.flags[1] = 1;
    return s;
}

// Holds the IMU worker inside the first sample until released, and records every sample the
// worker takes, in the order taken.
struct HeldWorker {
    wq::test::WorkerGate gate;
    std::mutex mutex;  // guards taken
    std::vector<double> taken;

    void attach(ControllerPoseFilter& filter) {
        Access::setBeforeImuSample(filter, [this](const ImuData& s) {
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                taken.push_back(s.time);
                first = taken.size() == 1;
            }
            if (first) gate.pass();
        });
    }
    std::vector<double> takenSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }
};

constexpr std::size_t kBound = ControllerPoseFilter::kMaxPendingImu;

// The worker held inside sample 0 from the start of each test; released at the end whatever
// the test did, before the filter (declared last, so destroyed first) joins its workers.
class ControllerPoseFilterImuQueue : public ::testing::Test {
protected:
    void SetUp() override {
        held.attach(filter);
        filter.addImu(restingSample(0));
        held.gate.waitEntered();
    }
    void TearDown() override { held.gate.release(); }
    HeldWorker held;
    ControllerPoseFilter filter;
};

TEST_F(ControllerPoseFilterImuQueue, KeepsTheNewestSamplesWhileTheWorkerIsHeld) {
    const long extra = 500;
    std::string warnings;
    {
        wq::test::SlamConsoleCapture capture(fq::log::WARNING);
        for (long k = 1; k <= long(kBound) + extra; ++k) {
            filter.addImu(restingSample(k));
            if (k <= long(kBound)) {
                ASSERT_EQ(Access::pendingImu(filter), std::size_t(k));
            }
        }
        EXPECT_EQ(Access::pendingImu(filter), kBound);
        warnings = capture.text();
    }
    EXPECT_NE(warnings.find("Controller pose filter: 4000 IMU samples waiting, the oldest dropped"),
              std::string::npos)
        << warnings;

    held.gate.release();
    filter.waitUntilIdle();  // the dropped samples count as done, or this would never return
    const std::vector<double> taken = held.takenSoFar();
    ASSERT_EQ(taken.size(), 1 + kBound);
    EXPECT_EQ(taken[0], restingSample(0).time);
    for (std::size_t i = 1; i < taken.size(); ++i)
        ASSERT_EQ(taken[i], restingSample(extra + long(i)).time) << i;

    // The kept samples are the filter's: a pose inside their span is fused and answered.
    const double t = restingSample(long(kBound) + extra - 100).time;
    filter.addExtero(w::PoseT(fq::Transform_<double>(), t), 90);
    filter.waitUntilIdle();
    const ControllerPoseFilter::Answer answer = filter.getPoseAt(t);
    EXPECT_EQ(answer.first.time, t);
    EXPECT_LT(answer.first.t.norm(), 1e-6);
}

// Two producers racing while the worker is held: the drop and the append are one step, so the
// queue never passes the bound, and every sample is either processed or counted as dropped.
TEST_F(ControllerPoseFilterImuQueue, ConcurrentProducersStayWithinTheBound) {
    const long perProducer = 3000;
    std::mutex boundMutex;
    std::size_t most = 0;
    auto produce = [&](long first) {
        for (long k = first; k < first + perProducer; ++k) {
            filter.addImu(restingSample(k));
            const std::size_t pending = Access::pendingImu(filter);
            std::lock_guard<std::mutex> lock(boundMutex);
            most = std::max(most, pending);
        }
    };
    {
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);  // the drop warnings stay off the test log
        std::thread a(produce, 1), b(produce, 1 + perProducer);
        a.join();
        b.join();
    }
    EXPECT_EQ(most, kBound);
    EXPECT_EQ(Access::pendingImu(filter), kBound);
    held.gate.release();
    filter.waitUntilIdle();
    EXPECT_EQ(held.takenSoFar().size(), 1 + kBound);
}

}  // namespace
