// Synthetic AprilTag images for the tag tests: a tag of one of four families (the bit patterns
// libapriltag ships) at a known pose, ray-cast through any camera model with supersampling, with
// optional blur, noise and a JPEG round trip, and the true pixels of its corners.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace wq::test {

enum class TagFamily { Tag36h11, Tag25h9, Tag16h5, TagCircle21h7, TagStandard41h12 };

// libapriltag's name of the family ("tag36h11", ...).
std::string tag_family_name(TagFamily family);

struct TagImageOptions {
    int supersampling = 4;      // per axis
    double blur_sigma = 0.0;    // pixels, 0: none
    double noise_sigma = 0.0;   // grey levels, 0: none
    int jpeg_quality = 0;       // 1 to 100, 0: no round trip
    std::uint8_t background = 160;
    std::uint32_t seed = 1;
};

struct TagImage {
    cv::Mat image;  // CV_8UC1, the model's size
    // Corner j of fq::SquareTag (tag frame (s, s, 0), (s, 0, 0), (0, 0, 0), (0, s, 0)) projected,
    // pixel centres at integers; valid only where `visible`.
    std::array<Eigen::Vector2d, 4> corners{};
    std::array<bool, 4> visible{};
};

// The tag `id` of the family, its black square of side `side` metres spanning [0, side]² of the
// tag frame's x-y plane (image columns along x, rows along y) with the family's white border
// around it, seen by a camera at camera_to_world; the tag reads unmirrored from the side its z
// axis points away from. Every pixel's subsamples are ray-cast through the model onto the tag
// plane (outside the tag, or where the ray misses it, the background); when the pattern's four
// outer corners project, only the box around them (with a margin of a fifth) is cast.
// std::invalid_argument for an id the family does not hold.
TagImage render_tag(TagFamily family, int id, double side, const fq::Transform_<double>& tag_to_world,
                    const fq::CameraModel_<double>& model, const fq::Transform_<double>& camera_to_world,
                    const TagImageOptions& options = {});

// libapriltag's own detector on the image (one thread, no decimation, edges refined): per
// detection its id and its four corners in the detector's order and pixel convention, which puts
// pixel centres at +0.5 (the camera models and TagImage::corners at integers).
struct DetectedTag {
    int id = 0;
    std::array<Eigen::Vector2d, 4> corners{};
};
std::vector<DetectedTag> detect_tags(const cv::Mat& image, TagFamily family);

}  // namespace wq::test
