// Sequence projection of 10^5 points against OpenCV, and pose Jacobians against the same chain
// rule written with Eigen expressions. Items are points (projection) or calls (Jacobians).
#include "slam/cameras/camera_model.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>

#include <random>
#include <vector>

namespace {

constexpr int kPoints = 100000;
// Indices 2 to 5 hold the two focal lengths and the principal point, which the OpenCV matrices
// below repeat; kUcm adds xi at index 6. A change here must be made there too, or the comparison
// covers different cameras.
const std::vector<double> kPinhole = {640, 480, 400, 400, 320, 240};
const std::vector<double> kUcm = {640, 480, 300, 300, 320, 240, 0.9};

std::vector<cv::Vec3d> random_points() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cv::Vec3d> points(kPoints);
    // Depth stays between 1 and 3, so no point reaches the camera plane. Pixels may fall outside
    // the image: x = 1 at depth 1 gives 400 + 320 = 720 for the pinhole.
    for (auto& p : points) p = cv::Vec3d(u(rng), u(rng), 2.0 + u(rng));
    return points;
}

void project_seq(benchmark::State& state, const std::vector<double>& values, fq::CameraModelTypeCodes::Type type) {
    const auto model = fq::createCameraModel(type, values);
    const std::vector<cv::Vec3d> points = random_points();
    // A cv::Vec3d is three packed doubles, so the vector can be viewed as one flat array without a
    // copy. The view borrows points, and the output needs two doubles per point.
    const std::span<const double> flat(&points[0][0], 3 * points.size());
    std::vector<double> pixels(2 * points.size());
    for (auto _ : state) {
        model->projectSeq(flat, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_pinhole_projectSeq(benchmark::State& state) { project_seq(state, kPinhole, fq::CameraModelTypeCodes::PINHOLE); }
BENCHMARK(BM_pinhole_projectSeq);

void BM_ucmxi_projectSeq(benchmark::State& state) { project_seq(state, kUcm, fq::CameraModelTypeCodes::UCMXI); }
BENCHMARK(BM_ucmxi_projectSeq);

// project(object points, pixels) runs one OpenCV projection of all points.
template <typename Project>
void opencv_projection(benchmark::State& state, Project project) {
    const std::vector<cv::Vec3d> points = random_points();
    // The header wraps the vector's memory without copying it, so points must outlive it. The
    // constructor takes a non-const pointer, hence the cast; the projection only reads the object
    // points.
    const cv::Mat object(1, kPoints, CV_64FC3, const_cast<cv::Vec3d*>(points.data()));
    // Declared outside the loop so that OpenCV can reuse the buffer once the first run has
    // allocated it.
    cv::Mat pixels;
    for (auto _ : state) {
        project(object, pixels);
        benchmark::DoNotOptimize(pixels.data);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_opencv_projectPoints(benchmark::State& state) {
    const cv::Matx33d K(400, 0, 320, 0, 400, 240, 0, 0, 1);
    opencv_projection(state, [&](const cv::Mat& object, cv::Mat& pixels) {
        // Zero rotation, translation and distortion leave the plain pinhole projection, the same
        // mapping as kPinhole.
        cv::projectPoints(object, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, cv::Vec4d(0, 0, 0, 0), pixels);
    });
}
BENCHMARK(BM_opencv_projectPoints);

void BM_opencv_omnidir_projectPoints(benchmark::State& state) {
    const cv::Matx33d K(300, 0, 320, 0, 300, 240, 0, 0, 1);
    opencv_projection(state, [&](const cv::Mat& object, cv::Mat& pixels) {
        // The 0.9 is kUcm's xi. Unlike cv::projectPoints, this function takes the output as its
        // second argument.
        cv::omnidir::projectPoints(object, pixels, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, 0.9,
                                   cv::Vec4d(0, 0, 0, 0));
    });
}
BENCHMARK(BM_opencv_omnidir_projectPoints);

// Rb and tb place the body in the world, Rc and tc place the camera in the body, and X is a world
// point, as eigen_chain_rule applies them.
struct PoseCase {
    Eigen::Matrix3d Rb, Rc;
    Eigen::Vector3d tb, tc, X;
};

PoseCase pose_case() {
    return {Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
            Eigen::AngleAxisd(0.2, Eigen::Vector3d(0, 1, 0)).toRotationMatrix(), Eigen::Vector3d(0.3, -0.2, 1.0),
            Eigen::Vector3d(0.05, 0, 0), Eigen::Vector3d(1.0, 0.5, 4.0)};
}

void derivate_pose(benchmark::State& state, const std::vector<double>& values, fq::CameraModelTypeCodes::Type type) {
    // The factory returns the general model interface, so the derivatives are reached by a cast.
    // It yields null for a model without them, so type must name one that implements
    // CameraModelDerivatives.
    const auto der = std::dynamic_pointer_cast<fq::CameraModelDerivatives<double>>(fq::createCameraModel(type, values));
    PoseCase c = pose_case();
    Eigen::Matrix<double, 2, 6> J;
    for (auto _ : state) {
        // Exposing the address makes the compiler assume that the inputs may have changed, so the
        // call cannot be hoisted out of the loop.
        benchmark::DoNotOptimize(c.X.data());
        der->derivate_pose(c.Rb, c.tb, c.Rc, c.tc, c.X, J);
        benchmark::DoNotOptimize(J.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_pinhole_derivate_pose(benchmark::State& state) { derivate_pose(state, kPinhole, fq::CameraModelTypeCodes::PINHOLE); }
BENCHMARK(BM_pinhole_derivate_pose);

void BM_ucmxi_derivate_pose(benchmark::State& state) { derivate_pose(state, kUcm, fq::CameraModelTypeCodes::UCMXI); }
BENCHMARK(BM_ucmxi_derivate_pose);

// The chain rule of derivate_pose in Eigen expressions, with the model's Jπ; the intrinsics are
// run-time values, as in a model.
template <typename ProjectionJacobian>
void eigen_chain_rule(benchmark::State& state, const std::vector<double>& values, ProjectionJacobian jpi_of) {
    PoseCase c = pose_case();
    Eigen::Matrix<double, 2, 6> J;
    // A local copy whose address is exposed in the loop, which stops the intrinsics from being
    // folded into constants.
    std::vector<double> v = values;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.X.data());
        benchmark::DoNotOptimize(v.data());
        // World to body, then body to camera on the next line. L is kept because the rotation part
        // of the Jacobian needs it.
        const Eigen::Vector3d L = c.Rb.transpose() * (c.X - c.tb);
        const Eigen::Vector3d Pc = c.Rc.transpose() * (L - c.tc);
        const Eigen::Matrix<double, 2, 3> jpi = jpi_of(v, Pc);
        // The cross-product matrix of L: Lx * w equals L × w.
        Eigen::Matrix3d Lx;
        Lx << 0, -L.z(), L.y(), L.z(), 0, -L.x(), -L.y(), L.x(), 0;
        // The first three columns are for the body translation: moving tb shifts the camera point
        // by -(Rb Rc)ᵀ times the move. The last three are for a small rotation w applied on the
        // right of Rb, which changes L by L × w and the camera point by Rcᵀ Lx w.
        J.leftCols<3>() = -jpi * (c.Rb * c.Rc).transpose();
        J.rightCols<3>() = jpi * c.Rc.transpose() * Lx;
        benchmark::DoNotOptimize(J.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_eigen_chain_rule_pinhole(benchmark::State& state) {
    eigen_chain_rule(state, kPinhole, [](const std::vector<double>& v, const Eigen::Vector3d& P) {
        const double fx = v[2], fy = v[3];
        Eigen::Matrix<double, 2, 3> j;
        // Derivatives of fx·x/z and fy·y/z. At P = (1, 0.5, 4) with both focal lengths 400, the
        // rows are (100, 0, -25) and (0, 100, -12.5).
        j << fx / P.z(), 0, -fx * P.x() / (P.z() * P.z()), 0, fy / P.z(), -fy * P.y() / (P.z() * P.z());
        return j;
    });
}
BENCHMARK(BM_eigen_chain_rule_pinhole);

void BM_eigen_chain_rule_ucmxi(benchmark::State& state) {
    eigen_chain_rule(state, kUcm, [](const std::vector<double>& v, const Eigen::Vector3d& P) {
        const double fx = v[2], fy = v[3], xi = v[6];
        // The pixel is fx·x/D and fy·y/D plus the principal point, and D itself depends on x, y
        // and z through rho, which gives the extra xi terms. Both rho and D must be nonzero. On
        // the axis at z = 4, D is 4 + 0.9·4 = 7.6 and the first entry reduces to 300/7.6, about
        // 39.5.
        const double rho = P.norm(), D = P.z() + xi * rho, iD2 = 1 / (D * D);
        Eigen::Matrix<double, 2, 3> j;
        j << fx * (D - xi * P.x() * P.x() / rho) * iD2, -fx * xi * P.x() * P.y() / rho * iD2,
            -fx * P.x() * (1 + xi * P.z() / rho) * iD2, -fy * xi * P.x() * P.y() / rho * iD2,
            fy * (D - xi * P.y() * P.y() / rho) * iD2, -fy * P.y() * (1 + xi * P.z() / rho) * iD2;
        return j;
    });
}
BENCHMARK(BM_eigen_chain_rule_ucmxi);

}  // namespace
