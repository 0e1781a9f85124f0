// LED blob labelling and detection on a rendered 640 × 400 controller image, and the pose
// refinement on 20 LED matches, each beside its OpenCV counterpart.
#include "slam/controller/blob.h"
#include "slam/controller/led.h"
#include "slam/controller/pose_solvers.h"
#include "tests/support/led_images.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Both controllers of the pair, drawn at 0.3 m and 0.4 m through the stereo rig's first camera.
const fqMat& ledImage() {
    // The static is initialised on the first call, so rendering happens once and each later call
    // returns the same image.
    static const fqMat image = [] {
        const MultiCameras rig = convert_calibration(wq::test::pdm_stereo_calibration());
        const ctrl::LedPatterns patterns = ctrl::buildLedPatterns(1, 0);
        // This copy takes the first pattern, then receives the second one shifted by 0.15 m along
        // x. The pose turns about x, which leaves that shift unchanged: the pattern origins end up
        // at (-0.05, 0, 0.3) and (0.10, 0, 0.3).
        ctrl::Leds both = patterns.leds[0];
        for (const ctrl::LED& led : patterns.leds[1]) {
            ctrl::LED moved = led;
            moved.position += Eigen::Vector3d(0.15, 0, 0);
            both.push_back(moved);
        }
        const fq::Transform_<double> pose(wq::test::led_rotation({1, 0, 0}, -90), {-0.05, 0.0, 0.3});
        return wq::test::render_controller(rig, both, 0.0025, pose, {}, 200, 8, 1).images[0];
    }();
    return image;
}

// Wraps the pixels without copying them, so the image must outlive the view. The cv::Mat
// constructor takes a non-const pointer, hence the cast; callers may only read through the view.
// No step is passed, so OpenCV takes the rows as lying cols bytes apart.
cv::Mat cvView(const fqMat& image) {
    return cv::Mat(image.rows, image.cols, CV_8U, const_cast<std::uint8_t*>(image.data.get()));
}

void BM_CtbLabeling(benchmark::State& state) {
    const fqMat& image = ledImage();
    // One label per pixel, allocated before the loop so that only the labelling is timed. The cast
    // comes first so that the product is computed as size_t.
    std::vector<std::uint32_t> labels(std::size_t(image.cols) * image.rows);
    std::uint32_t count = 0;
    for (auto _ : state) {
        ctrl::ctbLabeling(image.cols, image.rows, image.data.get(), 69, labels.data(), count);
        benchmark::DoNotOptimize(labels.data());
    }
}
BENCHMARK(BM_CtbLabeling);

void BM_CvConnectedComponents(benchmark::State& state) {
    const cv::Mat image = cvView(ledImage());
    cv::Mat binary, labels;
    for (auto _ : state) {
        // Thresholding stays inside the timed loop because ctbLabeling takes the limit 69 itself.
        // THRESH_BINARY is strict: a pixel of 69 becomes 0 and one of 70 becomes 255.
        cv::threshold(image, binary, 69, 255, cv::THRESH_BINARY);
        benchmark::DoNotOptimize(cv::connectedComponents(binary, labels, 8, CV_32S, cv::CCL_GRANA));
    }
}
BENCHMARK(BM_CvConnectedComponents);

void BM_DetectBlobs(benchmark::State& state) {
    const fqMat& image = ledImage();
    const ctrl::BlobParams params;
    std::vector<ctrl::Blob> blobs;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so storage grown in early iterations is reused by
        // the later ones.
        blobs.clear();
        ctrl::detectBlobs(params, image, 3, blobs);
        benchmark::DoNotOptimize(blobs.data());
    }
    // Reports the blobs of the last iteration, not a sum over the run.
    state.counters["blobs"] = double(blobs.size());
}
BENCHMARK(BM_DetectBlobs);

void BM_CvConnectedComponentsWithStats(benchmark::State& state) {
    const cv::Mat image = cvView(ledImage());
    cv::Mat binary, labels, stats, centroids;
    for (auto _ : state) {
        cv::threshold(image, binary, 69, 255, cv::THRESH_BINARY);
        benchmark::DoNotOptimize(
            cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S, cv::CCL_GRANA));
    }
}
BENCHMARK(BM_CvConnectedComponentsWithStats);

// 20 exact matches of a 20-point cloud 0.4 m in front of the one-camera pinhole rig, and a start
// 0.5 mm and 0.1° off (argument 0) or 3 cm and 8° off (argument 1, a relocalisation's start).
struct PnpProblem {
    MultiCameras rig = convert_calibration(wq::test::pinhole_calibration());
    ctrl::Constraints constraints;
    fq::Transform_<double> truth, start;
    explicit PnpProblem(bool far) {
        truth = fq::Transform_<double>(wq::test::led_rotation({1, 0.2, 0.1}, 20), {0.01, -0.02, 0.4}).inverse();
        // The offset has length 0.0003 × √3, about 0.52 mm; times 60 it is about 31 mm.
        const double scale = far ? 60 : 1;
        // Multiplying on the right applies the rotation error about the camera's axes, since truth
        // maps camera coordinates to LED coordinates.
        start = fq::Transform_<double>(truth.R * wq::test::led_rotation({0.3, -1, 0.5}, far ? 8 : 0.1),
                                       truth.t + scale * Eigen::Vector3d(0.0003, -0.0003, 0.0003));
        for (int i = 0; i < 20; ++i) {
            ctrl::Constraint c;
            c.point = Eigen::Vector3d(0.04 * std::sin(i * 1.3), 0.04 * std::cos(i * 0.7), 0.02 * std::sin(i * 2.1));
            // The constraint points at the camera of this object's rig, so the object must outlive
            // its constraints. A copied PnpProblem would still point into the source's rig.
            c.camera = &rig.camera(0);
            c.ledIndex = i;
            // Subtracting the residual at the true pose moves the pixel onto the projection of the
            // point, which leaves a zero residual at truth.
            c.pixel -= ctrl::constraintResidual(c, truth.R, truth.t);
            constraints.push_back(c);
        }
    }
};

void BM_PoseRefinement(benchmark::State& state) {
    const PnpProblem problem(state.range(0) != 0);
    for (auto _ : state) {
        // The refinement works on pose in place, so each iteration needs a fresh copy of the
        // start.
        fq::Transform_<double> pose = problem.start;
        benchmark::DoNotOptimize(ctrl::poseRefinement(problem.constraints, 1.75, pose));
    }
}
BENCHMARK(BM_PoseRefinement)->Arg(0)->Arg(1);

void BM_CvSolvePnpIterative(benchmark::State& state) {
    const PnpProblem problem(state.range(0) != 0);
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (const auto& c : problem.constraints) {
        object.emplace_back(c.point.x(), c.point.y(), c.point.z());
        image.emplace_back(c.pixel.x(), c.pixel.y());
    }
    // These intrinsics are written out by hand and must agree with the rig in PnpProblem, whose
    // camera produced the pixels.
    const cv::Matx33d K(450, 0, 320, 0, 450, 240, 0, 0, 1);
    // Inverts the start, because solvePnP wants LED to camera: from x = R y + t follows y = Rᵀx -
    // Rᵀt.
    const Eigen::Matrix3d Rcv = problem.start.R.transpose();
    const Eigen::Vector3d tcv = -(Rcv * problem.start.t);
    cv::Mat R, rvec0, tvec0;
    cv::eigen2cv(Rcv, R);
    cv::Rodrigues(R, rvec0);
    cv::eigen2cv(tcv, tvec0);
    for (auto _ : state) {
        // solvePnP reads the guess from these matrices and writes its answer back into them. A
        // plain cv::Mat copy would share the data, and the second iteration would start from the
        // solution.
        cv::Mat rvec = rvec0.clone(), tvec = tvec0.clone();
        benchmark::DoNotOptimize(cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE));
    }
}
BENCHMARK(BM_CvSolvePnpIterative)->Arg(0)->Arg(1);

}  // namespace
