// Projection and the two residual forms per call, against the bare UCM::project on the same
// camera-frame points (the overhead is one transform and the bounds tests), for the pinhole and
// the unified model; triangule against cv::triangulatePoints per point pair.
#include "slam/cameras/camera_model.h"
#include "slam/geometry/projection.h"
#include "slam/geometry/two_view_triangulation.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <random>
#include <vector>

namespace {

using Types = fq::CameraModelTypeCodes;

// The double and the float model are built from the same values, so the two precisions describe
// one camera.
UCM make_ucm(UCM::Type type, const std::vector<double>& values) {
    const std::vector<float> vf(values.begin(), values.end());
    return UCM(fq::CameraModel_<double>::create(type, values), fq::CameraModel_<float>::create(type, vf), type);
}

// 0 selects the pinhole and any other value the unified model, which takes a seventh parameter.
// Both are static, so an address taken from the result stays valid until the program ends.
const UCM& camera(int which) {
    static const UCM pinhole = make_ucm(Types::PINHOLE, {640, 480, 500, 510, 320, 240});
    static const UCM ucmxi = make_ucm(Types::UCMXI, {640, 480, 300, 301, 322, 238, 0.9});
    return which == 0 ? pinhole : ucmxi;
}

// 1024 points in front of the camera, most inside the image, in camera and in world coordinates.
struct Points {
    // The camera's pose in the world: pose.R·pc + pose.t takes a camera-frame point to its world
    // position.
    fq::Transform_<double> pose;
    std::vector<Eigen::Vector3d> camera_frame, world;
    std::vector<Eigen::Vector2d> observed;

    Points() {
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-1, 1);
        pose = fq::Transform_<double>(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
                                      Eigen::Vector3d(0.3, -0.2, 1.0));
        for (int i = 0; i < 1024; ++i) {
            const double z = 1 + 4 * (u(rng) + 1);
            // x / z stays within ±0.5 and y / z within ±0.4 at every depth from 1 to 9. With the
            // pinhole this gives pixels from 70 to 570 by 36 to 444, so all points fall inside its
            // image.
            const Eigen::Vector3d pc(0.5 * z * u(rng), 0.4 * z * u(rng), z);
            camera_frame.push_back(pc);
            world.push_back(pose.R * pc + pose.t);
            // Drawn independently of the point with the same index, so the residuals are large;
            // they serve as input for timing and not as a fit.
            observed.emplace_back(320 + 200 * u(rng), 240 + 150 * u(rng));
        }
    }
};

const Points& points() {
    // One set for all projection and residual benchmarks, so they differ in the work done per
    // point and not in the data.
    static const Points p;
    return p;
}

void BM_UcmProject(benchmark::State& state) {
    const UCM& cam = camera(int(state.range(0)));
    const Points& p = points();
    std::size_t i = 0;
    Eigen::Vector2d px;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cam.project(p.camera_frame[i], px));
        benchmark::DoNotOptimize(px);
        // Steps to another point on each call and wraps from 1023 to 0. The mask works because
        // 1024 is a power of two and has to change with the number of points.
        i = (i + 1) & 1023;
    }
    state.SetLabel(state.range(0) == 0 ? "pinhole" : "ucmxi");
}

// The frame change written in the loop, then the bare model: what project costs before its tests.
void BM_TransformThenUcmProject(benchmark::State& state) {
    const UCM& cam = camera(int(state.range(0)));
    const Points& p = points();
    std::size_t i = 0;
    Eigen::Vector2d px;
    for (auto _ : state) {
        // The inverse of the pose, which gives back camera_frame[i] up to rounding, so the model
        // sees the same input as in BM_UcmProject.
        const Eigen::Vector3d pc = p.pose.R.transpose() * (p.world[i] - p.pose.t);
        benchmark::DoNotOptimize(cam.project(pc, px));
        benchmark::DoNotOptimize(px);
        i = (i + 1) & 1023;
    }
    state.SetLabel(state.range(0) == 0 ? "pinhole" : "ucmxi");
}

void BM_Project(benchmark::State& state) {
    const UCM& cam = camera(int(state.range(0)));
    const Points& p = points();
    // Built once outside the loop; it is given the address of cam, which is static and so outlives
    // it.
    const CameraPose pose(p.pose, &cam);
    std::size_t i = 0;
    Eigen::Vector2d px;
    for (auto _ : state) {
        benchmark::DoNotOptimize(project(pose, p.world[i], px));
        benchmark::DoNotOptimize(px);
        i = (i + 1) & 1023;
    }
    state.SetLabel(state.range(0) == 0 ? "pinhole" : "ucmxi");
}

void BM_ResidualCameraPose(benchmark::State& state) {
    const UCM& cam = camera(int(state.range(0)));
    const Points& p = points();
    const CameraPose pose(p.pose, &cam);
    std::size_t i = 0;
    Eigen::Vector2d out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(residual(pose, p.world[i], p.observed[i], out));
        benchmark::DoNotOptimize(out);
        i = (i + 1) & 1023;
    }
    state.SetLabel(state.range(0) == 0 ? "pinhole" : "ucmxi");
}

// T1 a pose of the points' frame, T2 the camera's pose in the same frame: T2⁻¹·T1 is the pose above.
void BM_ResidualBodyExtrinsic(benchmark::State& state) {
    const UCM& cam = camera(int(state.range(0)));
    const Points& p = points();
    const fq::Transform_<double> T2(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitY()).toRotationMatrix(),
                                    Eigen::Vector3d(0.05, 0, 0));
    // T2⁻¹·T1 then reduces to p.pose.inverse(), which takes world[i] back to camera_frame[i]. The
    // points and observations are therefore those of the camera-pose form, and the extra extrinsic
    // is what differs.
    const fq::Transform_<double> T1 = T2 * p.pose.inverse();
    std::size_t i = 0;
    Eigen::Vector2d out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(residual(T1, T2, cam, p.world[i], p.observed[i], out));
        benchmark::DoNotOptimize(out);
        i = (i + 1) & 1023;
    }
    state.SetLabel(state.range(0) == 0 ? "pinhole" : "ucmxi");
}

// Each of these runs twice, with 0 for the pinhole and 1 for the unified model, as camera() and
// the labels read it.
BENCHMARK(BM_UcmProject)->Arg(0)->Arg(1);
BENCHMARK(BM_TransformThenUcmProject)->Arg(0)->Arg(1);
BENCHMARK(BM_Project)->Arg(0)->Arg(1);
BENCHMARK(BM_ResidualCameraPose)->Arg(0)->Arg(1);
BENCHMARK(BM_ResidualBodyExtrinsic)->Arg(0)->Arg(1);

// Two pinhole cameras 0.3 apart looking along z; 256 noisy pixel pairs.
struct PixelPairs {
    // Declared before c1 and c2, which are initialised with its address: members are constructed
    // in the order of declaration.
    UCM cam = make_ucm(Types::PINHOLE, {640, 480, 500, 510, 320, 240});
    CameraPose c1, c2;
    std::vector<Eigen::Vector2d> u1, u2;
    cv::Mat P1, P2, x1, x2;

    PixelPairs()
        : c1(fq::Transform_<double>(), &cam),
          c2(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.3, 0, 0)), &cam) {
        std::mt19937 rng(6);
        std::uniform_real_distribution<double> u(-1, 1);
        std::normal_distribution<double> noise(0, 0.5);
        // The first camera as K·[I | 0], with the same focal lengths and centre as cam; a change
        // to one has to be made in the other.
        P1 = (cv::Mat_<double>(3, 4) << 500, 0, 320, 0, 0, 510, 240, 0, 0, 0, 1, 0);
        // The second camera is centred at x = 0.3, so its last column is K·(-0.3, 0, 0) and the
        // first entry is -0.3 · 500 = -150.
        P2 = (cv::Mat_<double>(3, 4) << 500, 0, 320, -150, 0, 510, 240, 0, 0, 0, 1, 0);
        // cv::triangulatePoints takes two rows with one column per pair. The matrices need their
        // size before at<> writes into them.
        x1 = cv::Mat(2, 256, CV_64F);
        x2 = cv::Mat(2, 256, CV_64F);
        for (int i = 0; i < 256; ++i) {
            // Depths run from 2 to 8, so the shift between the two images, 500 · 0.3 / z, runs
            // from 75 px down to 18.75 px before noise.
            const double z = 2 + 3 * (u(rng) + 1);
            const Eigen::Vector3d X(0.4 * z * u(rng), 0.3 * z * u(rng), z);
            const Eigen::Vector2d a(500 * X.x() / z + 320 + noise(rng), 510 * X.y() / z + 240 + noise(rng));
            // With no rotation between the cameras, the change of frame is only the subtraction of
            // 0.3 from x. Each coordinate of each pixel gets its own noise, so the two rays
            // generally do not meet.
            const Eigen::Vector2d b(500 * (X.x() - 0.3) / z + 320 + noise(rng), 510 * X.y() / z + 240 + noise(rng));
            // Pair i goes into both forms, Eigen vectors for triangule and matrix columns for
            // OpenCV, so both work on the same pixels.
            u1.push_back(a);
            u2.push_back(b);
            x1.at<double>(0, i) = a.x();
            x1.at<double>(1, i) = a.y();
            x2.at<double>(0, i) = b.x();
            x2.at<double>(1, i) = b.y();
        }
    }
};

const PixelPairs& pixel_pairs() {
    // Built in place and handed out by reference, never copied, so the address of cam given to c1
    // and c2 stays right.
    static const PixelPairs p;
    return p;
}

void BM_Triangule(benchmark::State& state) {
    const PixelPairs& p = pixel_pairs();
    std::size_t i = 0;
    Eigen::Vector3d X;
    for (auto _ : state) {
        benchmark::DoNotOptimize(triangule(p.c1, p.c2, p.u1[i], p.u2[i], X));
        benchmark::DoNotOptimize(X);
        // The same wrap as above for 256 pairs: 255 goes back to 0.
        i = (i + 1) & 255;
    }
}

// One pair per call, as triangule is used.
void BM_CvTriangulatePointsOnePair(benchmark::State& state) {
    const PixelPairs& p = pixel_pairs();
    std::size_t i = 0;
    cv::Mat X;
    for (auto _ : state) {
        // col() makes a header on the existing column without copying it, and that small cost is
        // part of the time. The result is a homogeneous 4-vector, left undivided, whereas
        // triangule fills a 3-vector.
        cv::triangulatePoints(p.P1, p.P2, p.x1.col(int(i)), p.x2.col(int(i)), X);
        benchmark::DoNotOptimize(X.data);
        i = (i + 1) & 255;
    }
}

// All 256 pairs in one call; reported per pair.
void BM_CvTriangulatePointsBatch(benchmark::State& state) {
    const PixelPairs& p = pixel_pairs();
    cv::Mat X;
    for (auto _ : state) {
        cv::triangulatePoints(p.P1, p.P2, p.x1, p.x2, X);
        benchmark::DoNotOptimize(X.data);
    }
    // The time shown is still that of a whole call; the items per second count pairs, so their
    // inverse is the figure to set against the one-pair benchmarks.
    state.SetItemsProcessed(state.iterations() * 256);
}

BENCHMARK(BM_Triangule);
BENCHMARK(BM_CvTriangulatePointsOnePair);
BENCHMARK(BM_CvTriangulatePointsBatch);

}  // namespace
