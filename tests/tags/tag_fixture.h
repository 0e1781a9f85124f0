// Shared fixtures of the tag tests: a pinhole camera and the builder's fisheye rig, tags placed in
// front of a camera, images of several rendered tags, and libapriltag's detector with the settings
// of the library's tag detector (one corrected bit).
#pragma once

#include "slam/cameras/camera_system.h"
#include "slam/core/image.h"
#include "slam/impl/log/logger.h"
#include "tests/support/apriltag_reference.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/tag_images.h"

#include <Eigen/Geometry>
#include <apriltag/apriltag.h>
#include <apriltag/tag16h5.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h11.h>
#include <apriltag/tagStandard41h12.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tags_test {

using wq::test::TagFamily;
using Vec3 = Eigen::Vector3d;

struct FamilyCase {
    TagFamily family;
    const char* name;  // the library's family name
};
inline const FamilyCase kFamilies[] = {{TagFamily::Tag16h5, "16h5"},
                                       {TagFamily::Tag25h9, "25h9"},
                                       {TagFamily::Tag36h11, "36h11"},
                                       {TagFamily::TagStandard41h12, "41h12"}};

// 640 x 480, fx = fy = 500, centre (319.5, 239.5).
inline std::shared_ptr<fq::CameraModel_<double>> pinhole_model() {
    const double v[] = {640, 480, 500, 500, 319.5, 239.5};
    return fq::CameraModel_<double>::create(fq::CameraModel_<double>::PINHOLE, v);
}

inline fq::MultiCameras_<double> one_camera_rig(std::shared_ptr<fq::CameraModel_<double>> model) {
    fq::MultiCameras_<double> rig;
    rig.cameras.emplace_back(fq::Transform_<double>(), std::move(model));
    return rig;
}

// The builder's stereo rig (pinhole or KBCM fisheye, 640 x 480, cameras looking along body +y).
inline fq::MultiCameras_<double> builder_rig(bool fisheye) {
    return create_camera_system<double>(wq::test::make_builder_rig(2, fisheye));
}

// Tag to camera: the tag's centre at `centre` (camera frame), turned by yaw and pitch (radians)
// from facing the camera, its z axis pointing away from the camera.
inline fq::Transform_<double> tag_facing(double side, const Vec3& centre, double yaw, double pitch, double roll = 0) {
    const Eigen::Matrix3d R = (Eigen::AngleAxisd(yaw, Vec3::UnitY()) * Eigen::AngleAxisd(pitch, Vec3::UnitX()) *
                               Eigen::AngleAxisd(roll, Vec3::UnitZ()))
                                  .toRotationMatrix();
    return fq::Transform_<double>(R, centre - R * Vec3(0.5 * side, 0.5 * side, 0));
}

// The renderer's tag frame is the one of the pattern image (x along its columns, y along its
// rows); the detector's (fq::SquareTag's, with library corner k at tag corner k) is that frame
// turned by -90 degrees about z: x along the rows, y against the columns. render_tag takes the
// pose in the detector's frame and returns the true corners in its corner order.
inline wq::test::TagImage render_tag(TagFamily family, int id, double side, const fq::Transform_<double>& tag_to_world,
                                     const fq::CameraModel_<double>& model,
                                     const fq::Transform_<double>& camera_to_world,
                                     const wq::test::TagImageOptions& options = {}) {
    Eigen::Matrix3d M;
    M << 0, 1, 0, -1, 0, 0, 0, 0, 1;
    const fq::Transform_<double> renderer_to_tag(M, Vec3(0, side, 0));
    wq::test::TagImage r =
        wq::test::render_tag(family, id, side, tag_to_world * renderer_to_tag, model, camera_to_world, options);
    const auto corners = r.corners;
    const auto visible = r.visible;
    for (int k = 0; k < 4; ++k) {
        r.corners[k] = corners[(k + 3) % 4];
        r.visible[k] = visible[(k + 3) % 4];
    }
    return r;
}

inline Vec3 tag_centre(const fq::Transform_<double>& pose, double side) { return pose * Vec3(0.5 * side, 0.5 * side, 0); }
inline Vec3 tag_normal(const fq::Transform_<double>& pose) { return pose.R.col(2); }

inline fqMat to_fq(const cv::Mat& image) {
    fqMat out;
    out.create_by_copy(image.rows, image.cols, 0, image.ptr());
    return out;
}

// Every render over the first one's background: a pixel that differs from the background takes
// the render's value. Renders without noise only.
inline cv::Mat composite(const std::vector<cv::Mat>& images, std::uint8_t background = 160) {
    cv::Mat out = images.front().clone();
    for (std::size_t i = 1; i < images.size(); ++i)
        for (int v = 0; v < out.rows; ++v)
            for (int u = 0; u < out.cols; ++u)
                if (images[i].at<std::uint8_t>(v, u) != background) out.at<std::uint8_t>(v, u) = images[i].at<std::uint8_t>(v, u);
    return out;
}

// libapriltag's detections with the tag detector's settings: id and corners in its convention.
struct LibraryTag {
    int id;
    double p[4][2];
};
inline std::vector<LibraryTag> library_detect(const cv::Mat& image, TagFamily family) {
    apriltag_family_t* f = nullptr;
    void (*destroy)(apriltag_family_t*) = nullptr;
    switch (family) {
        case TagFamily::Tag16h5: f = tag16h5_create(), destroy = tag16h5_destroy; break;
        case TagFamily::Tag25h9: f = tag25h9_create(), destroy = tag25h9_destroy; break;
        case TagFamily::Tag36h11: f = tag36h11_create(), destroy = tag36h11_destroy; break;
        case TagFamily::TagStandard41h12: f = tagStandard41h12_create(), destroy = tagStandard41h12_destroy; break;
        default: ADD_FAILURE() << "family not in the detector's table"; return {};
    }
    apriltag_detector_t* d = wq::test::reference_apriltag_detector(f);
    image_u8_t im{image.cols, image.rows, int(image.step), const_cast<std::uint8_t*>(image.ptr<std::uint8_t>())};
    zarray_t* found = apriltag_detector_detect(d, &im);
    std::vector<LibraryTag> out;
    for (int i = 0; i < zarray_size(found); ++i) {
        apriltag_detection_t* det = nullptr;
        zarray_get(found, i, &det);
        LibraryTag t{det->id, {}};
        std::memcpy(t.p, det->p, sizeof t.p);
        out.push_back(t);
    }
    apriltag_detections_destroy(found);
    apriltag_detector_destroy(d);
    destroy(f);
    return out;
}

// Captures the library's log lines: take() ends the capture and returns them.
class LogText : public wq::test::SlamConsoleCapture {
public:
    using wq::test::SlamConsoleCapture::SlamConsoleCapture;
    std::string take() { return text(); }
};

inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

}  // namespace tags_test
