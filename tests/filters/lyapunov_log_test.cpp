// The pose filters' CSV log on its own: the header's 71 names, a row's 71 values in column order
// with extra columns after them, nothing written below CSV level 4, and the shared gyroscope-only
// orientation (started at the first filter's orientation, then integrated) against Eigen.
#include "slam/filters/lyapunov_log.h"

#include "tests/filters/lyapunov_samples.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fq::pfil::GyroOnlyOrientation;
using fq::pfil::kLyapunovLogHeader;
using fq::pfil::LyapunovLogRow;

// An empty field between two commas is kept, but a trailing comma adds none and an empty line
// gives no fields at all, so the sizes checked below count values rather than separators.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ',')) fields.push_back(field);
    return fields;
}


TEST(LyapunovLog, HeaderHasTheSeventyOneNames) {
    const auto names = split(kLyapunovLogHeader);
    ASSERT_EQ(names.size(), 71u);
    EXPECT_EQ(names.front(), "driversTime");
    // The positions are zero-based and pin the places where a missing or swapped name would shift
    // the rest: extR_x at 67 leaves 67 to 69 for the three angles and 70 for the last name.
    EXPECT_EQ(names[44], "gravity_ratio");
    EXPECT_EQ(names[45], "acc_gainOffset");
    EXPECT_EQ(names[52], "imu_rot_x");
    EXPECT_EQ(names[67], "extR_x");
    EXPECT_EQ(names.back(), "static");
}

TEST(LyapunovLog, RowsInColumnOrderOnlyWhenTheLevelAdmitsThem) {
    const wq::test::FreshLyapunovLog log;
    const std::string path = log.path();

    // The values mostly differ from one another so that a shifted column shows. The angles 68, 69,
    // 70 are their own one-based column numbers and land at indices 67 to 69.
    LyapunovLogRow row;
    row.driversTime = 1.5;
    row.hostTime = 2.25;
    row.exteroPosition = {3, 4, 5};
    row.gravityRatio = 0.5;
    row.accGain = 2;
    row.extREuler = {68, 69, 70};
    row.still = 1;

    // This has to come before the admitted rows: they create the file, after which its absence
    // could no longer be checked.
    fq::log::set_csv_level(0);
    fq::pfil::appendLyapunovLogRow(kLyapunovLogHeader, row);
    EXPECT_FALSE(std::filesystem::exists(path));

    fq::log::set_csv_level(9);  // VERBOSE
    fq::pfil::appendLyapunovLogRow(kLyapunovLogHeader, row, Eigen::Vector3d(7, 8, 9));
    fq::pfil::appendLyapunovLogRow(kLyapunovLogHeader, row, 42);
    // The level is process-wide, so it goes back to 0 before later tests run.
    fq::log::set_csv_level(0);

    const auto file = wq::test::fileLines(path);
    // Both calls pass the header, yet it is written once: one header and two rows.
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0], kLyapunovLogHeader);
    const auto first = split(file[file.size() - 2]);
    // A vector adds three fields, 71 + 3 = 74, and the scalar below adds one, 72.
    ASSERT_EQ(first.size(), 74u);
    EXPECT_EQ(first[0], "1.5");
    EXPECT_EQ(first[1], "2.25");
    EXPECT_EQ(first[2], "3");
    EXPECT_EQ(first[4], "5");
    EXPECT_EQ(first[44], "0.5");
    EXPECT_EQ(first[45], "2");
    EXPECT_EQ(first[67], "68");
    EXPECT_EQ(first[69], "70");
    EXPECT_EQ(first[70], "1");
    EXPECT_EQ(first[73], "9");
    const auto second = split(file.back());
    ASSERT_EQ(second.size(), 72u);
    EXPECT_EQ(second[71], "42");
}

TEST(LyapunovLog, GyroOnlyOrientationStartsAtTheFirstFilterAndIntegrates) {
    GyroOnlyOrientation q;
    const Eigen::Matrix3d start = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    const Eigen::Vector3d rate(0.3, -0.2, 0.1);
    // The first call both takes the start and integrates its own step, so the expected value
    // already holds a turn of 0.01 s · 0.374 rad/s. The increment multiplies on the right because
    // the rate is in the body frame.
    Eigen::Matrix3d expected = start * Eigen::AngleAxisd(0.01 * rate.norm(), rate.normalized()).toRotationMatrix();
    EXPECT_TRUE(q.advance(start, 0.01, rate).isApprox(expected, 1e-12));
    // A later filter's orientation is ignored: Q carries on from where it is.
    const Eigen::Vector3d rate2(0, 0, 1);
    expected = expected * Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // Identity is passed on purpose: starting again from it would leave only the 0.02 rad about z
    // and lose the 0.4 rad start.
    EXPECT_TRUE(q.advance(Eigen::Matrix3d::Identity(), 0.02, rate2).isApprox(expected, 1e-12));
}

}  // namespace
