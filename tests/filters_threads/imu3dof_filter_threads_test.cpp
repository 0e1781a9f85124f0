// IMU 3-DoF filters on several threads at once: the process-wide gyroscope-only orientation of
// their log and the shared CSV file take every step of every filter, rows whole and never mixed.
#include "slam/filters/imu3dof_filter.h"

#include "slam/filters/lyapunov_log.h"
#include "slam/impl/log/log_settings.h"
#include "slam/impl/threads/thread_name.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

using fq::pfil::Extero;
using fq::pfil::Imu;
using fq::pfil::Imu3DofFilter;

// Each filter logs from its own thread into one file. The row count shows that no step is lost,
// and the field count of each row shows that no two rows are interleaved.
TEST(Imu3DofFilterThreads, FiltersOnSeveralThreadsShareTheLogWhole) {
    wq::test::TestFolder folder;
    {
        // A writer cached for this log name by an earlier test is dropped before the new prefix is
        // set, so the rows go to this test's folder.
        auto& statics = fq::log::priv::csvSaveSingleton();
        std::lock_guard<std::mutex> lock(statics.mutex);
        statics.writers.erase(fq::pfil::kLyapunovLogFile);
    }
    fq::log::set_csv_prefix_path(folder.path(""));
    fq::log::set_csv_level(4);
    // The diagnostic lines of the corrected steps go nowhere.
    struct Sink : std::streambuf {
        int overflow(int c) override { return c; }
    } sink;
    // Swapped before the threads start and restored after they are joined, so no thread uses
    // std::cerr while its buffer changes.
    std::streambuf* saved = std::cerr.rdbuf(&sink);

    constexpr int kThreads = 3;
    constexpr int kSteps = 400;
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([k] {
            set_current_thread_name("wq_test_3dof");
            Imu3DofFilter filter;
            Imu imu;
            imu.hasAcc = imu.hasGyro = true;
            imu.acc = Eigen::Vector3d(0.05 * k, -1, 0);
            imu.gyro = Eigen::Vector3d(0.01, -0.02 * k, 0.005);
            // The bound is inclusive: 401 steps per filter, of which the first, a pose, only
            // initialises and logs no row.
            for (int i = 0; i <= kSteps; ++i) {
                imu.t = 100 + 0.005 * i;
                // Samples are 5 ms apart and every fifth carries a pose, so both update paths
                // write to the log.
                if (i % 5 == 0) {
                    filter.update(Extero(imu.t, fq::Transform_<double>(), 1), imu);
                } else {
                    filter.updateImu(imu, false);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::cerr.rdbuf(saved);
    fq::log::set_csv_level(0);

    std::ifstream in(folder.path(fq::pfil::kLyapunovLogFile));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    // One header and 3 * 400 step rows make 1201 lines.
    ASSERT_EQ(rows.size(), std::size_t(1 + kThreads * kSteps));
    EXPECT_EQ(rows[0], Imu3DofFilter::logHeader());
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::istringstream fields(rows[r]);
        int count = 0;
        for (std::string f; std::getline(fields, f, ',');) ++count;
        ASSERT_EQ(count, 77) << "row " << r;
    }
    // The writer is removed before the folder goes out of scope, so later tests don't inherit it.
    auto& statics = fq::log::priv::csvSaveSingleton();
    std::lock_guard<std::mutex> lock(statics.mutex);
    statics.writers.erase(fq::pfil::kLyapunovLogFile);
}

}  // namespace
