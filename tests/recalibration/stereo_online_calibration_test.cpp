#include "slam/mapping/stereo_online_calibration.h"

#include "recalibration_fixture.h"
#include "slam/impl/misc/couleur.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

std::string refine_output(StereoOnlineCalibration& calibration, MultiCameras& rig) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    calibration.refine(rig);
    testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos) out.push_back(line);
    return out;
}

TEST(StereoOnlineCalibration, EmptyStoreAndEmptyPair) {
    MultiCameras rig = wq::test::builder_pair(true);
    StereoOnlineCalibration calibration;
    std::string out = refine_output(calibration, rig);
    EXPECT_TRUE(lines_with(out, "Overlap[").empty()) << out;
    EXPECT_EQ(lines_with(out, "Intrinsic[0]").size(), 2u) << "refine_intrinsic did not run";

    calibration.store().overlap_matches[{0, 1}] = {};
    out = refine_output(calibration, rig);
    const std::string bw = couleur.bold() + couleur.white(), reset = couleur.reset();
    EXPECT_NE(out.find(bw + "Before Overlap[0,1], Min,Max,Median : 1e+30, 0, 0 / 0 // 0, 0" + reset + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(bw + "After Overlap[0,1], Min,Max,Median : 1e+30, 0, 0 / 0" + reset + "\n"), std::string::npos)
        << out;
}

// Camera 1's focal length +1 % and v0 +2 px: the rows of the pair's matches disagree before and
// agree after.
TEST(StereoOnlineCalibration, TheRectifiedErrorFallsWithTheRefinement) {
    const MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig = truth;
    wq::test::perturb_focal(rig, 1, 1.01, 2.0);
    StereoOnlineCalibration calibration;
    const auto m = wq::test::project_matches(truth, 0, 1, 1500, 0.3, 17);
    calibration.store().overlap_matches[{0, 1}] = {m.a, m.b};
    const std::string out = refine_output(calibration, rig);
    const std::regex number_line(R"(Overlap\[0,1\], Min,Max,Median : ([^,]+), ([^,]+), (\S+) / (\d+))");
    std::smatch before, after;
    const auto b = lines_with(out, "Before Overlap"), a = lines_with(out, "After Overlap");
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_TRUE(std::regex_search(b[0], before, number_line)) << b[0];
    ASSERT_TRUE(std::regex_search(a[0], after, number_line)) << a[0];
    EXPECT_EQ(std::stoul(before[4]), m.a.size());
    const double median_before = std::stod(before[3]), median_after = std::stod(after[3]);
    EXPECT_GT(median_before, 1.0);
    EXPECT_LT(median_after, 0.5);
    EXPECT_NE(b[0].find(" // " + std::to_string(m.a.size()) + ", " + std::to_string(m.b.size())), std::string::npos);
}

}  // namespace
