/*
 * Runs the AprilTag engine on the application's images and detections, translating between public
 * and engine records. Detection and single-tag poses are plain forwarding: pixels are wrapped, the
 * engine is called, results are copied back. The pose of a whole tag set takes more steps: the
 * layout is checked, detections are matched to it by id, the engine's single-tag poses supply
 * starting values, and a least-squares solve over the reprojected corners refines the set's pose
 * in the rig frame. These calls return a confidence with the pose, negative on failure. One engine
 * with its camera rig serves all calls of a detector.
 */
#include "fq/apriltag_detector.h"

#include "slam/features/detectors/apriltag/tag.h"
#include "slam/features/detectors/apriltag/tag_detector.h"
#include "slam/impl/log/logger.h"
#include "slam_api/src/api_conversions.h"
#include "slam_api/src/detectors/tag_set_pose.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

namespace fq {

namespace {

using Engine = TagDetector;

// The corner order is kept, since the set solve pairs corner k of a detection with corner k of the
// square it builds from the layout.
Engine::TagDetection to_engine(const AprilTagDetector::TagDetection& d) {
    Engine::TagDetection e;
    e.id = d.id;
    for (int k = 0; k < 4; ++k) e.corners[k] = Eigen::Vector2d(d.corners[k][0], d.corners[k][1]);
    e.confidence = d.confidence;
    return e;
}

AprilTagDetector::TagDetection to_public(const Engine::TagDetection& e) {
    AprilTagDetector::TagDetection d;
    d.id = e.id;
    for (int k = 0; k < 4; ++k) d.corners[k] = {{e.corners[k].x(), e.corners[k].y()}};
    d.confidence = e.confidence;
    return d;
}

AprilTagDetector::TagPose to_public(const Engine::TagPose& e) {
    AprilTagDetector::TagPose p;
    p.id = e.id;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p.rotation[3 * r + c] = e.pose.R(r, c);
    for (int i = 0; i < 3; ++i) p.translation[i] = e.pose.t[i];
    p.confidence = e.confidence;
    return p;
}

// The rotation is flattened row by row, so R(1, 2) lands at index 3 · 1 + 2 = 5. to_core reads the
// same order back; changing one of the two alone would transpose the matrix.
Transform to_public(const Transform_<double>& T) {
    Transform out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.rotation[3 * r + c] = T.R(r, c);
    for (int i = 0; i < 3; ++i) out.translation[i] = T.t[i];
    return out;
}

Transform_<double> to_core(const Transform& T) {
    Transform_<double> out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.R(r, c) = T.rotation[3 * r + c];
    for (int i = 0; i < 3; ++i) out.t[i] = T.translation[i];
    return out;
}

// The pixels are shared, not copied.
fqMat wrap(const GrayscaleImage& image) {
    return api_image(image.height, image.width, 0, image.data, image.size, "AprilTagDetector");
}

// One entry per image, in order, also for an image left without pixels, so a position in the list
// keeps its meaning.
std::vector<fqMat> wrap(const GrayscaleImages& images) {
    std::vector<fqMat> out;
    out.reserve(images.images.size());
    for (const GrayscaleImage& image : images.images) out.push_back(wrap(image));
    return out;
}

// The answer of the set-pose calls when no pose is found. A solved pose has the confidence 1 /
// (mean squared error + 1), which cannot be negative, so the sign tells the two apart.
const std::pair<Transform, double> kFailure{Transform(), -1.0};

// A set layout comes from the application: an infinite or NaN side or pose entry would be solved
// over and reported as a success with a NaN or meaningless confidence, and a side of zero or less
// collapses the tag's corners onto one point (or mirrors them), which the solve also takes as
// constraints. Such a layout is refused whole, with one ERROR line naming the entry.
bool layout_is_sound(const std::vector<AprilTagDetector::TagPoseInfo>& tags) {
    // An empty layout passes; the callers then match no detection and return kFailure themselves.
    for (const AprilTagDetector::TagPoseInfo& info : tags) {
        bool finite = std::isfinite(info.size);
        for (double v : info.pose.rotation) finite = finite && std::isfinite(v);
        for (double v : info.pose.translation) finite = finite && std::isfinite(v);
        // Tested before the sign, because a NaN side compares false with <= 0.0 and would pass the
        // second test.
        if (!finite) {
            FQ_LOG(fq::log::ERROR) << "Tag set layout refused: tag " << info.id
                                   << " has an infinite or NaN side or pose value (side " << info.size << ")";
            return false;
        }
        if (info.size <= 0.0) {
            FQ_LOG(fq::log::ERROR) << "Tag set layout refused: tag " << info.id << " has a side of " << info.size
                                   << ", not above 0";
            return false;
        }
    }
    return true;
}

}  // namespace

// The engine and the set solve behind the public class, whose methods convert and forward. Both
// set_pose functions build the same things from a layout (sides for the engine, poses with sides
// for the solve, detections by id) and then share optimise_tag_set_pose.
class AprilTagDetector::Impl {
public:
    Impl(const MultiCameras_<double>& rig, const std::string& family, bool refine) : detector(rig, family, refine) {
        detector.reset();
    }
    virtual ~Impl() = default;

    // Set pose and side per listed id.
    using SetPoses = std::map<int, std::pair<Transform_<double>, double>>;

    // (sum of squared pixel errors, valid corner residuals) at the refined T.
    std::pair<double, long> optimise_tag_set_pose(Transform_<double>& T, const SetPoses& set_poses,
                                                  const Engine::DetectionMap& detections) const {
        // T comes in as the starting value and is refined in place, since the solver is given its
        // address. Each detected corner of a listed tag adds one residual of two pixel
        // differences, so a tag seen by two cameras adds 8 residuals.
        const MultiCameras_<double>& rig = detector.rig();
        TagSetSolver solver(-1.0, 100, 0.999999999, 1e-16);
        std::vector<CostTagPose, Eigen::aligned_allocator<CostTagPose>> residuals;
        for (const auto& [id, list] : detections) {
            // Position c in a list means camera c, so a list of another length cannot be assigned
            // to the cameras. The exception is raised outside the try block below and reaches the
            // application.
            if (list.size() != rig.size())
                throw std::runtime_error("Detections vector size (" + std::to_string(list.size()) +
                                         ") is not the same as the number of cameras (" + std::to_string(rig.size()) +
                                         ")");
            for (std::size_t c = 0; c < rig.size(); ++c) {
                const Engine::TagDetection& d = list[c];
                const auto it = set_poses.find(d.id);
                // The entry's own id decides here, not the key of the map: an entry whose id is
                // not in the layout adds no residual but still holds its camera's place in the
                // list.
                if (it == set_poses.end()) continue;
                // The square carries the tag's pose from the layout, so its corners come out in
                // set coordinates and a single T serves all tags.
                const SquareTag square(d.id, it->second.second, it->second.first);
                for (std::size_t k = 0; k < 4; ++k)
                    residuals.push_back(CostTagPose{square.world_coordinate(k), d.corners[k],
                                                    rig.cameras[c].model.get(), rig.cameras[c].inverse()});
            }
        }
        // Added only once the vector has stopped growing, so the addresses of its elements no
        // longer change.
        for (const CostTagPose& r : residuals) solver.add(r, &T);
        try {
            // Without residuals T stays as it came, and the resulting count of 0 makes the callers
            // refuse it.
            if (!residuals.empty()) solver.solve(TagSetLdlt(), lma::default_callbacks_for_solver());
        } catch (const std::exception&) {
            FQ_LOG(fq::log::ERROR) << "ERROR: Something wrong in optimise_pattern_pose() function!!! "
                                   << "slam_api/src/detectors:" << 256;
        }
        // The cost is evaluated anew at the final T, also after a solve that threw, so sum and
        // count belong to the T the caller gets. A corner that cannot be projected at this T is
        // left out of both.
        double sum = 0.0;
        long count = 0;
        for (const CostTagPose& r : residuals) {
            Eigen::Vector2d e;
            if (!r(T, e)) continue;
            sum += e.squaredNorm();
            ++count;
        }
        return {sum, count};
    }

    // The form for several cameras. It solves once, starting from the first tag pose the engine
    // returns.
    std::pair<Transform, double> set_pose_of_map(const std::map<int, std::vector<TagDetection>>& input,
                                                 const std::vector<TagPoseInfo>& tags) {
        if (!layout_is_sound(tags)) return kFailure;
        std::map<int, double> sides;
        SetPoses set_poses;
        Engine::DetectionMap detections;
        for (const TagPoseInfo& info : tags) {
            const auto it = input.find(info.id);
            // Layout tags without detections are skipped and detections outside the layout are not
            // looked at, so a partly visible set can still be solved.
            if (it == input.end()) continue;
            sides[info.id] = info.size;
            set_poses[info.id] = {to_core(info.pose), info.size};
            std::vector<Engine::TagDetection>& list = detections[info.id];
            // An id listed twice in the layout starts over here instead of doubling its
            // detections; the later entry's side and pose replace the earlier ones.
            list.clear();
            for (const TagDetection& d : it->second) list.push_back(to_engine(d));
        }
        if (detections.empty()) return kFailure;
        const std::vector<Engine::TagPose> poses = detector.detections_to_poses(detections, TagSizeFromId(sides, 0.0));
        if (poses.empty()) {
            FQ_LOG(fq::log::DEBUG) << "No tag detected for tag set optimize.";
            return kFailure;
        }
        // The engine's pose maps tag to rig and the layout's maps tag to set, so the first times
        // the inverse of the second maps set to rig. Without rotations, a tag at (1, 0, 0) in the
        // set and at (3, 0, 0) in the rig puts the set's origin at (2, 0, 0).
        Transform_<double> T = poses.front().pose * set_poses.at(poses.front().id).first.inverse();
        const auto [sum, count] = optimise_tag_set_pose(T, set_poses, detections);
        // Four corners give eight equations for the six unknowns of a pose. A perfect fit has
        // confidence 1.0; a sum of 8 over 16 corners gives 1 / (0.5 + 1), about 0.67.
        if (count >= 4) return {to_public(T), 1.0 / (sum / double(count) + 1.0)};
        FQ_LOG(fq::log::WARNING) << "Not enough constraints for tag set optimize (" << count << ").";
        return kFailure;
    }

    // The form for one camera. It solves once from each tag pose the engine returns and keeps the
    // result with the lowest summed error, so the outcome does not hang on one tag's starting
    // value.
    std::pair<Transform, double> set_pose_of_image(const std::vector<TagDetection>& input,
                                                   const std::vector<TagPoseInfo>& tags) {
        if (!layout_is_sound(tags)) return kFailure;
        std::map<int, double> sides;
        SetPoses set_poses;
        std::vector<Engine::TagDetection> list;
        for (const TagPoseInfo& info : tags) {
            for (const TagDetection& d : input) {
                if (d.id != info.id) continue;
                sides[info.id] = info.size;
                set_poses[info.id] = {to_core(info.pose), info.size};
                list.push_back(to_engine(d));
                // The first detection of a listed id is taken; further ones with the same id are
                // ignored.
                break;
            }
        }
        if (list.empty()) return kFailure;
        const std::vector<Engine::TagPose> poses = detector.detections_to_poses(list, TagSizeFromId(sides, 0.0));
        if (poses.empty()) {
            FQ_LOG(fq::log::DEBUG) << "No tag detected for tag set optimize.";
            return kFailure;
        }
        // One camera: each id's single detection; an id listed twice has one entry.
        Engine::DetectionMap detections;
        // Lists of one entry fit a rig of exactly one camera; with another rig the size test in
        // optimise_tag_set_pose throws.
        for (const Engine::TagDetection& d : list) detections[d.id] = {d};
        // A sum that is NaN or not below 1e12 never replaces the start value. If no candidate
        // does, best_count stays at -1 and the call fails.
        double best_cost = 1e12;
        long best_count = -1;
        Transform_<double> best;
        for (const Engine::TagPose& P : poses) {
            Transform_<double> T = P.pose * set_poses.at(P.id).first.inverse();
            const auto [sum, count] = optimise_tag_set_pose(T, set_poses, detections);
            if (count < 4) {
                FQ_LOG(fq::log::WARNING) << "Not enough constraints for tag set optimize (" << count << ").";
                continue;
            }
            if (best_cost > sum) {
                best = T;
                best_cost = sum;
                best_count = count;
            }
        }
        if (best_count < 4) return kFailure;
        return {to_public(best), 1.0 / (best_cost / double(best_count) + 1.0)};
    }

    // Mutable, so that the const solve gets at the engine without const access.
    mutable Engine detector;
};

// Wraps the model in a calibration set of one and delegates, which gives the one-camera rig that
// the single-image set pose needs.
AprilTagDetector::AprilTagDetector(const CalibrationModels::CalibrationModel& model, const std::string& family,
                                   bool refine_corners)
    : AprilTagDetector(CalibrationModels{{model}, 0}, family, refine_corners) {}

AprilTagDetector::AprilTagDetector(const CalibrationModels& models, const std::string& family, bool refine_corners)
    : impl(std::make_shared<Impl>(convert_to_fq_cameras(models), family, refine_corners)) {}

// The rig has no cameras here, so the set solve has none to reproject into.
AprilTagDetector::AprilTagDetector(const std::string& family, bool refine_corners)
    : impl(std::make_shared<Impl>(MultiCameras_<double>(), family, refine_corners)) {}

std::vector<AprilTagDetector::TagDetection> AprilTagDetector::detect(const GrayscaleImage& image) {
    std::vector<TagDetection> out;
    for (const Engine::TagDetection& d : impl->detector.detect(wrap(image))) out.push_back(to_public(d));
    return out;
}

std::map<int, std::vector<AprilTagDetector::TagDetection>> AprilTagDetector::detect(const GrayscaleImages& images) {
    std::map<int, std::vector<TagDetection>> out;
    if (images.images.empty()) return out;
    // Each id's list keeps the engine's order, because detectionsToPose reads such a list as one
    // entry per camera.
    for (const auto& [id, list] : impl->detector.detect(wrap(images))) {
        std::vector<TagDetection>& o = out[id];
        for (const Engine::TagDetection& d : list) o.push_back(to_public(d));
    }
    return out;
}

// A single image goes in as a list of one. The const covers only the pointer to the
// implementation, not the engine behind it. Of each result pair only the first part, the pose, is
// passed on.
std::vector<AprilTagDetector::TagPose> AprilTagDetector::detect(const GrayscaleImage& image, double size) const {
    std::vector<TagPose> out;
    for (const auto& entry : impl->detector.detect(std::vector<fqMat>{wrap(image)}, TagSizeFromId(size)))
        out.push_back(to_public(entry.first));
    return out;
}

std::vector<AprilTagDetector::TagPose> AprilTagDetector::detect(const GrayscaleImages& images, double size) const {
    std::vector<TagPose> out;
    if (images.images.empty()) return out;
    for (const auto& entry : impl->detector.detect(wrap(images), TagSizeFromId(size)))
        out.push_back(to_public(entry.first));
    return out;
}

// Works from detections made earlier, so no image is needed; the one size applies to the whole
// list.
std::vector<AprilTagDetector::TagPose> AprilTagDetector::detectionToPoses(const std::vector<TagDetection>& detections,
                                                                          double size) {
    std::vector<Engine::TagDetection> list;
    for (const TagDetection& d : detections) list.push_back(to_engine(d));
    std::vector<TagPose> out;
    for (const Engine::TagPose& p : impl->detector.detections_to_poses(list, TagSizeFromId(size)))
        out.push_back(to_public(p));
    return out;
}

std::vector<AprilTagDetector::TagPose> AprilTagDetector::detectionToPoses(const std::vector<TagDetection>& detections,
                                                                          std::map<int, double> sizes) {
    std::vector<Engine::TagDetection> list;
    for (const TagDetection& d : detections) list.push_back(to_engine(d));
    std::vector<TagPose> out;
    for (const Engine::TagPose& p : impl->detector.detections_to_poses(list, TagSizeFromId(sizes, 0.0)))
        out.push_back(to_public(p));
    return out;
}

std::vector<AprilTagDetector::TagPose> AprilTagDetector::detectionsToPoses(
    const std::map<int, std::vector<TagDetection>>& detections, double size) {
    Engine::DetectionMap map;
    for (const auto& [id, list] : detections) {
        // The entry is created before the loop, so an id with an empty list still reaches the
        // engine.
        std::vector<Engine::TagDetection>& m = map[id];
        for (const TagDetection& d : list) m.push_back(to_engine(d));
    }
    std::vector<TagPose> out;
    for (const Engine::TagPose& p : impl->detector.detections_to_poses(map, TagSizeFromId(size)))
        out.push_back(to_public(p));
    return out;
}

std::pair<Transform, double> AprilTagDetector::detectionsToPose(
    const std::map<int, std::vector<TagDetection>>& detections, const std::vector<TagPoseInfo>& tags) {
    return impl->set_pose_of_map(detections, tags);
}

std::pair<Transform, double> AprilTagDetector::detectionsToPose(const std::vector<TagDetection>& detections,
                                                                const std::vector<TagPoseInfo>& tags) {
    return impl->set_pose_of_image(detections, tags);
}

}  // namespace fq
