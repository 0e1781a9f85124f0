/*
 * Runs the stereo refinement on a two-camera rig and judges it mainly by the text it prints. A
 * test fills the store's overlap matches under the key {0, 1}, calls refine through refine_output,
 * and parses the Before and After lines back into numbers with error_line, so the printed format
 * is itself under test. The matches are absent, taken from the EuRoC excerpt, or projected from a
 * known rig.
 */
#include "slam/mapping/stereo_online_calibration.h"

#include "euroc_scenes.h"
#include "recalibration_fixture.h"
#include "slam/calibration/calibration.h"
#include "slam/impl/log/couleur.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

// Captures both streams but returns stdout alone. gtest allows one active capture per stream, so
// each capture has to be closed here before the next call. The rig is refined in place.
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

    // An entry with two empty lists is not the same as no entry: the pair now gets its lines, with
    // the minimum at 1e+30 and zeros elsewhere.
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
struct ErrorLine {
    double min, max, median;
    std::size_t count;
};

// The numbers of the one "<heading> Overlap[0,1]" line.
ErrorLine error_line(const std::string& out, const std::string& heading) {
    const auto lines = lines_with(out, heading + " Overlap[0,1]");
    EXPECT_EQ(lines.size(), 1u) << out;
    // The first two numbers end at a comma, the median at a space. "1e+30, 0, 0 / 0" gives min
    // 1e30, max 0, median 0 and count 0.
    const std::regex numbers(R"(Min,Max,Median : ([^,]+), ([^,]+), (\S+) / (\d+))");
    std::smatch m;
    // The EXPECT above does not leave the function, so the empty case is tested before lines[0] is
    // read.
    if (lines.empty() || !std::regex_search(lines[0], m, numbers)) {
        ADD_FAILURE() << "no error line " << heading;
        return {};
    }
    return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stoul(m[4])};
}

// The excerpt's real matches on its rig with Kannala-Brandt fits of its cameras: the refinement
// does not make the pair's rows disagree more.
TEST(StereoOnlineCalibration, TheExcerptsMedianRowErrorDoesNotGrow) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const wq::test::EurocRig euroc = wq::test::read_euroc_rig(mav0);
    MultiCameras rig = convert_calibration(euroc.calibration());
    for (int c = 0; c < 2; ++c) rig.cameras[c].ucm = wq::test::fit_kannala_brandt(euroc.cameras[c]).ucm;
    const wq::test::EurocMatches m = wq::test::euroc_matches(mav0);
    StereoOnlineCalibration calibration;
    calibration.store().overlap_matches[{0, 1}] = {m.p0, m.p1};
    const std::string out = refine_output(calibration, rig);
    const ErrorLine before = error_line(out, "Before"), after = error_line(out, "After");
    EXPECT_EQ(before.count, m.p0.size());
    EXPECT_LE(after.median, before.median);
    std::printf("excerpt rectified row error: median %.4f px before, %.4f px after (%zu matches)\n", before.median,
                after.median, before.count);
}

TEST(StereoOnlineCalibration, TheRectifiedErrorFallsWithTheRefinement) {
    const MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig = truth;
    wq::test::perturb_focal(rig, 1, 1.01, 2.0);
    StereoOnlineCalibration calibration;
    // Projected with truth rather than rig, so apart from the noise the perturbation of camera 1
    // is what makes the rows disagree.
    const auto m = wq::test::project_matches(truth, 0, 1, 1500, 0.3, 17);
    calibration.store().overlap_matches[{0, 1}] = {m.a, m.b};
    const std::string out = refine_output(calibration, rig);
    const ErrorLine before = error_line(out, "Before"), after = error_line(out, "After");
    EXPECT_EQ(before.count, m.a.size());
    // The 2 px offset of v0 puts the median above 1 px; afterwards about the 0.3 px noise remains,
    // hence the 0.5 limit.
    EXPECT_GT(before.median, 1.0);
    EXPECT_LT(after.median, 0.5);
    // The count used and the sizes of both lists must agree, which shows that no match was
    // dropped.
    EXPECT_NE(out.find(" / " + std::to_string(m.a.size()) + " // " + std::to_string(m.a.size()) + ", " +
                       std::to_string(m.b.size())),
              std::string::npos);
}

}  // namespace
