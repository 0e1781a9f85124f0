/*
 * Runs the tag detector over a frame set and turns its results into map data. Each entry point
 * builds its own detector, so what outlasts a call is what it returns or writes into the tags.
 * Images are passed on in frame order, and that order pairs image i with rig camera i when poses
 * are computed. For each family update_tags first records the tags that already have a pose and
 * collects the others, then poses the collected ones in one call.
 */
#include "slam/features/detectors/apriltag/map_tags.h"

#include "slam/cameras/camera_system.h"
#include "slam/features/detectors/apriltag/tag_detector.h"

#include <algorithm>

namespace {

std::vector<fqMat> images_of(const w::Frames& frames) {
    std::vector<fqMat> images;
    images.reserve(frames.frames.size());
    for (const w::Frame& frame : frames.frames) images.push_back(frame.image);
    return images;
}

// The first pair of an id wins.
fq::TagSizeFromId sizes_of(const std::vector<std::pair<int, double>>& pairs) {
    std::map<int, double> sizes;
    for (const auto& [id, side] : pairs) sizes.emplace(id, side);
    return fq::TagSizeFromId(sizes, 0.0);
}

}  // namespace

void update_tags(std::map<std::string, std::vector<Tag>>& tags, const w::Frames& frames, const MultiCameras& rig,
                 int keyframe, const fq::Transform_<double>& rig_pose) {
    const fq::MultiCameras_<double> cameras = create_camera_system<double>(rig);
    const std::vector<fqMat> images = images_of(frames);
    for (auto& [family, set] : tags) {
        // Corner refinement is off here, so the corners are the library's own, moved by half a
        // pixel.
        fq::TagDetector detector(cameras, family, false);
        const fq::TagDetector::DetectionMap detections = detector.detect(images);
        if (detections.empty()) continue;
        std::vector<std::pair<int, double>> pending_sizes;
        fq::TagDetector::DetectionMap pending;
        for (Tag& tag : set) {
            const auto it = detections.find(tag.id);
            if (it == detections.end()) continue;
            if (tag.observed) {
                tag.detections[keyframe] = PatternDetection(it->second);
            } else {
                // The tag stays unobserved until the posing below succeeds, so after a failure the
                // next keyframe tries again.
                pending_sizes.emplace_back(tag.id, tag.size);
                pending[tag.id] = it->second;
            }
        }
        if (pending.empty()) continue;
        for (const fq::TagDetector::TagPose& pose : detector.detections_to_poses(pending, sizes_of(pending_sizes))) {
            // Ids may repeat within a set, and all entries with this id get the same pose. The
            // lookup in pending cannot fail, because the poses come from its keys.
            for (Tag& tag : set) {
                if (tag.id != pose.id) continue;
                tag.square.pose = fq::from_coordinate_system_of(rig_pose, pose.pose);
                tag.detections[keyframe] = PatternDetection(pending.at(pose.id));
                tag.observed = true;
            }
        }
    }
}

PatternDetection detect_tag(const w::Frames& frames, std::string family, int id) {
    // An empty rig is enough: corners are found without camera models, and the confidence is not
    // read here.
    fq::TagDetector detector(fq::MultiCameras_<double>(), family, true);
    PatternDetection out;
    for (const w::Frame& frame : frames.frames) {
        const std::vector<fq::TagDetector::TagDetection> detections = detector.detect(frame.image);
        const auto it = std::find_if(detections.begin(), detections.end(),
                                     [id](const fq::TagDetector::TagDetection& d) { return d.id == id; });
        // Corners gathered so far are dropped too, so a non-empty result holds one entry per
        // frame, at the frame's index.
        if (it == detections.end()) return PatternDetection();
        out.corners.push_back(it->corners);
    }
    return out;
}

std::vector<std::pair<PatternDetection, fq::Transform_<double>>> initialize_tag(const w::Frames& frames,
                                                                                const MultiCameras& rig,
                                                                                std::string family,
                                                                                std::vector<std::pair<int, double>> sizes) {
    fq::TagDetector detector(create_camera_system<double>(rig), family, true);
    std::vector<std::pair<PatternDetection, fq::Transform_<double>>> out;
    for (const auto& [pose, detections] : detector.detect(images_of(frames), sizes_of(sizes)))
        out.emplace_back(PatternDetection(detections), pose.pose);
    return out;
}
