// The rendered room of the ToF renderer seen by the device's two-fisheye rig (640 × 400 equidistant
// Kannala-Brandt, f 260), with surface points of stable ids; OpenCV's fisheye-rectified semi-global
// stereo of a pair and Open3D's TSDF fusion of depth images (header only; tests and benchmarks).
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/core/image.h"
#include "slam/core/transform.h"
#include "slam/frame/result.h"
#include "tests/support/tof_scene.h"

#include <open3d/geometry/RGBDImage.h>
#include <open3d/pipelines/integration/ScalableTSDFVolume.h>
#include <open3d/pipelines/integration/UniformTSDFVolume.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace wq::test {

constexpr double kFusionVoxel = 0.05;
constexpr double kRoomMaxDepth = 5.0;

struct FisheyePair {
    fq::Transform_<double> T_world_cam0, T_world_cam1;
    std::vector<std::uint8_t> grey0, grey1;  // fisheye images
};

class FisheyeRoom {
public:
    FisheyeRoom()
        : fisheye_(fq::CameraModel_<double>::create(fq::CameraModel_<double>::Type::KBCM,
                                                    std::vector<double>{640, 400, 260, 260, 319.5, 199.5, 0, 0, 0, 0})),
          renderer_(TofScene::defaultRoom(), fisheye_, TofNoise::none()) {}

    const TofRenderer& renderer() const { return renderer_; }

    FisheyePair render(double t, const fq::Transform_<double>& T_body_cam1) const {
        FisheyePair k;
        k.T_world_cam0 = tofPathPose(t);
        k.T_world_cam1 = k.T_world_cam0 * T_body_cam1;
        k.grey0 = renderer_.renderGrey(k.T_world_cam0);
        k.grey1 = renderer_.renderGrey(k.T_world_cam1);
        return k;
    }

    // Surface points with stable ids: hits of seeded rays from the loop's centre.
    std::vector<Eigen::Vector3d> pointPool(std::size_t count) const {
        std::mt19937 rng(3);
        std::normal_distribution<double> g;
        std::vector<Eigen::Vector3d> out;
        const Eigen::Vector3d centre(3.0, 2.5, 1.4);
        while (out.size() < count) {
            const Eigen::Vector3d d = Eigen::Vector3d(g(rng), g(rng), g(rng)).normalized();
            if (const auto hit = renderer_.scene().cast(centre, d)) out.push_back(centre + hit->t * d);
        }
        return out;
    }

    // Ids of the pool points camera 0 sees unoccluded inside its image, at most `limit`, spread
    // over the list.
    std::vector<std::uint32_t> visible(const fq::Transform_<double>& T, const std::vector<Eigen::Vector3d>& pool,
                                       std::size_t limit) const {
        std::vector<std::uint32_t> seen;
        for (std::uint32_t i = 0; i < pool.size(); ++i) {
            const Eigen::Vector3d q = T.R.transpose() * (pool[i] - T.t);
            if (!(q.z() > 0.1) || q.norm() > kRoomMaxDepth) continue;
            Eigen::Vector2d px;
            if (!fisheye_->project(q.data(), px.data()) || px.x() < 8 || px.y() < 8 || px.x() > 631 || px.y() > 391)
                continue;
            const Eigen::Vector3d d = (pool[i] - T.t).normalized();
            const auto hit = renderer_.scene().cast(T.t, d);
            if (!hit || std::abs(hit->t - (pool[i] - T.t).norm()) > 1e-6) continue;
            seen.push_back(i);
        }
        std::vector<std::uint32_t> out;
        const double step = double(seen.size()) / double(limit);
        for (std::size_t k = 0; k < limit && k < seen.size(); ++k)
            out.push_back(seen[std::min(seen.size() - 1, std::size_t(double(k) * std::max(1.0, step)))]);
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    const std::shared_ptr<fq::CameraModel_<double>>& fisheye() const { return fisheye_; }

private:
    std::shared_ptr<fq::CameraModel_<double>> fisheye_;
    TofRenderer renderer_;
};

inline fqMat imageOf(const std::vector<std::uint8_t>& grey, int w, int h) {
    fqMat m;
    m.create_by_copy(h, w, 0, grey.data());
    return m;
}

// The localisation result of a pair at time t: the true body (camera 0) pose, both images, and
// the given pool points as the frame's inliers.
inline ResultLoc resultOf(const FisheyePair& pair, const std::vector<std::uint32_t>& ids,
                          const std::vector<Eigen::Vector3d>& pool, double t) {
    ResultLoc result;
    result.pose.R = pair.T_world_cam0.R;
    result.pose.t = pair.T_world_cam0.t;
    result.pose.time = t;
    result.frames.frames.resize(2);
    result.frames.frames[0].image = imageOf(pair.grey0, 640, 400);
    result.frames.frames[1].image = imageOf(pair.grey1, 640, 400);
    result.ranges.resize(2);
    result.i3ds = ids;
    for (const std::uint32_t i : ids) result.matched_p3ds.push_back(pool[i].cast<float>());
    result.inlier_ranges.push_back(w::Range(0, 0, 0, ids.size()));
    result.nb_inliers = ids.size();
    return result;
}

inline Eigen::Matrix4d worldToCamera(const fq::Transform_<double>& T_world_camera) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = T_world_camera.R.transpose();
    m.topRightCorner<3, 1>() = -T_world_camera.R.transpose() * T_world_camera.t;
    return m;
}

// z-depth image (metres, 0 for none) integrated into an Open3D TSDF volume.
inline void integrateDepth(open3d::pipelines::integration::TSDFVolume& volume, const std::vector<float>& depth,
                           int w, int h, double fx, double fy, double cx, double cy,
                           const fq::Transform_<double>& T_world_camera) {
    open3d::geometry::Image d, c;
    d.Prepare(w, h, 1, 4);
    c.Prepare(w, h, 3, 1);
    std::copy(depth.begin(), depth.end(), d.PointerAs<float>());
    std::fill(c.data_.begin(), c.data_.end(), std::uint8_t(128));
    const auto rgbd = open3d::geometry::RGBDImage::CreateFromColorAndDepth(c, d, 1.0, kRoomMaxDepth, false);
    volume.Integrate(*rgbd, open3d::camera::PinholeCameraIntrinsic(w, h, fx, fy, cx, cy), worldToCamera(T_world_camera));
}

// 5 cm voxels, truncation 0.15 m, no colour.
inline open3d::pipelines::integration::ScalableTSDFVolume fusionVolume() {
    return open3d::pipelines::integration::ScalableTSDFVolume(
        kFusionVoxel, 3 * kFusionVoxel, open3d::pipelines::integration::TSDFVolumeColorType::NoColor);
}

// The same fusion in one block of 128³ voxels of 5 cm from (−0.2, −0.2, −0.2) m, which holds the
// room: one parallel region per frame instead of one per volume unit, which on a loaded machine
// costs far more than the fusion itself.
inline open3d::pipelines::integration::UniformTSDFVolume roomFusionVolume() {
    return open3d::pipelines::integration::UniformTSDFVolume(128 * kFusionVoxel, 128, 3 * kFusionVoxel,
                                                             open3d::pipelines::integration::TSDFVolumeColorType::NoColor,
                                                             Eigen::Vector3d::Constant(-0.2));
}

// OpenCV's pipeline on one fisheye pair: rectified by cv::fisheye::stereoRectify, StereoSGBM
// (64 disparities, block 5), z-depth in the rectified camera 0; that camera's pose and intrinsics.
struct RectifiedDepth {
    std::vector<float> depth;
    double fx = 0, fy = 0, cx = 0, cy = 0;
    fq::Transform_<double> T_world_rect;
};

class FisheyeSgbm {
public:
    FisheyeSgbm(const fq::CameraModel_<double>& model, double baseline) : size_(int(model.width()), int(model.height())) {
        const auto v = model.data();
        K_ = cv::Matx33d(v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1);
        D_ = cv::Vec4d(v[6], v[7], v[8], v[9]);
        // Camera 1 from camera 0: x1 = x0 − baseline.
        const cv::Matx33d R = cv::Matx33d::eye();
        const cv::Vec3d T(-baseline, 0, 0);
        cv::fisheye::stereoRectify(K_, D_, K_, D_, size_, R, T, R1_, R2_, P1_, P2_, Q_, cv::CALIB_ZERO_DISPARITY, size_,
                                   0.0, 1.0);
        cv::fisheye::initUndistortRectifyMap(K_, D_, R1_, P1_, size_, CV_32FC1, m0x_, m0y_);
        cv::fisheye::initUndistortRectifyMap(K_, D_, R2_, P2_, size_, CV_32FC1, m1x_, m1y_);
        baseline_ = baseline;
    }

    RectifiedDepth depth(const FisheyePair& k) const {
        const int w = size_.width, h = size_.height;
        const cv::Mat a(h, w, CV_8UC1, const_cast<std::uint8_t*>(k.grey0.data()));
        const cv::Mat b(h, w, CV_8UC1, const_cast<std::uint8_t*>(k.grey1.data()));
        cv::Mat ra, rb, disparity;
        cv::remap(a, ra, m0x_, m0y_, cv::INTER_LINEAR);
        cv::remap(b, rb, m1x_, m1y_, cv::INTER_LINEAR);
        auto sgbm = cv::StereoSGBM::create(0, 64, 5, 8 * 25, 32 * 25);
        sgbm->compute(ra, rb, disparity);
        RectifiedDepth out;
        out.fx = P1_(0, 0);
        out.fy = P1_(1, 1);
        out.cx = P1_(0, 2);
        out.cy = P1_(1, 2);
        out.depth.assign(std::size_t(w) * std::size_t(h), 0.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = disparity.at<std::int16_t>(y, x) / 16.0;
                if (!(d > 0.5)) continue;
                const double z = out.fx * baseline_ / d;
                if (z < 0.2 || z > kRoomMaxDepth) continue;
                out.depth[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(z);
            }
        // x_rect = R1·x_cam0.
        Eigen::Matrix3d R1;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) R1(r, c) = R1_(r, c);
        out.T_world_rect = fq::Transform_<double>(k.T_world_cam0.R * R1.transpose(), k.T_world_cam0.t);
        return out;
    }

private:
    cv::Size size_;
    cv::Matx33d K_, R1_, R2_;
    cv::Vec4d D_;
    cv::Matx34d P1_, P2_;
    cv::Matx44d Q_;
    cv::Mat m0x_, m0y_, m1x_, m1y_;
    double baseline_ = 0;
};

}  // namespace wq::test
