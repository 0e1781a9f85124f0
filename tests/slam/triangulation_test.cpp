// Mid-point, rated mid-point, IRMP and stereo triangulation; stereo is cross-checked against
// OpenCV's linear triangulation on the same normalised pixels.
#include "slam/cameras/legacy_rig.h"
#include "slam/core/triangulation.h"
#include "slam/geometry/stereo_triangulation.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Runs the triangulators on rays and pixels whose 3D point is known beforehand. The mid-point
// variants go through one shared table that also fixes what each leaves in its output on refusal.
// IRMP is judged by convergence to the intersection and, with noise, by probing the angular cost
// around its result. For stereo, a synthetic two-camera rig projects a body point to pixels,
// triangulateStereo turns them back, and OpenCV's linear method on the same rays gives a second
// opinion. Generators have constant seeds, so the random trials repeat.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The largest float written as a double: the rating returned on refusal, and so worse than a
// rating from ordinary geometry.
constexpr double kFloatMax = 3.4028234663852886e38;

// Leaves the direction as given; the table relies on this to pass a vector of length 2 and one
// with NaN.
w::Ray ray(const Eigen::Vector3d& o, const Eigen::Vector3d& d) {
    w::Ray r;
    r.origin = o;
    r.direction = d;
    return r;
}

// A unit ray from o through X.
w::Ray ray_through(const Eigen::Vector3d& o, const Eigen::Vector3d& X) { return ray(o, (X - o).normalized()); }

// ---------------------------------------------------------------- mid-point

TEST(TriangMidPoint, Table) {
    // M is read only when ok is true; refused cases are compared with the starting values of the
    // outputs instead.
    struct Case {
        const char* what;
        w::Ray r1, r2;
        bool ok;
        Eigen::Vector3d M;
        double rating;
    };
    const Eigen::Vector3d X(1, 2, 3);
    // In "skew, unit" the nearest points are (1,0,0) and (1,0,1), at parameter 1 on both rays, so
    // the mid-point is (1,0,0.5) and the gap 1. Doubling d1 halves the first parameter to 0.5 and
    // moves nothing, yet the rating becomes 1 / 0.5 = 2. Ratings are therefore comparable only
    // between rays with directions of equal length.
    const Case cases[] = {
        {"intersecting", ray_through({0, 0, 0}, X), ray_through({2, 0, 0}, X), true, X, 0.0},
        {"skew, unit", ray({0, 0, 0}, {1, 0, 0}), ray({1, -1, 1}, {0, 1, 0}), true, {1, 0, 0.5}, 1.0},
        // The parameters scale with the direction, and so does the rating.
        {"skew, long d1", ray({0, 0, 0}, {2, 0, 0}), ray({1, -1, 1}, {0, 1, 0}), true, {1, 0, 0.5}, 2.0},
        {"parallel", ray({0, 0, 0}, {0, 0, 1}), ray({1, 0, 0}, {0, 0, 1}), false, {}, kFloatMax},
        {"antiparallel", ray({0, 0, 0}, {0, 0, 1}), ray({1, 0, 5}, {0, 0, -1}), false, {}, kFloatMax},
        {"behind the first origin", ray({0, 0, 0}, {0, 0, 1}), ray_through({1, 0, 0}, {0, 0, -1}), false, {},
         kFloatMax},
        {"behind the second origin", ray_through({1, 0, 0}, {0, 0, 2}), ray({0, 0, 0}, {0, 0, -1}), false, {},
         kFloatMax},
        {"NaN direction", ray({0, 0, 0}, {kNaN, 0, 1}), ray({1, 0, 0}, {0, 0, 1}), false, {}, kFloatMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three different fillers tell an output that was left alone from one that was zeroed or
        // written by another function.
        Eigen::Vector3d M1(7, 7, 7), M2(8, 8, 8), M3(9, 9, 9);
        EXPECT_EQ(triangulation_mid_point(c.r1.origin, c.r1.direction, c.r2.origin, c.r2.direction, M1), c.ok);
        EXPECT_EQ(w::triangulate_mid_point(c.r1, c.r2, M2), c.ok);
        const double rating = w::rated_triangulate_mid_point(c.r1, c.r2, M3);
        if (c.ok) {
            EXPECT_NEAR((M1 - c.M).norm(), 0, 1e-12);
            // Exact equality: the Ray overload must give the same bits as the function taking four
            // vectors.
            EXPECT_EQ(M2, M1);
            EXPECT_NEAR((M3 - c.M).norm(), 0, 1e-12);
            EXPECT_NEAR(rating, c.rating, 1e-12);
        } else {
            EXPECT_EQ(M1, Eigen::Vector3d::Zero());  // zeroed on entry
            // Unlike triangulation_mid_point, the two Ray functions leave the output untouched on
            // refusal, so an earlier estimate survives.
            EXPECT_EQ(M2, Eigen::Vector3d(8, 8, 8));
            EXPECT_EQ(M3, Eigen::Vector3d(9, 9, 9));
            EXPECT_EQ(rating, kFloatMax);
            EXPECT_EQ(rating, double(std::numeric_limits<float>::max()));
        }
    }
}

TEST(TriangMidPoint, ParameterZeroIsAcceptedAndRatingDividesByIt) {
    // The rays meet exactly at the first origin: t1 = 0.
    const w::Ray r1 = ray({0, 0, 0}, {1, 0, 0});
    const w::Ray r2 = ray({0, 1, 0}, {0, -1, 0});
    Eigen::Vector3d M(5, 5, 5);
    EXPECT_TRUE(w::triangulate_mid_point(r1, r2, M));
    EXPECT_EQ(M, Eigen::Vector3d::Zero());
    M = Eigen::Vector3d(5, 5, 5);
    // Gap 0 over parameter 0 gives no finite rating, although the point itself is valid and
    // written. A caller that ranks by rating has to expect this.
    EXPECT_FALSE(std::isfinite(w::rated_triangulate_mid_point(r1, r2, M)));
    EXPECT_EQ(M, Eigen::Vector3d::Zero());
    // At the second origin only: t2 = 0 and a finite rating.
    EXPECT_NEAR(w::rated_triangulate_mid_point(r2, r1, M), 0, 1e-15);
    EXPECT_EQ(M, Eigen::Vector3d::Zero());
}

// ---------------------------------------------------------------- IRMP

// Σ sin² of the angles between each ray and the direction from its origin to M: the cost whose
// stationary point IRMP reaches.
double irmp_cost(const w::Points3d& o, const w::Points3d& d, const Eigen::Vector3d& M) {
    // With unit directions |v × d| is the sine of the angle. It is the same for an angle and its
    // supplement, so this cost does not notice a point behind an origin.
    double s = 0;
    for (std::size_t j = 0; j < d.size(); ++j) {
        const Eigen::Vector3d v = (M - o[j]).normalized();
        s += v.cross(d[j]).squaredNorm();
    }
    return s;
}

TEST(TriangIRMP, IntersectingRaysConvergeToTheIntersection) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 20; ++trial) {
        // Depth lies between 1 and 5 while both origins of the pair have z = 0, so the point is in
        // front of them.
        const Eigen::Vector3d X(u(rng), u(rng), 3 + 2 * u(rng));
        const Eigen::Vector3d oa(-0.05, 0, 0), ob(0.05 + 0.02 * u(rng), 0.01 * u(rng), 0);
        Eigen::Vector3d M(9, 9, 9);
        EXPECT_TRUE(w::triangulate_IRMP(ray_through(oa, X), ray_through(ob, X), M));
        EXPECT_NEAR((M - X).norm(), 0, 1e-9);

        // Several rays through the same point.
        w::Points3d o, d;
        // These origins have z between −3 and −1, below the smallest depth of X, so no direction
        // can be the zero vector.
        for (int j = 0; j < 5; ++j) {
            o.emplace_back(u(rng), u(rng), u(rng) - 2);
            d.push_back((X - o.back()).normalized());
        }
        EXPECT_TRUE(w::triangulation_IRMP(o, d, M));
        EXPECT_NEAR((M - X).norm(), 0, 1e-9);
    }
}

TEST(TriangIRMP, NoisyRaysReachALocalMinimumOfTheAngularCost) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> noise(0, 0.002);
    for (int trial = 0; trial < 20; ++trial) {
        const Eigen::Vector3d X(u(rng), u(rng), 3 + u(rng));
        w::Points3d o, d;
        for (int j = 0; j < 4; ++j) {
            o.emplace_back(0.3 * u(rng), 0.3 * u(rng), 0);
            // Noise of 0.002 per component tilts a unit ray by roughly a tenth of a degree;
            // normalising again keeps the cost a true sin².
            d.push_back(((X - o.back()).normalized() + Eigen::Vector3d(noise(rng), noise(rng), noise(rng))).normalized());
        }
        Eigen::Vector3d M;
        ASSERT_TRUE(w::triangulation_IRMP(o, d, M));
        const double c = irmp_cost(o, d, M);
        // Steps of 2 cm both ways along the three axes must not lower the cost; 1e-12 absorbs
        // rounding. This is a local check and does not prove a global minimum.
        for (int k = 0; k < 3; ++k)
            for (double s : {-0.02, 0.02}) EXPECT_LE(c, irmp_cost(o, d, M + s * Eigen::Vector3d::Unit(k)) + 1e-12);
        // Loose on purpose: the origins lie within 0.3 of the axis, so noise moves the point
        // mainly in depth.
        EXPECT_LT((M - X).norm(), 0.3);
    }
}

TEST(TriangIRMP, EdgeCases) {
    Eigen::Vector3d M(4, 4, 4);
    // No ray: the zero solution.
    EXPECT_TRUE(w::triangulation_IRMP({}, {}, M));
    EXPECT_EQ(M, Eigen::Vector3d::Zero());

    // Fewer origins than directions: refused before anything is read.
    M = Eigen::Vector3d(4, 4, 4);
    EXPECT_FALSE(w::triangulation_IRMP({Eigen::Vector3d(0, 0, 0)}, {Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(1, 0, 0)}, M));
    EXPECT_EQ(M, Eigen::Vector3d(4, 4, 4));
    // More origins than directions: the extra ones are ignored.
    const Eigen::Vector3d X(0.2, -0.1, 2);
    // The third origin has no direction to go with it. Using it would pull the result far from X.
    const w::Points3d o = {{-0.1, 0, 0}, {0.1, 0, 0}, {100, 100, 100}};
    const w::Points3d d = {(X - o[0]).normalized(), (X - o[1]).normalized()};
    EXPECT_TRUE(w::triangulation_IRMP(o, d, M));
    EXPECT_NEAR((M - X).norm(), 0, 1e-9);

    // The rays meet on the first origin: the linear estimate lands there and the weight is
    // infinite.
    M = Eigen::Vector3d(4, 4, 4);
    EXPECT_FALSE(w::triangulate_IRMP(ray({0, 0, 0}, {0, 0, 1}), ray({1, 0, 0}, {-1, 0, 0}), M));
    // Failure here still overwrites M with the linear estimate, whereas the size mismatch above
    // leaves it alone. The return value decides whether M may be used.
    EXPECT_EQ(M, Eigen::Vector3d::Zero());
}

TEST(TriangIRMP, LargeStepsStillSucceedWithTheLastEstimate) {
    // Nearly parallel rays on a kilometre scale: every reweighted solve moves the estimate by far
    // more than 0.001, and the last estimate is returned as a success.
    const w::Ray r1 = ray({0, 0, 0}, Eigen::Vector3d(0, 1e-6, 1).normalized());
    const w::Ray r2 = ray({1, 0, 0}, Eigen::Vector3d(-0.9e-6, -1e-6, 1).normalized());
    Eigen::Vector3d M;
    EXPECT_TRUE(w::triangulate_IRMP(r1, r2, M));
    EXPECT_TRUE(M.allFinite());
    Eigen::Vector3d mid;
    ASSERT_TRUE(w::triangulate_mid_point(r1, r2, mid));
    EXPECT_GT(mid.z(), 1e5);
    // A weaker bound than for the mid-point, since IRMP minimises angles rather than distances and
    // stops after a limited number of solves.
    EXPECT_GT(M.z(), 1e4);
}

// ---------------------------------------------------------------- stereo

UCM make_ucm(UCM::Type type, const std::vector<double>& values) {
    // The camera object takes a double and a float model; both are created from the same values so
    // that they describe one lens.
    const std::vector<float> valuesf(values.begin(), values.end());
    return UCM(fq::CameraModel_<double>::create(type, values), fq::CameraModel_<float>::create(type, valuesf), type);
}

// Camera 0 slightly rotated at the body origin, camera 1 on a 10 cm baseline, toed in.
MultiCameras make_rig(const UCM& ucm) {
    MultiCameras rig;
    rig.time_shift_us = 0;
    const Eigen::Matrix3d R0 = Eigen::AngleAxisd(0.02, Eigen::Vector3d(0, 1, 0)).toRotationMatrix();
    const Eigen::Matrix3d R1 = Eigen::AngleAxisd(-0.05, Eigen::Vector3d(0.1, 1, 0.2).normalized()).toRotationMatrix();
    // The pose maps camera coordinates to the body: a body point X becomes Rᵀ · (X − t) in the
    // camera, as pixel_of computes it.
    rig.cameras.emplace_back(fq::Transform_<double>(R0, Eigen::Vector3d(-0.05, 0.001, 0.002)), ucm);
    rig.cameras.emplace_back(fq::Transform_<double>(R1, Eigen::Vector3d(0.05, -0.002, 0.0)), ucm);
    return rig;
}

// The pixel of the body point X in rig camera i.
Eigen::Vector2d pixel_of(const MultiCameras& rig, int i, const Eigen::Vector3d& X) {
    const Camera& c = rig.cameras[i];
    Eigen::Vector2d p;
    EXPECT_TRUE(c.ucm.project(Eigen::Vector3d(c.R.transpose() * (X - c.t)), p));
    return p;
}

// OpenCV's linear triangulation of the normalised rays of the two pixels.
Eigen::Vector3d opencv_triangulation(const MultiCameras& rig, const Eigen::Vector2d& p1, const Eigen::Vector2d& p2) {
    cv::Mat P[2];
    cv::Mat x[2];
    const Eigen::Vector2d px[2] = {p1, p2};
    for (int i = 0; i < 2; ++i) {
        const Camera& c = rig.cameras[i];
        const Eigen::Matrix3d Rt = c.R.transpose();
        // cv::triangulatePoints wants matrices that map the body to the camera, hence the inverse
        // pose [Rᵀ | −Rᵀ t].
        const Eigen::Vector3d tt = -Rt * c.t;
        P[i] = cv::Mat(3, 4, CV_64F);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) P[i].at<double>(r, k) = Rt(r, k);
            P[i].at<double>(r, 3) = tt[r];
        }
        const Eigen::Vector3d ray = c.ucm.raytrace(px[i]);
        // Dividing by z puts the point on the plane z = 1 and removes the lens model, so no
        // intrinsics go into P and both camera types can be compared. It requires z ≠ 0.
        x[i] = (cv::Mat_<double>(2, 1) << ray.x() / ray.z(), ray.y() / ray.z());
    }
    cv::Mat X;
    cv::triangulatePoints(P[0], P[1], x[0], x[1], X);
    // The result is homogeneous; dividing by the fourth value gives the point in body coordinates.
    return Eigen::Vector3d(X.at<double>(0), X.at<double>(1), X.at<double>(2)) / X.at<double>(3);
}

struct StereoRigCase {
    const char* name;
    UCM::Type type;
    std::vector<double> values;
};

// The second row carries one more value than the pinhole, xi = 0.9, so its rays do not follow from
// a plain division by the focal lengths.
const StereoRigCase kStereoRigs[] = {
    {"pinhole", fq::CameraModelTypeCodes::PINHOLE, {640, 480, 400, 410, 320, 240}},
    {"UCMXI", fq::CameraModelTypeCodes::UCMXI, {640, 480, 300, 301, 322, 238, 0.9}},
};

TEST(TriangStereo, ExactPixelsGiveTheBodyPointAndMatchOpenCV) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const StereoRigCase& rc : kStereoRigs) {
        SCOPED_TRACE(rc.name);
        const MultiCameras rig = make_rig(make_ucm(rc.type, rc.values));
        for (int i = 0; i < 50; ++i) {
            // Maps u from [−1, 1] to a depth of 0.5 to 5. The sideways limits grow with depth: 0.6
            // · 400 = 240 pixels from u0 = 320 for the pinhole, before the small camera offsets.
            const double depth = 0.5 + 4.5 * (u(rng) + 1) / 2;
            const Eigen::Vector3d X(0.6 * depth * u(rng), 0.4 * depth * u(rng), depth);
            const Eigen::Vector2d p1 = pixel_of(rig, 0, X), p2 = pixel_of(rig, 1, X);
            Eigen::Vector3d M;
            ASSERT_TRUE(w::triangulateStereo(rig, p1, p2, M));
            EXPECT_NEAR((M - X).norm(), 0, 1e-9) << X.transpose();
            EXPECT_NEAR((M - opencv_triangulation(rig, p1, p2)).norm(), 0, 1e-9);
        }
    }
}

TEST(TriangStereo, NoisyPixelsStayCloseToOpenCVAndTheEpipolarCorrectionHelps) {
    std::mt19937 rng(10);
    std::uniform_real_distribution<double> u(-1, 1);
    // Standard deviation of 0.3 pixels on each coordinate of both pixels.
    std::normal_distribution<double> noise(0, 0.3);
    for (const StereoRigCase& rc : kStereoRigs) {
        SCOPED_TRACE(rc.name);
        const MultiCameras rig = make_rig(make_ucm(rc.type, rc.values));
        double err_ours = 0, err_cv = 0;
        for (int i = 0; i < 200; ++i) {
            const double depth = 0.5 + 2.5 * (u(rng) + 1) / 2;
            const Eigen::Vector3d X(0.5 * depth * u(rng), 0.3 * depth * u(rng), depth);
            const Eigen::Vector2d p1 = pixel_of(rig, 0, X) + Eigen::Vector2d(noise(rng), noise(rng));
            const Eigen::Vector2d p2 = pixel_of(rig, 1, X) + Eigen::Vector2d(noise(rng), noise(rng));
            Eigen::Vector3d M;
            ASSERT_TRUE(w::triangulateStereo(rig, p1, p2, M));
            const Eigen::Vector3d Mcv = opencv_triangulation(rig, p1, p2);
            EXPECT_LT((M - Mcv).norm(), 0.05 * depth);
            // Relative to depth, so that distant points, whose absolute error is larger, do not
            // dominate the sum.
            err_ours += (M - X).norm() / depth;
            err_cv += (Mcv - X).norm() / depth;
        }
        // The corrected pair is no worse on average than the plain linear solution.
        EXPECT_LT(err_ours, 1.05 * err_cv);
    }
}

TEST(TriangStereo, RefusalsPrintTheirLineAndLeaveM) {
    // xi = 1: the pixel (u0 + fx, v0) back-projects to a ray with z exactly 0.
    const MultiCameras rig = make_rig(make_ucm(fq::CameraModelTypeCodes::UCMXI, {640, 480, 300, 300, 320, 240, 1.0}));
    Eigen::Vector3d M(3, 3, 3);
    testing::internal::CaptureStdout();
    // Pixel (620, 240) is (1, 0) on the normalised plane, so r² = 1. With xi = 1 the unified model
    // scales by (1 + sqrt(1 + 0 · r²)) / (1 + r²) = 1, and z = 1 − xi = 0, which cannot be divided
    // by.
    EXPECT_FALSE(w::triangulateStereo(rig, Eigen::Vector2d(620, 240), Eigen::Vector2d(300, 200), M));
    // The same pixel in the other camera, so the check has to cover both rays. One capture spans
    // both calls, hence two lines of output.
    EXPECT_FALSE(w::triangulateStereo(rig, Eigen::Vector2d(300, 200), Eigen::Vector2d(620, 240), M));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Triangulation: (ray1(2) == 0.0) || (ray2(2) == 0.0)\n"
              "Triangulation: (ray1(2) == 0.0) || (ray2(2) == 0.0)\n");
    EXPECT_EQ(M, Eigen::Vector3d(3, 3, 3));

    // Copied from a valid rig so that the camera count is the only thing wrong with it.
    MultiCameras one_camera = rig;
    one_camera.cameras.pop_back();
    const MultiCameras& one = one_camera;
    const MultiCameras empty;
    for (const MultiCameras* r : {&one, &empty}) {
        // A capture per rig, since each must print the line once; reading it back ends the
        // capture.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(w::triangulateStereo(*r, Eigen::Vector2d(300, 200), Eigen::Vector2d(300, 200), M));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Triangulation: rig has fewer than two cameras\n");
    }
    EXPECT_EQ(M, Eigen::Vector3d(3, 3, 3));
}

}  // namespace
