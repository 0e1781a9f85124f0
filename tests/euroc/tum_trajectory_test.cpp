// The TUM output parsed back: EuRoC times to the nanosecond, positions, and quaternions against
// Eigen's of the same rotations.
#include "tum_trajectory.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Writes six poses 50 ms apart, then reads the file line by line and compares each field with the
// pose of the same index.
TEST(TumTrajectory, ParsedBackAgainstEigenQuaternions) {
    // Near this size neighbouring doubles are 256 ns apart, so the expected times are computed in
    // integers. The pose at 1.0 s is expected at exactly this time.
    const std::int64_t t0_ns = 1403715273262142976;
    std::vector<fq::Pose> poses;
    std::vector<Eigen::Quaterniond> expected;
    for (int i = 0; i < 6; ++i) {
        // The angles run from -1.4 to 1.6 rad, covering both directions of turn. AngleAxisd
        // requires a unit axis, hence the normalisation.
        const Eigen::Matrix3d R =
            Eigen::AngleAxisd(0.6 * i - 1.4, Eigen::Vector3d(0.3, 1.0 - 0.2 * i, 0.5).normalized()).toRotationMatrix();
        fq::Pose p;
        p.timestamp = 1.0 + 0.05 * i;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) p.rotation[std::size_t(3 * r + c)] = R(r, c);
            p.translation[std::size_t(r)] = 0.25 * i - r;
        }
        poses.push_back(p);
        expected.emplace_back(R);
    }
    const std::string path = (std::filesystem::path(WQ_BUILD_DIR) / "euroc_tum_test.tum").string();
    ASSERT_TRUE(wq::replay::write_tum(path, poses, t0_ns));

    std::ifstream in(path);
    std::string line;
    std::size_t i = 0;
    for (; std::getline(in, line); ++i) {
        // Stops before a surplus line would index past the poses; the count after the loop catches
        // missing lines.
        ASSERT_LT(i, poses.size());
        std::istringstream fields(line);
        // Kept as text, since reading it into a double would lose the last digits.
        std::string t;
        double v[7];
        fields >> t;
        for (double& x : v) ASSERT_TRUE(fields >> x) << line;
        const std::int64_t want_ns = t0_ns + std::int64_t(i) * 50000000;
        // Pads the fraction to nine digits: a remainder of 5 ns would read 000000005.
        EXPECT_EQ(t, std::to_string(want_ns / 1000000000) + "." + [&] {
            std::string frac = std::to_string(want_ns % 1000000000);
            return std::string(9 - frac.size(), '0') + frac;
        }());
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(v[r], poses[i].translation[std::size_t(r)], 1e-9);
        // Eigen's constructor takes w first, so the last field in the file is passed first.
        const Eigen::Quaterniond q(v[6], v[3], v[4], v[5]);  // file order x y z w
        // q and -q are the same rotation, so the sign of the dot product is ignored.
        EXPECT_NEAR(std::abs(q.dot(expected[i])), 1.0, 1e-8) << line;
    }
    EXPECT_EQ(i, poses.size());
    std::filesystem::remove(path);
}

}  // namespace
