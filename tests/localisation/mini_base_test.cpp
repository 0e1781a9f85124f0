/*
 * Checks that a damaged match set is refused before a solver works on it. The first test breaks
 * copies of one valid two-camera scene in a single way each and runs the check once per intended
 * use, since refinement and RANSAC do not accept the same sets. The second hands a broken set to
 * the solvers themselves and confirms that the exception leaves the caller's pose and report as
 * they were.
 */
#include "slam/localisation/mini_base.h"

#include "localisation_fixtures.h"
#include "slam/localisation/ransac_compute_pose.h"
#include "slam/localisation/robuste_compute_pose.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using namespace loc_test;

// The expected outcome: None means no throw, Range std::out_of_range and Model
// std::invalid_argument.
enum class Error { None, Range, Model };

TEST(CheckMiniBase, ShapeAndModelTable) {
    // Two cameras with 10 matches each give 20 in all, so a range end of 21 is the smallest one
    // out of bounds.
    const Scene scene = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 10, .outlier_ratio = 0.0});
    struct Case {
        const char* what;
        std::function<void(MiniBase&)> change;
        // The two columns differ in two rows: a camera without a range stops only RANSAC, and a
        // model without derivatives stops only refinement.
        Error refinement;
        Error ransac;
        const char* names;  // text the message must hold
    };
    const std::vector<float> ucma{640, 400, 280, 280, 320, 200, 0.5f};
    const Case cases[] = {
        {"intact", [](MiniBase&) {}, Error::None, Error::None, ""},
        {"short p3ds", [](MiniBase& b) { b.p3ds.pop_back(); }, Error::Range, Error::Range, "unequal"},
        {"short descriptors", [](MiniBase& b) { b.descriptors.pop_back(); }, Error::Range, Error::Range, "unequal"},
        {"short i2ds", [](MiniBase& b) { b.i2ds.pop_back(); }, Error::Range, Error::Range, "unequal"},
        {"no descriptors, i3ds or i2ds",
         [](MiniBase& b) {
             b.descriptors.clear();
             b.i3ds.clear();
             b.i2ds.clear();
         },
         Error::None, Error::None, ""},
        {"no i3ds, short descriptors",
         [](MiniBase& b) {
             // An empty i3ds is accepted, so the error has to come from the 19 descriptors left
             // against 20 matches.
             b.i3ds.clear();
             b.descriptors.pop_back();
         },
         Error::Range, Error::Range, "unequal"},
        {"range past the end", [](MiniBase& b) { b.ranges[1].end = 21; }, Error::Range, Error::Range, "camera 1"},
        {"inverted range", [](MiniBase& b) { b.ranges[0].first = 5, b.ranges[0].end = 4; }, Error::Range,
         Error::Range, "camera 0"},
        {"camera beyond the rig", [](MiniBase& b) { b.ranges[1].camera = 2; }, Error::Range, Error::Range,
         "camera 2"},
        {"camera without range", [](MiniBase& b) { b.ranges.pop_back(); }, Error::None, Error::Range, "camera 1"},
        {"no model", [](MiniBase& b) { b.cameras.cameras[1].model.reset(); }, Error::Model, Error::Model,
         "camera 1"},
        {"model without derivatives",
         [&](MiniBase& b) { b.cameras.cameras[0].model = fq::CameraModel_<float>::create(Types::UCMALPHA, ucma); },
         Error::Model, Error::None, "camera 0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh copy per case keeps one case's damage out of the next; both uses then check the
        // same copy.
        MiniBase b = scene.base;
        k.change(b);
        for (const auto& [use, expected] :
             {std::pair{MiniBaseUse::Refinement, k.refinement}, std::pair{MiniBaseUse::Ransac, k.ransac}}) {
            try {
                check_mini_base(b, use);
                // Reached only when nothing was thrown, so a row that expects an error fails here.
                EXPECT_EQ(expected, Error::None);
            } catch (const std::out_of_range& e) {
                EXPECT_EQ(expected, Error::Range);
                // The text ties the exception to the intended defect; the right type raised for
                // another camera would still fail.
                EXPECT_NE(std::string(e.what()).find(k.names), std::string::npos) << e.what();
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(expected, Error::Model);
                EXPECT_NE(std::string(e.what()).find(k.names), std::string::npos) << e.what();
            }
        }
    }
}

TEST(CheckMiniBase, SolversThrowWithPoseAndReportUntouched) {
    Scene s = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 40, .outlier_ratio = 0.0});
    // Only 80 matches exist, so camera 1's range runs far past the end.
    s.base.ranges[1].end = 1000;
    const w::PoseT start = perturbed(s.truth, 1.0, 0.01);
    w::PoseT pose = start;
    InfoRobusteComputePose info;
    LocalizationConfig c;
    c.nb_lm_iteration_compute_pose = 5;
    EXPECT_THROW(robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, false, false, info),
                 std::out_of_range);
    EXPECT_THROW(robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, true, false, info),
                 std::out_of_range);
    EXPECT_EQ(pose, start);
    EXPECT_EQ(info.initial_pose, w::PoseT());
    EXPECT_TRUE(info.stage_1.iterations.empty());
    // A reference to the pose's base part, so anything RANSAC wrote through it would show in the
    // comparison below.
    fq::Transform_<double>& T = pose;
    EXPECT_THROW(ransac_compute_pose(s.base, T, 25, 4.0, 10), std::out_of_range);
    EXPECT_EQ(pose, start);
}

}  // namespace
