// A rendered scene for the tag detection tests: tag36h11 tags about 1 m in front of a 640 × 400
// stereo pair of polynomial-distortion cameras 10 cm apart, with the SDK's calibration of the pair,
// the frame set, and the true tag poses in the device frame.
#pragma once

#include "tests/tags/tag_fixture.h"

#include <wq/calibration.h>
#include <wq/fisheye_cameras.h>
#include <wq/transform.h>

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace wq::test {

struct TagScene {
    static constexpr double kSide = 0.16;  // m
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;

    struct Tag {
        int id;
        fq::Transform_<double> toBody;  // the detector's tag frame
    };
    std::vector<Tag> tags;
    std::array<cv::Mat, 2> images;

    // Cameras look along the body's z axis, camera 0 at x = -5 cm, camera 1 at +5 cm.
    static fq::Transform_<double> cameraToBody(std::size_t camera) {
        return fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(camera == 0 ? -0.05 : 0.05, 0, 0));
    }
    static PolynomialDistortionCameraModel model() {
        return {kWidth, kHeight, 300.0, 301.0, 319.5, 199.5, {-0.02, 0.003, 0.0005, -0.0003, 0.0}};
    }
    // The same model as the SLAM library reads it: w, h, fx, fy, u0, v0, five distortion values, 0, 0.
    static std::shared_ptr<fq::CameraModel_<double>> libraryModel() {
        const PolynomialDistortionCameraModel m = model();
        const double v[] = {double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0, m.distor[0], m.distor[1], m.distor[2],
                            m.distor[3], m.distor[4], 0.0, 0.0};
        return fq::CameraModel_<double>::create(fq::CameraModel_<double>::PDM, v);
    }

    // Tag `id` with its centre at `centre` (body frame, m), turned by yaw and pitch from facing the cameras.
    static Tag facing(int id, const Eigen::Vector3d& centre, double yaw, double pitch) {
        return {id, tags_test::tag_facing(kSide, centre, yaw, pitch)};
    }

    static TagScene render(std::vector<Tag> tags, const TagImageOptions& options = {}) {
        TagScene scene;
        scene.tags = std::move(tags);
        const auto model = libraryModel();
        for (std::size_t camera = 0; camera < 2; ++camera) {
            std::vector<cv::Mat> renders;
            for (const Tag& tag : scene.tags) {
                renders.push_back(tags_test::render_tag(TagFamily::Tag36h11, tag.id, kSide, tag.toBody, *model,
                                                        cameraToBody(camera), options)
                                      .image);
            }
            scene.images[camera] = renders.empty() ? cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(options.background))
                                                   : tags_test::composite(renders, options.background);
        }
        return scene;
    }

    // Tags 5 and 17, 1.0 and 1.05 m away, seen by both cameras.
    static TagScene twoTags() {
        return render({facing(5, {-0.12, 0.02, 1.0}, 0.3, -0.2), facing(17, {0.15, -0.05, 1.05}, -0.25, 0.15)});
    }

    std::vector<CalibrationEx> calibrations() const {
        std::vector<CalibrationEx> list(2);
        for (std::size_t camera = 0; camera < 2; ++camera) {
            list[camera].pose = toSdk(cameraToBody(camera));
            list[camera].pdcm.push_back(model());
        }
        return list;
    }

    // Both images, each with pixels of its own.
    FisheyeImages frameSet(double hostTimestamp = 1.0) const {
        FisheyeImages set;
        set.hostTimestamp = hostTimestamp;
        set.edgeTimestampUs = static_cast<std::int64_t>(std::llround(hostTimestamp * 1e6));
        for (const cv::Mat& image : images) set.images.push_back(grey(image));
        return set;
    }

    static GrayScaleImage grey(const cv::Mat& image) {
        std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[image.total()]);
        std::memcpy(pixels.get(), image.ptr(), image.total());
        return {std::size_t(image.cols), std::size_t(image.rows), std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
    }

    std::optional<Transform> truth(int id) const {
        for (const Tag& tag : tags) {
            if (tag.id == id) return toSdk(tag.toBody);
        }
        return std::nullopt;
    }

    static Transform toSdk(const fq::Transform_<double>& T) {
        Transform out;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) out.rotation[3 * r + c] = T.R(r, c);
        for (int i = 0; i < 3; ++i) out.translation[i] = T.t[i];
        return out;
    }
    static Eigen::Isometry3d isometry(const Transform& T) {
        Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) out.linear()(r, c) = T.rotation[3 * r + c];
        out.translation() = Eigen::Vector3d(T.translation[0], T.translation[1], T.translation[2]);
        return out;
    }
    static double distance(const Transform& a, const Transform& b) {
        return (isometry(a).translation() - isometry(b).translation()).norm();
    }
    static double angle(const Transform& a, const Transform& b) {
        return Eigen::AngleAxisd(isometry(a).linear().transpose() * isometry(b).linear()).angle();
    }
};

}  // namespace wq::test
