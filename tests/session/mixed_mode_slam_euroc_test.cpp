// The mixed-mode session with its real map module on the EuRoC excerpt: a test-side device sends
// one record per stereo pair (the host detector's features, undistorted into the pinhole view its
// record can describe, and the ground-truth pose) with the points of the last reply it matched;
// the host grows a map, and each reply's local map, projected with OpenCV's distortion model of
// the EuRoC cameras, must land on the features of the next frame it was matched to.
#include "slam_api/src/mixed_mode_slam.h"

#include "slam/coordinator/simple_map.h"
#include "slam/map/solution.h"
#include "tests/session/mixed_mode_slam_access.h"
#include "tests/support/edge_records.h"
#include "tests/support/euroc_mapping.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/test_mixed_mode_device.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

namespace {

using wq::test::EdgeDeviceRecord;
using wq::test::EdgeHostRecord;

constexpr std::size_t kPerCamera = 384;  // the record holds 768 features per camera pair
constexpr double kMatchWindow_px = 4.0;  // the device's search radius around a projection
constexpr float kMinCorrelation = 0.8f;

struct CvCamera {
    cv::Matx33d K;
    cv::Vec4d distortion;  // k1, k2, p1, p2
    fq::Transform_<double> T_BS;
    int width = 0, height = 0;
};

CvCamera cv_camera(const wq::test::EurocCamera& c) {
    const std::vector<double>& v = c.values;
    CvCamera out;
    out.width = int(v[0]);
    out.height = int(v[1]);
    out.K = cv::Matx33d(v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1);
    out.distortion = cv::Vec4d(v[6], v[7], v[8], v[9]);
    out.T_BS = c.T_BS;
    return out;
}

// The pixels of world points in a camera of the body pose, OpenCV's radial-tangential model.
std::vector<cv::Point2f> project(const CvCamera& camera, const w::PoseT& body, const std::vector<cv::Point3f>& points) {
    const fq::Transform_<double> world_to_camera = (body * camera.T_BS).inverse();
    cv::Matx33d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = world_to_camera.R(r, c);
    cv::Vec3d rvec;
    cv::Rodrigues(R, rvec);
    const cv::Vec3d tvec(world_to_camera.t.x(), world_to_camera.t.y(), world_to_camera.t.z());
    std::vector<cv::Point2f> pixels;
    if (!points.empty()) cv::projectPoints(points, rvec, tvec, camera.K, camera.distortion, pixels);
    return pixels;
}

// The device's features of one frame: per camera an even subsample of the detector's features
// whose undistorted pixel lies in the image, with both positions and the descriptor.
struct DeviceFeature {
    cv::Point2f distorted;
    cv::Point2f pinhole;
    w::DescriptorFACD descriptor;
};

std::vector<DeviceFeature> device_features(const ResultLoc& frame, std::size_t camera, const CvCamera& cam) {
    const w::Range& range = frame.ranges.at(camera);
    std::vector<cv::Point2f> distorted;
    for (std::uint64_t i = range.first; i < range.end; ++i) distorted.emplace_back(frame.p2ds[i].x(), frame.p2ds[i].y());
    std::vector<cv::Point2f> pinhole;
    if (!distorted.empty()) cv::undistortPoints(distorted, pinhole, cam.K, cam.distortion, cv::noArray(), cam.K);
    std::vector<DeviceFeature> all;
    for (std::size_t k = 0; k < distorted.size(); ++k) {
        const cv::Point2f p = pinhole[k];
        if (p.x >= 0 && p.y >= 0 && p.x < float(cam.width) - 0.5f && p.y < float(cam.height) - 0.5f)
            all.push_back({distorted[k], p, frame.descriptors[range.first + k]});
    }
    std::vector<DeviceFeature> kept;
    const double step = std::max(1.0, double(all.size()) / double(kPerCamera));
    for (double at = 0; std::size_t(at) < all.size() && kept.size() < kPerCamera; at += step)
        kept.push_back(all[std::size_t(at)]);
    return kept;
}

// The reply's local-map points of one camera range, with their descriptors.
struct ReplyPoint {
    cv::Point3f p;
    std::uint32_t id;
    w::DescriptorFACD descriptor;
};

std::vector<std::vector<ReplyPoint>> reply_points(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::vector<ReplyPoint>> out(2);
    if (bytes.empty()) return out;
    const EdgeHostRecord in(bytes.data());
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::uint32_t i = in.range(false, c, 0); i < in.range(false, c, 1) && i < in.nb_points(); ++i) {
            std::array<float, 16> v;
            for (std::size_t j = 0; j < 16; ++j) v[j] = float(in.descriptor(false, i, j)) / 32767.0f;
            out[c].push_back({cv::Point3f(in.point(false, i, 0), in.point(false, i, 1), in.point(false, i, 2)),
                              in.point_id(false, i), w::DescriptorFACD(v)});
        }
    }
    return out;
}

w::DescriptorFACD unit(const w::DescriptorFACD& d) {
    std::array<float, 16> v = d.values;
    if (d.norm > 0)
        for (float& x : v) x /= d.norm;
    return w::DescriptorFACD(v);
}

TEST(MixedModeSlamEuroc, RepliesProjectOntoTheFeaturesOfTheNextFrame) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared data missing: " << mav0;
    wq::test::MappingFeed data = wq::test::load_mapping_feed(mav0, 1, true);
    ASSERT_EQ(data.frames.size(), 95u);
    const wq::test::EurocRig rig = wq::test::read_euroc_rig(mav0);
    const std::array<CvCamera, 2> cams{cv_camera(rig.cameras[0]), cv_camera(rig.cameras[1])};

    // The device describes its cameras as the pinhole views of its undistorted features.
    auto calibration = std::make_shared<fq::CalibrationModels>();
    for (const CvCamera& c : cams) {
        fq::CalibrationModels::CalibrationModel m;
        m.type = fq::CalibrationModels::CalibrationModel::PINHOLE;
        m.values = {double(c.width), double(c.height), c.K(0, 0), c.K(1, 1), c.K(0, 2), c.K(1, 2)};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) m.rotation[std::size_t(3 * r + k)] = c.T_BS.R(r, k);
        m.translation = {{c.T_BS.t.x(), c.T_BS.t.y(), c.T_BS.t.z()}};
        calibration->calibrations.push_back(m);
    }
    wq::test::TestMixedModeDevice device(calibration);
    std::shared_ptr<SimpleMap> module;
    fq::MixedModeSlam slam(device, [&](std::shared_ptr<CalibrationXModel> c) {
        Config config = SimpleMap::make_config(c);
        config.loc_detection.target = int(kPerCamera);  // the device's feature count per camera
        module = std::make_shared<SimpleMap>(config);
        return std::shared_ptr<MapModule>(module);
    });
    fq::SlamConfiguration configuration;
    configuration.useFusionFilter = false;
    ASSERT_TRUE(slam.start(configuration));

    std::vector<std::uint8_t> last_reply;
    std::size_t matched = 0, within_2px = 0, replies_with_points = 0;
    std::vector<double> errors;
    for (std::size_t f = 0; f < data.frames.size(); ++f) {
        const ResultLoc& frame = data.frames[f];
        EdgeDeviceRecord r;
        const std::vector<std::vector<ReplyPoint>> local_map = reply_points(last_reply);
        std::size_t first = 0;
        std::int32_t used = 0;
        for (std::size_t c = 0; c < 2; ++c) {
            const CvCamera& cam = cams[c];
            const std::vector<DeviceFeature> features = device_features(frame, c, cam);
            r.feature_range(c, std::int32_t(first), std::int32_t(first + features.size()));
            for (std::size_t k = 0; k < features.size(); ++k) {
                const std::size_t i = first + k;
                r.keypoint(0, i, std::uint16_t(std::lround(features[k].pinhole.x)), std::uint16_t(std::lround(features[k].pinhole.y)));
                const w::DescriptorFACD d = unit(features[k].descriptor);
                std::array<std::int16_t, 16> wire;
                for (std::size_t j = 0; j < 16; ++j) wire[j] = std::int16_t(d.values[j] * 32767.0f);
                r.descriptor(0, i, wire).feature_flag(i, 1);
            }
            // The device's matching: the best-correlated feature near each projected point.
            std::vector<cv::Point3f> points;
            for (const ReplyPoint& p : local_map[c]) points.push_back(p.p);
            const std::vector<cv::Point2f> pixels = project(cam, frame.pose, points);
            const std::int32_t camera_start = used;
            std::vector<bool> taken(features.size(), false);
            for (std::size_t p = 0; p < pixels.size(); ++p) {
                int best = -1;
                float best_score = kMinCorrelation;
                for (std::size_t k = 0; k < features.size(); ++k) {
                    if (taken[k] || cv::norm(features[k].distorted - pixels[p]) > kMatchWindow_px) continue;
                    const float score = local_map[c][p].descriptor.compare(features[k].descriptor);
                    if (score > best_score) {
                        best_score = score;
                        best = int(k);
                    }
                }
                if (best < 0) continue;
                taken[std::size_t(best)] = true;
                ++matched;
                const double error = cv::norm(features[std::size_t(best)].distorted - pixels[p]);
                errors.push_back(error);
                if (error <= 2.0) ++within_2px;
                r.used(std::size_t(used), std::int32_t(local_map[c][p].id), std::int32_t(first + std::size_t(best)));
                ++used;
            }
            r.used_range(c, camera_start, used);
            first += features.size();
        }
        r.used_i3d_size(used).nb_cameras(2).state(last_reply.empty() || used == 0 ? 0 : 3);
        std::array<float, 9> R;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) R[std::size_t(3 * i + k)] = float(frame.pose.R(i, k));
        r.rotation(R).translation({float(frame.pose.t.x()), float(frame.pose.t.y()), float(frame.pose.t.z())});
        r.timestamp_us(std::int64_t(frame.pose.time * 1e6));
        for (std::size_t c = 0; c < 2; ++c) {
            std::array<float, 9> Rc;
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k) Rc[std::size_t(3 * i + k)] = float(cams[c].T_BS.R(i, k));
            const cv::Matx33d& K = cams[c].K;
            r.calibration_camera(c, Rc,
                                 {float(cams[c].T_BS.t.x()), float(cams[c].T_BS.t.y()), float(cams[c].T_BS.t.z())},
                                 {float(K(0, 0)), float(K(1, 1)), float(K(0, 2)), float(K(1, 2)), 0.0f,
                                  float(cams[c].width), float(cams[c].height)});
        }

        wq::test::exchange_record(device, slam, r.bytes, frame.pose.time);
        const auto [bytes, size] = device.reply(f);
        ASSERT_EQ(size, 110704u);
        last_reply.assign(reinterpret_cast<const std::uint8_t*>(bytes.get()),
                          reinterpret_cast<const std::uint8_t*>(bytes.get()) + size);
        if (EdgeHostRecord(last_reply.data()).nb_points() > 0) ++replies_with_points;
    }
    slam.stop();
    const std::size_t keyframes = module->solution().poses.size();
    const std::size_t points = module->solution().p3ds.size();
    std::sort(errors.begin(), errors.end());
    ASSERT_FALSE(errors.empty());
    const double median = errors[errors.size() / 2];
    std::cout << "EuRoC mixed-mode session: " << keyframes << " keyframes and " << points << " points, "
              << replies_with_points << " replies with a local map, " << matched << " matches, " << within_2px
              << " within 2 px of their projection (median " << median << " px)" << std::endl;
    // The 95-frame excerpt moves too little for a second keyframe: the map is the one the module
    // started, and every later reply carries its local map.
    EXPECT_GE(keyframes, 1u);
    EXPECT_GE(points, 100u);
    EXPECT_GE(replies_with_points, 85u);
    ASSERT_GE(matched, 10000u);
    // 90.0 % of the matches land within 2 px (median 0.70 px), a figure that small numeric changes
    // move by a tenth of a point; a stereo baseline 5 % too long gives 88 %.
    EXPECT_GE(double(within_2px), 0.89 * double(matched));
    EXPECT_LE(median, 1.0);
}

}  // namespace
