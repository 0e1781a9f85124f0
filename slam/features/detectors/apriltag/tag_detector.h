// fq::TagDetector: AprilTags of one family (16h5, 25h9, 36h11, 41h12) in one grey image or one
// image per rig camera, over libapriltag, with the tags' poses in the rig frame.
#pragma once

#include "slam/cameras/multi_cameras.h"
#include "slam/core/image.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct apriltag_family;
struct apriltag_detector;

namespace fq {

// Side length of a tag by id: the map's entry, else default_size. accept_all is read only by
// TagDetector::detections_to_poses over a detection map, which skips unlisted ids when it is false.
struct TagSizeFromId {
    double default_size = 0.0;
    bool accept_all = true;
    std::map<int, double> sizes;

    TagSizeFromId() = default;
    // Every tag of one side, accept_all set.
    explicit TagSizeFromId(double size) : default_size(size) {}
    // accept_all false.
    TagSizeFromId(const std::map<int, double>& sizes_, double default_size_)
        : default_size(default_size_), accept_all(false), sizes(sizes_) {}

    double size(int id) const {
        const auto it = sizes.find(id);
        return it == sizes.end() ? default_size : it->second;
    }
};

// Thread use: every operation may be called from several threads at once, also across image size
// changes (the size check and the re-creation of the library objects run under the mutex of the
// detection).
class TagDetector {
public:
    // Corners in pixels with pixel centres at integers (the camera models' convention), in the
    // library's order: corner k is the image of fq::SquareTag corner k.
    struct TagDetection {
        std::int32_t id = 0;
        std::array<Eigen::Vector2d, 4> corners{Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(),
                                               Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero()};
        double confidence = 0.0;
    };
    // pose: tag frame to rig frame.
    struct TagPose {
        std::int32_t id = 0;
        Transform_<double> pose;
        double confidence = 0.0;
    };

    using Corners = std::array<Eigen::Vector2d, 4>;
    using DetectionMap = std::map<int, std::vector<TagDetection>>;

    // rig may be empty: detection works, pose operations log a WARNING and return nothing. No
    // library object is made here: reset, or the first image of non-zero size, makes them.
    TagDetector(const MultiCameras_<double>& rig, const std::string& family, bool refine_corners);
    ~TagDetector();
    TagDetector(const TagDetector&) = delete;
    TagDetector& operator=(const TagDetector&) = delete;

    // Re-creates the library objects for the family (an unsupported name logs one ERROR and
    // leaves none) and sets the image area from camera 0's model when the rig has a camera.
    void reset();

    // The tags of one image, ascending id. Empty for an image without pixels, not of 8-bit grey
    // pixels (type 0), of width or height above 16384 or under 2 * 4 (the border margin) + the family's
    // cells at the border (one WARNING; the library is never given it), and while the family is
    // unsupported.
    std::vector<TagDetection> detect(const fqMat& image);
    // Tag id -> one detection per image in image order; only the tags every image shows, and
    // nothing at all when one image shows no acceptable tag.
    DetectionMap detect(const std::vector<fqMat>& images);
    // The tags every image shows, each posed over cameras 0 .. k-1 for k images (image i is camera
    // i; images beyond the rig's cameras are ignored with one WARNING). Tags that cannot be posed,
    // or whose side is not finite and above 0, are left out.
    std::vector<std::pair<TagPose, std::vector<TagDetection>>> detect(const std::vector<fqMat>& images,
                                                                      const TagSizeFromId& sizes);
    // Poses from a multi-camera detection map, detection vector i of camera i (as above).
    std::vector<TagPose> detections_to_poses(const DetectionMap& detections, const TagSizeFromId& sizes);
    // Poses from the detections of one image, seen by camera 0.
    std::vector<TagPose> detections_to_poses(const std::vector<TagDetection>& detections, const TagSizeFromId& sizes);

    const MultiCameras_<double>& rig() const { return cameras; }
    const std::string& family_name() const { return family; }
    // Width in bit cells of the family's black square (0 for an unsupported family).
    static int cells_at_border(const std::string& family);
    // The image area confidences are taken against: camera 0's, -1 before reset or without camera.
    double area() const;

private:
    void clear_locked();
    void reset_locked();
    // Under the mutex: the size check and re-creation, then the detection of one image.
    bool detect_one(const fqMat& image, std::map<int, Corners>& corners);
    // Pose of one tag over the first min(sets, cameras) cameras; false when it cannot be posed.
    bool pose_tag(int id, double side, const std::vector<Corners>& sets, TagPose& pose, const char* caller);
    bool has_calibration(const char* caller) const;

    MultiCameras_<double> cameras;
    std::string family;
    bool refine_corners = false;
    apriltag_family* tag_family = nullptr;
    apriltag_detector* tag_detector = nullptr;
    double border_margin = 4.0;
    double image_area = -1.0;
    int image_width = 0;
    int image_height = 0;
    mutable std::mutex mutex;
};

// min(1, area of the quadrilateral / (image_area / 4)), the area as half the cross product of the
// diagonals; negative for a negative image_area.
double confidence(const std::array<Eigen::Vector2d, 4>& corners, double image_area);

namespace apriltag {

// The tags of one 8-bit image (stride = width) by id. The border test (any corner closer than
// border_margin to the edge, in the library's pixel convention) and the duplicate test reject a
// detection and also erase an accepted one of the same id. Accepted corners are shifted by -0.5
// into the camera models' convention, then refined when `refine`. True when one tag is left.
// detector must be a valid library detector; the image is not checked here.
bool detectAprilTags(std::map<int, std::array<Eigen::Vector2d, 4>>& corners, const fqMat& image,
                     apriltag_detector* detector, double border_margin, double cells_at_border, bool refine);

}  // namespace apriltag

}  // namespace fq
