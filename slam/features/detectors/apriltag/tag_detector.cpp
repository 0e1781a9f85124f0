/*
 * Finds square tags in grey images and computes their poses in the camera rig. Detection goes
 * through detect_one, which checks the image, rebuilds the library's detector when the image size
 * changes and filters what it reports; the detect overloads then group the corners by id. Posing
 * goes through pose_tag, which hands the corner sets to the pattern pose code. The library
 * handles, the image size and the image area are shared state under one mutex, and the area is set
 * by a reset, so confidences rely on an earlier detection or reset.
 */
#include "slam/features/detectors/apriltag/tag_detector.h"

#include "slam/features/detectors/apriltag/pattern_pose.h"
#include "slam/features/detectors/apriltag/tag.h"
#include "slam/features/subpixel_corners.h"
#include "slam/impl/log/logger.h"

#include <apriltag/apriltag.h>
#include <apriltag/tag16h5.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h11.h>
#include <apriltag/tagStandard41h12.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace fq {

namespace {

// A family has to be released by the destroy function of its own entry. cells_at_border is the
// width of the black border square in cells and scales both the smallest image and the refinement
// window.
struct FamilyEntry {
    const char* name;
    apriltag_family_t* (*create)();
    void (*destroy)(apriltag_family_t*);
    int cells_at_border;
};

// 16h5 has 4 x 4 data cells inside a border one cell wide, which gives 4 + 2 = 6. 41h12 also
// places data outside its border, so its count is smaller than its full width.
constexpr FamilyEntry kFamilies[] = {
    {"16h5", tag16h5_create, tag16h5_destroy, 6},
    {"25h9", tag25h9_create, tag25h9_destroy, 7},
    {"36h11", tag36h11_create, tag36h11_destroy, 8},
    {"41h12", tagStandard41h12_create, tagStandard41h12_destroy, 5},
};

// Names must match exactly and carry no prefix: "36h11" is found, "tag36h11" gives null.
const FamilyEntry* find_family(const std::string& name) {
    for (const FamilyEntry& f : kFamilies)
        if (name == f.name) return &f;
    return nullptr;
}

// Larger images are refused before the library sees them: the library allocates per pixel.
constexpr int kMaxImageSide = 16384;
// Pixels kept clear of every image edge by an accepted detection's corners (see border_margin).
constexpr int kBorderMarginPx = 4;

// The smallest side of an image that can hold an accepted tag of the family: its corners keep the
// border margin from both edges and its black border spans at least one pixel per cell. The
// library is never given a smaller image: its quad threshold works on 4 x 4 tiles and reads past
// its buffers on an image with fewer than 4 pixels a side.
int min_image_side(int cells_at_border) { return 2 * kBorderMarginPx + std::max(cells_at_border, 1); }

// The first test that fails supplies the logged reason. For 36h11 the smallest side is 2 * 4 + 8 =
// 16 pixels. An unknown family has 0 cells and is treated as 1 here; detect_one turns it away
// later for want of a detector.
bool usable_image(const fqMat& image, const std::string& family, int cells_at_border) {
    const char* why = nullptr;
    if (!image.data)
        why = "no pixels";
    else if (image.type != 0)
        why = "not of 8-bit grey pixels";
    else if (image.cols <= 0 || image.rows <= 0 || image.cols > kMaxImageSide || image.rows > kMaxImageSide)
        why = "a side outside 1 to 16384 pixels";
    else if (image.cols < min_image_side(cells_at_border) || image.rows < min_image_side(cells_at_border))
        why = "too small to hold a tag";
    if (!why) return true;
    FQ_LOG(fq::log::WARNING) << "tag detection skips an image of " << image.cols << " x " << image.rows << " (type "
                             << image.type << "): " << why << "; a " << family << " tag needs "
                             << min_image_side(cells_at_border) << " to " << kMaxImageSide << " pixels a side";
    return false;
}

}  // namespace

// Half the cross product of the diagonals is the area of the quadrilateral, and a quarter of the
// image counts as full confidence. A tag of 100 x 100 pixels in a 640 x 480 image gives 10000 /
// 76800, about 0.13.
double confidence(const std::array<Eigen::Vector2d, 4>& c, double image_area) {
    const Eigen::Vector2d d0 = c[0] - c[2];
    const Eigen::Vector2d d1 = c[1] - c[3];
    const double area = std::abs(d0.x() * d1.y() - d0.y() * d1.x()) / 2.0;
    return std::min(1.0, area / (image_area / 4.0));
}

namespace apriltag {

// cells_at_border must be above 0 when refine is set, since the window size is divided by it. The
// result is false when no tag is left after filtering.
bool detectAprilTags(std::map<int, std::array<Eigen::Vector2d, 4>>& corners, const fqMat& image,
                     apriltag_detector* detector, double border_margin, double cells_at_border, bool refine) {
    corners.clear();
    // Rows are contiguous, so the library's stride is the width: the view covers exactly the
    // rows * cols bytes of the image. The library only reads the pixels.
    image_u8_t view{image.cols, image.rows, image.cols, const_cast<std::uint8_t*>(image.data.get())};
    zarray_t* detections = apriltag_detector_detect(detector, &view);
    const double W = image.cols, H = image.rows;
    std::vector<int> rejected;
    for (int i = 0; i < zarray_size(detections); ++i) {
        apriltag_detection_t* det = nullptr;
        zarray_get(detections, i, &det);
        // The margin is tested in the library's coordinates, before the half-pixel shift: with a
        // margin of 4 and 640 columns, x may run from 4 to 636.
        bool near_border = false;
        for (const auto& p : det->p)
            near_border = near_border || p[0] < border_margin || p[1] < border_margin || p[0] > W - border_margin ||
                          p[1] > H - border_margin;
        if (near_border || corners.count(det->id) != 0) {
            // An id seen twice, or once near the border, is ambiguous and loses all its
            // detections. The erasing waits until after the loop: if the second of three
            // detections erased the id at once, the third would be accepted.
            rejected.push_back(det->id);
            continue;
        }
        // The library puts pixel centres at +0.5, the camera models at integers.
        std::array<Eigen::Vector2d, 4> c;
        for (int k = 0; k < 4; ++k) c[k] = Eigen::Vector2d(det->p[k][0] - 0.5, det->p[k][1] - 0.5);
        if (refine) {
            // For a square of side s, sx and sy are both s / sqrt(2) at any rotation in the image,
            // so the half window is half a cell. With 84 pixels and 8 cells it is 84 / 16 = 5.25,
            // cut to 5; very small tags get 2.
            double sx = 0.0, sy = 0.0;
            for (int k = 0; k < 4; ++k) {
                const Eigen::Vector2d d = c[k] - c[(k + 1) % 4];
                sx += d.x() * d.x();
                sy += d.y() * d.y();
            }
            sx = std::sqrt(sx / 4.0);
            sy = std::sqrt(sy / 4.0);
            const fqSize half{std::max(2, int(sx / cells_at_border / std::sqrt(2.0))),
                              std::max(2, int(sy / cells_at_border / std::sqrt(2.0)))};
            const fqcv::TermCriteria criteria(fqcv::TermCriteria::COUNT | fqcv::TermCriteria::EPS, 30, 0.1);
            if (!fqcv::cornerSubPix3(image, c, half, criteria)) FQ_LOG(fq::log::ERROR) << " corner sub pixelic failed ";
        }
        corners[det->id] = c;
    }
    for (int id : rejected) corners.erase(id);
    // The det pointers refer to this array, so it is freed after the corners have been copied out.
    apriltag_detections_destroy(detections);
    return !corners.empty();
}

}  // namespace apriltag

TagDetector::TagDetector(const MultiCameras_<double>& rig, const std::string& family_, bool refine)
    : cameras(rig), family(family_), refine_corners(refine) {}

TagDetector::~TagDetector() {
    std::lock_guard<std::mutex> lock(mutex);
    clear_locked();
}

int TagDetector::cells_at_border(const std::string& name) {
    const FamilyEntry* f = find_family(name);
    return f ? f->cells_at_border : 0;
}

double TagDetector::area() const {
    std::lock_guard<std::mutex> lock(mutex);
    return image_area;
}

void TagDetector::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    reset_locked();
}

// The caller must hold the mutex, as for reset_locked: it is not recursive, so locking again here
// would be an error.
void TagDetector::clear_locked() {
    // The detector goes first because destroying it still touches the family registered with it.
    if (tag_detector) {
        apriltag_detector_destroy(tag_detector);
        tag_detector = nullptr;
    }
    if (tag_family) {
        // The lookup cannot give null as long as family keeps the name under which tag_family was
        // created.
        find_family(family)->destroy(tag_family);
        tag_family = nullptr;
    }
}

void TagDetector::reset_locked() {
    clear_locked();
    const FamilyEntry* f = find_family(family);
    if (!f) {
        FQ_LOG(fq::log::ERROR) << "Cannot create apriltag detector," << family << " is not supported";
        return;
    }
    tag_family = f->create();
    tag_detector = apriltag_detector_create();
    // The last argument lets the decoder correct one wrong bit per tag.
    apriltag_detector_add_family_bits(tag_detector, tag_family, 1);
    tag_detector->nthreads = 1;
    tag_detector->quad_decimate = 1.0f;
    tag_detector->quad_sigma = 0.0f;
    tag_detector->refine_edges = true;
    tag_detector->debug = false;
    // The area comes from the first camera's model, not from the image; without cameras the
    // previous value stays.
    if (cameras.size() > 0)
        image_area = cameras.cameras[0].model->width() * cameras.cameras[0].model->height();
}

bool TagDetector::detect_one(const fqMat& image, std::map<int, Corners>& corners) {
    corners.clear();
    // This runs before the size comparison, so a refused image does not cause a rebuild of the
    // detector.
    if (!usable_image(image, family, cells_at_border(family))) return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (image.rows != image_height || image.cols != image_width) {
        // The size is stored even if the reset finds no such family, so the error is logged again
        // on a change of size and not for each image.
        image_height = image.rows;
        image_width = image.cols;
        reset_locked();
    }
    if (!tag_detector) return false;
    return apriltag::detectAprilTags(corners, image, tag_detector, border_margin, cells_at_border(family),
                                     refine_corners);
}

std::vector<TagDetector::TagDetection> TagDetector::detect(const fqMat& image) {
    std::map<int, Corners> corners;
    std::vector<TagDetection> out;
    if (!detect_one(image, corners)) return out;
    const double a = area();
    for (const auto& [id, c] : corners) out.push_back({id, c, confidence(c, a)});
    return out;
}

TagDetector::DetectionMap TagDetector::detect(const std::vector<fqMat>& images) {
    DetectionMap out;
    std::map<int, std::vector<Corners>> grouped;
    for (const fqMat& image : images) {
        std::map<int, Corners> corners;
        // An image without tags rules out any id common to all images, so the rest need not be
        // searched.
        if (!detect_one(image, corners)) return {};
        for (const auto& [id, c] : corners) grouped[id].push_back(c);
    }
    const double a = area();
    for (const auto& [id, sets] : grouped) {
        // An image adds at most one set per id, so the count tells whether all images saw it: 2
        // sets from 3 images drop the id. The sets keep the image order.
        if (sets.size() < images.size()) continue;
        std::vector<TagDetection>& list = out[id];
        for (const Corners& c : sets) list.push_back({id, c, confidence(c, a)});
    }
    return out;
}

bool TagDetector::has_calibration(const char* caller) const {
    if (cameras.size() > 0) return true;
    FQ_LOG(fq::log::WARNING) << caller << " requires calibration";
    return false;
}

// On failure pose is left untouched. On success its confidence is still the caller's to fill in.
bool TagDetector::pose_tag(int id, double side, const std::vector<Corners>& sets, TagPose& pose, const char* caller) {
    if (!std::isfinite(side) || !(side > 0.0)) {
        FQ_LOG(fq::log::DEBUG) << "tag " << id << " of side " << side << " is not posed";
        return false;
    }
    if (sets.empty()) return false;
    if (sets.size() > cameras.size())
        FQ_LOG(fq::log::WARNING) << caller << ": " << sets.size() << " corner sets for " << cameras.size()
                                 << " cameras, the extra sets are ignored";
    // k corner sets are seen by cameras 0 .. k-1.
    MultiCameras_<double> rig;
    rig.time_shift_us = cameras.time_shift_us;
    // The pose code reads one corner set per rig camera and throws when one is missing, so the rig
    // is cut to fit: 2 sets with 3 cameras use cameras 0 and 1.
    rig.cameras.assign(cameras.cameras.begin(),
                       cameras.cameras.begin() + std::ptrdiff_t(std::min(sets.size(), cameras.size())));
    SquareTag tag(id, side, Transform_<double>());
    // The limit is an RMS of 100 pixels after refinement, which turns away just grossly wrong
    // poses.
    if (!apriltag::init_pattern(tag, sets, rig, 100.0)) return false;
    pose.id = id;
    pose.pose = tag.pose;
    return true;
}

std::vector<std::pair<TagDetector::TagPose, std::vector<TagDetector::TagDetection>>> TagDetector::detect(
    const std::vector<fqMat>& images, const TagSizeFromId& sizes) {
    std::vector<std::pair<TagPose, std::vector<TagDetection>>> out;
    if (!has_calibration(__PRETTY_FUNCTION__)) return out;
    for (auto& [id, detections] : detect(images)) {
        std::vector<Corners> sets;
        double sum = 0.0;
        for (const TagDetection& d : detections) {
            sets.push_back(d.corners);
            sum += d.confidence;
        }
        TagPose pose;
        if (!pose_tag(id, sizes.size(id), sets, pose, __PRETTY_FUNCTION__)) continue;
        // The mean is taken before the list is moved away below. The list is not empty here,
        // because pose_tag refuses an empty one.
        pose.confidence = sum / double(detections.size());
        out.emplace_back(pose, std::move(detections));
    }
    return out;
}

std::vector<TagDetector::TagPose> TagDetector::detections_to_poses(const DetectionMap& detections,
                                                                   const TagSizeFromId& sizes) {
    std::vector<TagPose> out;
    if (!has_calibration(__PRETTY_FUNCTION__)) return out;
    // Confidences are computed afresh from the corners with this area; the values stored in the
    // detections are not used.
    const double a = area();
    for (const auto& [id, list] : detections) {
        if (!sizes.accept_all && sizes.sizes.count(id) == 0) continue;
        std::vector<Corners> sets;
        double sum = 0.0;
        for (const TagDetection& d : list) {
            sets.push_back(d.corners);
            sum += confidence(d.corners, a);
        }
        TagPose pose;
        if (!pose_tag(id, sizes.size(id), sets, pose, __PRETTY_FUNCTION__)) continue;
        pose.confidence = sum / double(list.size());
        out.push_back(pose);
    }
    return out;
}

// Each detection is posed alone, as one corner set and therefore as seen by camera 0. An id that
// occurs twice can give two poses.
std::vector<TagDetector::TagPose> TagDetector::detections_to_poses(const std::vector<TagDetection>& detections,
                                                                   const TagSizeFromId& sizes) {
    std::vector<TagPose> out;
    if (!has_calibration(__PRETTY_FUNCTION__)) return out;
    const double a = area();
    for (const TagDetection& d : detections) {
        TagPose pose;
        if (!pose_tag(d.id, sizes.size(d.id), {d.corners}, pose, __PRETTY_FUNCTION__)) continue;
        pose.confidence = confidence(d.corners, a);
        out.push_back(pose);
    }
    return out;
}

}  // namespace fq
