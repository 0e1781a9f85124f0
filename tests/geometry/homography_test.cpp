// Rectifying homographies: the parallel rig, true matches on random and realistic rigs, the
// degenerate baselines, the forward-ray bound, symmetry, and noisy row errors against OpenCV's
// stereo rectification.
#include "slam/geometry/homography.h"
#include "slam/geometry/projection.h"

#include "tests/support/shared_data.h"
#include "two_view_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace geotest;

// Averages the intrinsics of both cameras. The rectified views share this matrix, so a row means
// the same in both; the zero off-diagonal entry K(0, 1) means no skew.
Eigen::Matrix3d mean_K(const UCM& a, const UCM& b) {
    Eigen::Matrix3d K = Eigen::Matrix3d::Identity();
    K(0, 0) = (a.model_d()->fx() + b.model_d()->fx()) / 2;
    K(1, 1) = (a.model_d()->fy() + b.model_d()->fy()) / 2;
    K(0, 2) = (a.model_d()->u0() + b.model_d()->u0()) / 2;
    K(1, 2) = (a.model_d()->v0() + b.model_d()->v0()) / 2;
    return K;
}

Eigen::Matrix3d K_of(const UCM& c) {
    Eigen::Matrix3d K = Eigen::Matrix3d::Identity();
    K(0, 0) = c.model_d()->fx();
    K(1, 1) = c.model_d()->fy();
    K(0, 2) = c.model_d()->u0();
    K(1, 2) = c.model_d()->v0();
    return K;
}

// Pixel pairs of points seen by both cameras of a rig given by camera-to-body extrinsics.
struct Matches {
    // p1[i] and p2[i] are the two images of one point.
    std::vector<Eigen::Vector2d> p1, p2;
};

// Draws points in front of camera 1 and keeps those that both cameras see, until count pairs are
// found. After 100000 attempts it returns what it has, so callers that need an exact number check
// the size.
Matches make_matches(std::mt19937& rng, const fq::Transform_<double>& T1, const fq::Transform_<double>& T2,
                     const UCM& c1, const UCM& c2, int count, double noise_px) {
    std::uniform_real_distribution<double> u(-1, 1);
    // A normal distribution needs a positive deviation. For exact matches it is built with 1 and
    // never sampled.
    std::normal_distribution<double> noise(0, noise_px > 0 ? noise_px : 1);
    // Camera 1 at the world origin; the body frame is placed so.
    const fq::Transform_<double> body = T1.inverse();
    // With body = T1⁻¹ the first pose becomes the identity, so the box of points above is given in
    // the frame of camera 1.
    const CameraPose pose1(body * T1, &c1), pose2(body * T2, &c2);
    Matches m;
    for (int attempt = 0; attempt < 100000 && int(m.p1.size()) < count; ++attempt) {
        const Eigen::Vector3d X(3 * u(rng), 2 * u(rng), 4 + 3 * u(rng));
        Eigen::Vector2d a, b;
        if (!project(pose1, X, a) || !project(pose2, X, b)) continue;
        if (noise_px > 0) {
            // Noise comes after the visibility test, so a noisy pixel may end up slightly outside
            // the image.
            a += Eigen::Vector2d(noise(rng), noise(rng));
            b += Eigen::Vector2d(noise(rng), noise(rng));
        }
        m.p1.push_back(a);
        m.p2.push_back(b);
    }
    return m;
}

// Takes a copy because nth_element reorders its input. For an even count it returns the upper of
// the two middle values, for 400 entries the one at index 200 in sorted order. The vector must not
// be empty.
double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Median row error of the matches over the rectified fy, here and with OpenCV (X2 = R·X1 + T).
std::pair<double, double> median_row_errors(const fq::Transform_<double>& T1, const fq::Transform_<double>& T2,
                                            const UCM& c1, const UCM& c2, const Matches& m, cv::Size size) {
    const auto [H1, H2] = compute_homography(T1, T2, c1, c2);
    const double fy = mean_K(c1, c2)(1, 1);
    std::vector<double> ours;
    // Dividing by the focal turns pixels into a unit free of scale, which is needed because OpenCV
    // picks its own focal for the rectified images.
    for (std::size_t i = 0; i < m.p1.size(); ++i) ours.push_back(rectified_error(c1, c2, H1, H2, m.p1[i], m.p2[i]) / fy);

    // stereoRectify expects the transform that takes points from camera 1 into camera 2, hence
    // T2⁻¹·T1 of the two camera-to-body extrinsics.
    const fq::Transform_<double> T21 = T2.inverse() * T1;
    cv::Mat K1, K2, R, T, R1, R2, P1, P2, Q;
    cv::eigen2cv(K_of(c1), K1);
    cv::eigen2cv(K_of(c2), K2);
    cv::eigen2cv(T21.R, R);
    cv::eigen2cv(T21.t, T);
    cv::stereoRectify(K1, cv::noArray(), K2, cv::noArray(), size, R, T, R1, R2, P1, P2, Q);
    std::vector<cv::Point2d> a, b, ra, rb;
    for (std::size_t i = 0; i < m.p1.size(); ++i) {
        a.emplace_back(m.p1[i].x(), m.p1[i].y());
        b.emplace_back(m.p2[i].x(), m.p2[i].y());
    }
    // Given R1 and P1, undistortPoints also applies the rectifying rotation and the new
    // projection, so the results are pixels of the rectified image.
    cv::undistortPoints(a, ra, K1, cv::noArray(), R1, P1);
    cv::undistortPoints(b, rb, K2, cv::noArray(), R2, P2);
    std::vector<double> theirs;
    for (std::size_t i = 0; i < ra.size(); ++i) theirs.push_back(std::abs(ra[i].y - rb[i].y) / P1.at<double>(1, 1));
    return {median(ours), median(theirs)};
}

// Builds a second camera like that of a side-by-side rig: between 0.05 and 0.15 along the x axis
// of camera 1, at most 0.02 off it in y and z, and turned slightly. Multiplying by T1 on the left
// places this offset in the body frame.
fq::Transform_<double> random_rig_extrinsic(std::mt19937& rng, const fq::Transform_<double>& T1) {
    std::uniform_real_distribution<double> u(-1, 1);
    const Eigen::Vector3d baseline(0.1 + 0.05 * u(rng), 0.02 * u(rng), 0.02 * u(rng));
    const fq::Transform_<double> relative(random_axis_rotation(rng, 10.0 * M_PI / 180), baseline);
    return T1 * relative;
}

// Equal orientations and a baseline along x mean that the views are already row-aligned. No
// rotation is left to apply, and both homographies reduce to the mean intrinsics.
TEST(Homography, ParallelRigGivesTheMeanIntrinsics) {
    const UCM c1 = pinhole(), c2 = make_ucm(Types::PINHOLE, {640, 480, 510, 500, 330, 250});
    const fq::Transform_<double> T1, T2(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.12, 0, 0));
    const auto [H1, H2] = compute_homography(T1, T2, c1, c2);
    const Eigen::Matrix3d K = mean_K(c1, c2);
    EXPECT_LT((H1 - K).norm(), 1e-12);
    EXPECT_LT((H2 - K).norm(), 1e-12);
    std::mt19937 rng(61);
    const Matches m = make_matches(rng, T1, T2, c1, c2, 50, 0);
    for (std::size_t i = 0; i < m.p1.size(); ++i) EXPECT_LT(rectified_error(c1, c2, H1, H2, m.p1[i], m.p2[i]), 1e-9);
}

TEST(Homography, RandomRigsRectifyTrueMatchesAndSwapReversesColumns) {
    std::mt19937 rng(62);
    const UCM models[] = {pinhole(), ucmxi()};
    for (int i = 0; i < 40; ++i) {
        const UCM& c1 = models[i % 2];
        // i % 2 and (i / 2) % 2 run through all four pairings of the two models, ten rounds each
        // over the 40.
        const UCM& c2 = models[(i / 2) % 2];
        const fq::Transform_<double> T1(random_axis_rotation(rng, 3.0), Eigen::Vector3d(0.01, 0.02, 0.03));
        const fq::Transform_<double> T2 = random_rig_extrinsic(rng, T1);
        const auto [H1, H2] = compute_homography(T1, T2, c1, c2);
        const auto [S1, S2] = compute_homography(T2, T1, c2, c1);
        const Matches m = make_matches(rng, T1, T2, c1, c2, 30, 0);
        ASSERT_EQ(m.p1.size(), 30u);
        for (std::size_t k = 0; k < m.p1.size(); ++k) {
            EXPECT_LT(rectified_error(c1, c2, H1, H2, m.p1[k], m.p2[k]), 1e-9);
            EXPECT_LT(rectified_error(c2, c1, S1, S2, m.p2[k], m.p1[k]), 1e-9);
        }
        // The rectified x axis, in body coordinates, runs from camera 1 to camera 2 in both cases.
        const Eigen::Matrix3d Kinv = mean_K(c1, c2).inverse();
        // Multiplying by the inverse of the mean K leaves the rectifying rotation, whose first row
        // is the rectified x axis in camera 2 coordinates. T2.R turns it into the body frame,
        // where both results can be compared.
        const Eigen::Vector3d x_axis = T2.R * (Kinv * H2).row(0).transpose();
        // S2 belongs to camera 1 because the arguments were swapped, hence T1.R. The swap reverses
        // the axis, so the two vectors must cancel.
        const Eigen::Vector3d x_axis_swapped = T1.R * (Kinv * S2).row(0).transpose();
        EXPECT_LT((x_axis + x_axis_swapped).norm(), 1e-9);
        EXPECT_GT(x_axis.dot(T2.t - T1.t), 0);
    }
}

// A baseline along the optical axis, forward or backward, or of zero length gives no sideways
// direction to align the rows with. The first part asks only that nothing throws and makes no
// claim about the matrices.
TEST(Homography, DegenerateBaselinesAndUnusableRays) {
    const UCM c = pinhole();
    const fq::Transform_<double> T1;
    for (const Eigen::Vector3d& b : {Eigen::Vector3d(0, 0, 0.1), Eigen::Vector3d(0, 0, -0.1), Eigen::Vector3d(0, 0, 0)}) {
        SCOPED_TRACE(b.transpose());
        std::pair<Eigen::Matrix3d, Eigen::Matrix3d> H;
        EXPECT_NO_THROW(H = compute_homography(T1, fq::Transform_<double>(Eigen::Matrix3d::Identity(), b), c, c));
        EXPECT_NO_THROW(rectified_error(c, c, H.first, H.second, Eigen::Vector2d(100, 100), Eigen::Vector2d(200, 300)));
    }

    // Forward component exactly 1e-4 is unusable, on either side; just above it is not.
    CountingCamera side;
    const UCM ok = pinhole();
    const auto [H1, H2] = compute_homography(T1, fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.1, 0, 0)),
                                             ok, ok);
    const Eigen::Vector2d px(320, 240);
    // The stub's ray is set directly, so the forward component can sit exactly on the bound, which
    // a real camera model would hardly hit.
    side.model->fixed_ray = Eigen::Vector3d(0.5, 0.1, 1e-4);
    // 1e30 marks a pair that cannot be rated. It is far above any real row error, so a search for
    // the smallest error would pass it over.
    EXPECT_EQ(rectified_error(side.ucm, ok, H1, H2, px, px), 1e30);
    EXPECT_EQ(rectified_error(ok, side.ucm, H1, H2, px, px), 1e30);
    side.model->fixed_ray = Eigen::Vector3d(0.5, 0.1, -1);
    EXPECT_EQ(rectified_error(side.ucm, ok, H1, H2, px, px), 1e30);
    // The next double above 1e-4 is already usable, which shows that the bound itself is excluded.
    side.model->fixed_ray = Eigen::Vector3d(0.5, 0.1, std::nextafter(1e-4, 1.0));
    EXPECT_LT(rectified_error(side.ucm, ok, H1, H2, px, px), 1e30);
}

TEST(Homography, NoisyRowErrorsAgreeWithOpenCv) {
    std::mt19937 rng(63);
    const UCM c1 = pinhole(), c2 = make_ucm(Types::PINHOLE, {640, 480, 505, 508, 318, 244});
    for (int i = 0; i < 10; ++i) {
        const fq::Transform_<double> T1(random_axis_rotation(rng, 3.0), Eigen::Vector3d(0.01, 0.02, 0.03));
        const fq::Transform_<double> T2 = random_rig_extrinsic(rng, T1);
        const Matches m = make_matches(rng, T1, T2, c1, c2, 400, 0.5);
        // Symmetric in the exchange of the two sides.
        const auto [H1, H2] = compute_homography(T1, T2, c1, c2);
        for (std::size_t k = 0; k < 20; ++k)
            EXPECT_EQ(rectified_error(c1, c2, H1, H2, m.p1[k], m.p2[k]), rectified_error(c2, c1, H2, H1, m.p2[k], m.p1[k]));
        const auto [ours, theirs] = median_row_errors(T1, T2, c1, c2, m, cv::Size(640, 480));
        // The two methods may choose different rectifying rotations and focals, so their errors
        // differ slightly for the same noise. Medians within 20 % of each other are accepted.
        EXPECT_NEAR(ours / theirs, 1.0, 0.2) << ours << " vs " << theirs;
    }
}

// The stereo pair of a public visual-inertial data set: intrinsics and body extrinsics, distortion
// ignored.
struct SensorYaml {
    // Stays empty when the file could not be read in full, which is how the caller notices.
    std::vector<double> values;  // w, h, fx, fy, u0, v0
    fq::Transform_<double> T_BS;
};

// Reads the comma-separated numbers between the first pair of brackets after the key. The list may
// span several lines, since stod skips leading white space. A missing key gives an empty result.
std::vector<double> numbers_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    std::vector<double> out;
    if (at == std::string::npos) return out;
    const std::size_t open = text.find('[', at), close = text.find(']', at);
    std::istringstream list(text.substr(open + 1, close - open - 1));
    std::string item;
    while (std::getline(list, item, ',')) out.push_back(std::stod(item));
    return out;
}

SensorYaml read_sensor(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    SensorYaml s;
    const std::vector<double> data = numbers_after(text, "data:"), res = numbers_after(text, "resolution:"),
                              k = numbers_after(text, "intrinsics:");
    EXPECT_EQ(data.size(), 16u);
    EXPECT_EQ(res.size(), 2u);
    EXPECT_EQ(k.size(), 4u);
    // The EXPECT lines above record a failure but do not stop the function, and ASSERT cannot be
    // used where a value is returned. This return keeps the indexing below within bounds.
    if (data.size() != 16 || res.size() != 2 || k.size() != 4) return s;
    s.values = {res[0], res[1], k[0], k[1], k[2], k[3]};
    for (int r = 0; r < 3; ++r) {
        // The 16 numbers are a 4×4 matrix stored by rows: row 1 has its rotation part at 4 to 6
        // and its translation at 7. The last row is not read.
        for (int c = 0; c < 3; ++c) s.T_BS.R(r, c) = data[4 * r + c];
        s.T_BS.t[r] = data[4 * r + 3];
    }
    return s;
}

TEST(Homography, RealisticRig) {
    WQ_REQUIRE_SHARED_DATA(cam0, "euroc-micro/mav0/cam0/sensor.yaml");
    WQ_REQUIRE_SHARED_DATA(cam1, "euroc-micro/mav0/cam1/sensor.yaml");
    const SensorYaml s0 = read_sensor(cam0), s1 = read_sensor(cam1);
    // Stops here after a failed read, before the empty lists would be passed to make_ucm.
    ASSERT_FALSE(s0.values.empty() || s1.values.empty());
    const UCM c1 = make_ucm(Types::PINHOLE, s0.values), c2 = make_ucm(Types::PINHOLE, s1.values);
    std::mt19937 rng(64);
    // Exact matches test the geometry to rounding error; the noisy set below tests how the errors
    // compare with OpenCV's on the same rig.
    const Matches exact = make_matches(rng, s0.T_BS, s1.T_BS, c1, c2, 200, 0);
    ASSERT_EQ(exact.p1.size(), 200u);
    const auto [H1, H2] = compute_homography(s0.T_BS, s1.T_BS, c1, c2);
    for (std::size_t k = 0; k < exact.p1.size(); ++k)
        EXPECT_LT(rectified_error(c1, c2, H1, H2, exact.p1[k], exact.p2[k]), 1e-9);
    const Matches noisy = make_matches(rng, s0.T_BS, s1.T_BS, c1, c2, 400, 0.5);
    const auto [ours, theirs] = median_row_errors(s0.T_BS, s1.T_BS, c1, c2, noisy, cv::Size(752, 480));
    EXPECT_NEAR(ours / theirs, 1.0, 0.2) << ours << " vs " << theirs;
}

}  // namespace
