/*
 * Checks how a roll angle per camera is worked out for descriptor rotation, from two kinds of
 * input: rig poses paired with camera models, and bare 3 x 3 rotation matrices. The first test
 * feeds both constructions the same rolls and compares the angles, then reads the captured output
 * for the lines that report them. The second puts a camera that looks backward in the middle of a
 * rig and checks where the list of angles ends and what is read past that end.
 */
#include "slam/config/descriptor_camera_rotation.h"

#include "features_test_support.h"
#include "rig_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using Types = fq::CameraModelTypeCodes;

Eigen::Matrix3d roll(double degrees) {
    return Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

// Brings an angle difference into -pi..pi, so results a full turn apart compare as equal: 350
// degrees becomes -10.
double wrap(double a) { return std::remainder(a, 2 * M_PI); }

TEST(DescriptorCameraRotation, BothConstructionsAgreeOnRollDifferences) {
    const double rolls[] = {0, 10, -35, 90, 170};
    const UCM ucm = features_test::make_ucm(Types::UCMXI, features_test::kUcmxi640);
    std::vector<DescriptorCameraRotation::RigCamera> rig;
    std::vector<std::array<float, 9>> matrices;
    for (const double r : rolls) {
        const Eigen::Matrix3d R = roll(r);
        rig.emplace_back(fq::Transform_<double>(R, Eigen::Vector3d::Zero()), ucm.model_d());
        std::array<float, 9> m;
        // Stored row by row, so R(1, 2) lands at index 5; a transposed copy would flip the sign of
        // each roll.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[std::size_t(3 * i + j)] = float(R(i, j));
        matrices.push_back(m);
    }
    // Collected only after the loop: the nine floats live inside the elements of matrices, and a
    // push_back that reallocates would leave earlier pointers dangling.
    std::vector<const float*> pointers;
    for (const auto& m : matrices) pointers.push_back(m.data());
    std::optional<DescriptorCameraRotation> from_matrices;
    const auto out = features_test::capture(fq::log::WARNING, [&] { from_matrices.emplace(pointers); });
    const DescriptorCameraRotation from_rig(rig);
    ASSERT_EQ(from_rig.angles.size(), 5u);
    ASSERT_EQ(from_matrices->angles.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(rolls[k]);
        EXPECT_NEAR(wrap(from_matrices->angle(int(k)) - rolls[k] * M_PI / 180.0), 0.0, 1e-5);
        // Matrix angles are compared with the roll itself, rig angles only after subtracting
        // camera 0, whose roll is 0.
        EXPECT_NEAR(wrap(double(from_rig.angle(int(k))) - from_rig.angle(0) - rolls[k] * M_PI / 180.0), 0.0, 1e-5);
    }
    EXPECT_EQ(out.out.rfind("create DescriptorCameraRotation 5\n", 0), 0u) << out.out;
    for (const char* line : {"Camera 1 has 10 degrees of image rotation", "Camera 2 has -35 degrees of image rotation",
                             "Camera 3 has 90 degrees of image rotation", "Camera 4 has 170 degrees of image rotation"})
        EXPECT_EQ(features_test::count_of(out.out, line), 1) << line << "\n" << out.out;
    EXPECT_EQ(from_matrices->angle(5), 0.0f);
}

TEST(DescriptorCameraRotation, BackwardCameraStopsTheList) {
    // A unified model: it refuses points behind the camera (a pinhole's formula would not).
    const UCM ucm = features_test::make_ucm(Types::UCMXI, features_test::kUcmxi640);
    // Half a turn about Y: a proper rotation that reverses the viewing axis.
    Eigen::Matrix3d back;
    back << -1, 0, 0, 0, 1, 0, 0, 0, -1;
    // Three forward cameras, then one backward, then another forward one.
    std::vector<DescriptorCameraRotation::RigCamera> rig;
    for (int k = 0; k < 3; ++k)
        rig.emplace_back(fq::Transform_<double>(roll(10.0 * k), Eigen::Vector3d::Zero()), ucm.model_d());
    rig.emplace_back(fq::Transform_<double>(back, Eigen::Vector3d::Zero()), ucm.model_d());
    rig.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()), ucm.model_d());
    std::optional<DescriptorCameraRotation> r;
    const auto out = features_test::capture(fq::log::ERROR, [&] { r.emplace(rig); });
    EXPECT_EQ(features_test::count_of(out.log, "Cannot project central point in each camera"), 1);
    ASSERT_EQ(r->angles.size(), 3u);
    EXPECT_NE(r->angle(2), 0.0f);
    // An index past the end of the list reads as 0, also for camera 4, which does look forward.
    EXPECT_EQ(r->angle(3), 0.0f);
    EXPECT_EQ(r->angle(4), 0.0f);
}

}  // namespace
