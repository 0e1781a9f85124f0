// The IMU-only orientation filter fed on one thread while another queries it, clears it and
// writes its calibration: under the filter's one mutex every answer is a state it made.
#include "slam/filters/imu3dof/filter.h"

#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <thread>

namespace imu3dof_filter_threads_test {
namespace {

using fq::imu3dof::Filter;
using fq::imu3dof::InertialData;

TEST(Imu3dofOrientationFilterThreads, QueriesAndClearsRaceWithSamples) {
    wq::test::TestFolder folder;
    // The no-state and old-query lines of the racing queries go nowhere.
    struct Sink : std::streambuf {
        int overflow(int c) override { return c; }
    } sink;
    std::streambuf* saved = std::cerr.rdbuf(&sink);
    {
        Filter f("SN-T", 200, folder.path(""));
        f.config().useDynamicCalibration = true;
        f.config().estimateAccOffset = true;
        std::atomic<double> newest{-1};
        std::atomic<bool> done{false}, querying{false};
        std::thread producer([&] {
            while (!querying) std::this_thread::yield();  // the two threads overlap from the start
            for (int k = 0; k < 4000; ++k) {
                InertialData d;
                d.time = 10 + 0.005 * k;
                // Rest for 3 s (a stationary period that ends writes the file), then turning.
                d.gyro = k < 600 ? Eigen::Vector3d::Zero() : Eigen::Vector3d(0.3, -0.2, 0.1);
                d.acc = Eigen::Vector3d(0, -1, 0);
                d.temperature = 30;
                f.update(d);
                newest = d.time;
            }
            done = true;
        });
        int cleared = 0;
        querying = true;
        do {
            const double t = newest.load();
            const fq::imu3dof::State3Dof a = f.get3dofAt(t - 0.0025);
            if (a.time != -1) {
                EXPECT_TRUE(a.rotation.allFinite());
                EXPECT_NEAR(a.rotation.determinant(), 1, 1e-9);
            }
            // Clears only after the rest, so that its calibration is written whatever the timing.
            if (t > 13.5 && ++cleared % 5000 == 0) f.clear();
        } while (!done);
        producer.join();
        // A last clear may have come after the last sample: one more sample seeds a state.
        InertialData last;
        last.time = newest.load() + 0.005;
        last.acc = Eigen::Vector3d(0, -1, 0);
        f.update(last);
        EXPECT_EQ(f.get3dofAt(last.time).time, last.time);
    }
    std::cerr.rdbuf(saved);
    EXPECT_TRUE(std::filesystem::exists(folder.path("SN-T.wqcd")));
}

}  // namespace
}  // namespace imu3dof_filter_threads_test
