// One calibration file shared by two writing stores and a reading one: every reload reads one of
// the two contents whole.
#include "slam/filters/dynamic_calibration_storage.h"

#include "tests/support/calibration_store_content.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using fq::pfil::DynamicCalibrationStorage;
using Points = DynamicCalibrationStorage::Points;

// A store whose lists are long enough that a torn file would show.
DynamicCalibrationStorage make(const std::string& dir, double value, int tag) {
    DynamicCalibrationStorage s("shared-device", dir);
    Points list;
    // Every point depends on value, so the two stores differ at each index: at i = 2 one made with
    // 0.25 holds 0.5 where one made with -0.125 holds -0.25.
    for (int i = 0; i < 161; ++i) list.push_back({0.5 * i, value * i, value * 1e-6});
    s.setGyroOffset(list, list, list);
    s.setAccOffset(list, list, list);
    s.setExtR(tag, Eigen::AngleAxisd(value, Eigen::Vector3d::UnitX()).toRotationMatrix());
    return s;
}

bool sameContent(const DynamicCalibrationStorage& a, const DynamicCalibrationStorage& b) {
    return wq::test::CalibrationStoreContent::of(a) == wq::test::CalibrationStoreContent::of(b);
}

TEST(CalibrationStoreThreads, ReadersSeeOneWholeFileWhileTwoStoresWriteIt) {
    wq::test::TestFolder folder;
    // The parent of a path inside the folder is the folder itself; "x" is only a placeholder name.
    const std::string dir = std::filesystem::path(folder.path("x")).parent_path().string();
    const DynamicCalibrationStorage a = make(dir, 0.25, 3);
    const DynamicCalibrationStorage b = make(dir, -0.125, 200);
    // Written before the threads start, so even the first reload has a file to find and a refusal
    // can't just mean that it is missing.
    ASSERT_TRUE(a.write());

    std::atomic<int> writersDone{0}, failedWrites{0};
    auto writer = [&](const DynamicCalibrationStorage& store) {
        for (int i = 0; i < 150; ++i) {
            if (!store.write()) ++failedWrites;
        }
        ++writersDone;
    };
    // std::cref keeps std::thread from copying the store.
    std::thread wa(writer, std::cref(a));
    std::thread wb(writer, std::cref(b));
    int reloads = 0, refused = 0, foreign = 0;
    // Reading overlaps the writers until both finish, and goes on to at least 10 reloads: if they
    // end after 4, six more follow.
    while (writersDone < 2 || reloads < 10) {
        // A fresh store each turn, so content from an earlier reload can't pass for this one's.
        DynamicCalibrationStorage reader("shared-device", dir);
        if (!reader.reload()) {
            ++refused;
        } else if (!sameContent(reader, a) && !sameContent(reader, b)) {
            ++foreign;
        }
        ++reloads;
    }
    // Both joins come before the checks, so the failure count is final and no write is under way
    // when the folder is listed.
    wa.join();
    wb.join();
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(refused, 0) << "a reload refused a torn file";
    EXPECT_EQ(foreign, 0) << "a reload mixed the two contents";
    EXPECT_GT(reloads, 0);
    // Only the file remains: each writer's temporary was renamed.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"shared-device.wqcd"});
}

}  // namespace
