/*
 * Takes one frame set through detection and localisation against local_base, then copies the
 * outcome and a summary of the local map into the ResultLoc. was_lost and nb_localized carry over
 * from one call to the next: they pick the detectors and decide whether the back-off is consulted
 * at all. The InfoLoc returned by the localisation function goes straight to the virtual
 * after_localization, which runs before success is judged, so it also sees frames that turn out
 * lost. The base hook fills the frame history, while the Localizator2 hook measures how far the
 * pose change moved the matched points in the image.
 */
#include "slam/frontend/localizator.h"

#include "slam/core/rotation_stats.h"
#include "slam/features/detector.h"
#include "slam/frame/result.h"
#include "slam/impl/log/logger.h"
#include "slam/localisation/localization.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>

namespace fq {

// A localised frame gives 0x0001, a skipped one 0x0100 and a lost one 0.
std::uint16_t loc_status_word(LocStatus status) {
    return static_cast<std::uint16_t>((status.localized ? 1u : 0u) | (status.skipped ? 0x100u : 0u));
}

// Any set bit in a byte counts, so 0x0200 also reads as skipped; packing that status again gives
// 0x0100.
LocStatus loc_status_of(std::uint16_t word) { return LocStatus{(word & 0xffu) != 0, (word & 0xff00u) != 0}; }

RelocSubSample make_reloc_sub_sample(const Config& config) {
    RelocSubSample s;
    s.period = config.try_reloc_every_x_frame;
    s.max_period = config.try_reloc_every_x_frame_max;
    s.increase_every = config.try_reloc_increase_every_x;
    return s;
}

// An empty function object selects ::localization. The leading :: matters, because the plain name
// would find the member here.
Localizator::Localizator(const Config& config, LocalizationFunction localization_)
    : reloc_sub_sample(make_reloc_sub_sample(config)),
      init_detectors(create_init_detectors(config)),
      detectors(create_detectors(config)),
      localization(localization_ ? std::move(localization_) : LocalizationFunction(&::localization)) {
    reset();
}

Localizator::~Localizator() = default;

// Forgets the tracking state and the local map, but leaves reloc_sub_sample and both detector
// lists as they are.
void Localizator::reset() {
    was_lost = false;
    nb_localized = 0;
    local_base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
}

namespace {

// Each camera's frame record without features takes the result's features of that camera, so
// the frame history carries what was detected.
void complete_frame_records(ResultLoc& loc) {
    // Only the first camera decides here: if its record already has points, no camera of the set
    // is completed.
    if (loc.p2ds.empty() || loc.frames.frames.empty() || !loc.frames.frames.front().points.empty()) return;
    for (std::size_t i = 0; i < loc.frames.frames.size() && i < loc.ranges.size(); ++i) {
        w::Frame& frame = loc.frames.frames[i];
        if (!frame.points.empty()) continue;
        const w::Range& r = loc.ranges[i];
        // The ranges come from the detectors; a range beyond the lists is not copied.
        if (r.first > r.end || r.end > loc.p2ds.size() || r.end > loc.descriptors.size()) continue;
        // The range is half open: first 3 and end 7 copy the four entries 3 to 6. The same bounds
        // serve both lists, which keeps each point paired with its descriptor.
        frame.points.insert(frame.points.end(), loc.p2ds.begin() + std::ptrdiff_t(r.first),
                            loc.p2ds.begin() + std::ptrdiff_t(r.end));
        frame.descriptors.insert(frame.descriptors.end(), loc.descriptors.begin() + std::ptrdiff_t(r.first),
                                 loc.descriptors.begin() + std::ptrdiff_t(r.end));
    }
}

}  // namespace

LocStatus Localizator::detect_and_localize(const w::Frames& frames, ResultLoc& loc, const Config& config) {
    loc.pose.time = frames.at(0).time;
    loc.set_frames(frames);

    // The order of the tests matters: the sub-sampler is called only outside relocalisation mode
    // and after a first success, so other frames do not reach it. A skipped frame leaves was_lost,
    // nb_localized and the summary fields below untouched.
    if (loc.reloc_mode == 0 && nb_localized != 0 && reloc_sub_sample(was_lost && loc.map_initialized))
        return LocStatus{false, true};

    // Taken after the time was set, so a pose restored from it carries the time of the new frame.
    const w::PoseT saved = loc.pose;
    FQ_LOG(fq::log::DEV) << " Running normal loc with pose: " << loc.pose.t.transpose();

    const std::vector<std::shared_ptr<Detector>> chosen = (!loc.map_initialized || was_lost) ? init_detectors : detectors;

    // With localisation disabled the success test below still runs, on what loc already holds.
    if (config.enable_localization) {
        const InfoLoc info = localization(chosen, local_base.local_map, loc, config);
        after_localization(loc, info, config);
    }

    loc.nb_inliers = loc.matched_p3ds.size();
    const bool localized = loc.localized(config);
    if (localized) {
        if (keeps_lost_reference()) loc.lost_reference_pose = loc.pose;
    } else {
        // Drops whatever the failed attempt wrote to the pose, so the next frame starts from the
        // last accepted estimate.
        loc.pose = w::PoseT(saved, saved.time);
    }
    // Read by the next call, for its choice of detectors and for the back-off.
    was_lost = !localized;
    if (localized) ++nb_localized;

    // The summary is written for lost frames too, after the localisation, which receives the local
    // map by non-const reference.
    loc.keyframe_count = std::int32_t(local_base.nb_poses);
    loc.local_map_size = std::int32_t(local_base.local_map.p3ds.size());
    loc.local_map_pose_count = static_cast<std::int16_t>(local_base.nb_poses);
    loc.local_map_p3d_count = static_cast<std::int16_t>(local_base.local_map.p3ds.size());
    loc.local_map_p2d_count = local_base.nb_p2ds;
    loc.map_index = std::int32_t(local_base.nb_p3ds);
    loc.reference_size = local_base.nb_map_extra;
    loc.local_keyframes = local_base.keyframes;
    loc.local_keyframe_poses = local_base.poses;

    loc.disp(config);
    return LocStatus{localized, false};
}

void Localizator::after_localization(ResultLoc& loc, const InfoLoc&, const Config& config) {
    if (config.localizer_switch) return;
    // Must come before the push: the history takes a copy, which would otherwise miss the features
    // filled in here.
    complete_frame_records(loc);
    loc.frames_buffer.push_back(loc.frames);
}

std::pair<float, float> reprojection_correction(const LocalBase& base, const ResultLoc& loc, const InfoLoc& info) {
    const fq::MultiCameras_<float>& rig = base.local_map.cameras;
    std::vector<float> distances;
    float correction = 0.0f;
    for (const w::Range& r : loc.inlier_ranges) {
        if (r.camera >= rig.size()) continue;
        const fq::Camera_<float>& camera = rig.camera(r.camera);
        if (!camera.model) continue;
        const fq::CameraPose_<float> from = camera.compose(info.initial_pose.transform<float>());
        const fq::CameraPose_<float> to = camera.compose(info.final_pose.transform<float>());
        // Clamps the range to the matched points; one that starts beyond them gives no iterations.
        const std::size_t end = std::min<std::size_t>(r.end, loc.matched_p3ds.size());
        for (std::size_t k = r.first; k < end; ++k) {
            const Eigen::Vector3f& X = loc.matched_p3ds[k];
            Eigen::Vector2f a, b;
            // A point counts only if it projects under both poses, since a displacement needs both
            // ends.
            if (!from.project(X, a, false) || !to.project(X, b, false)) continue;
            // A point moving from pixel (100, 50) to (103, 54) contributes 5.
            const float d = (a - b).norm();
            distances.push_back(d);
            correction = std::max(correction, d);
        }
    }
    const float median = distances.empty() ? 0.0f : w::median(distances, 0.5);
    return {correction, median};
}

void Localizator2::after_localization(ResultLoc& loc, const InfoLoc& info, const Config&) {
    std::cout << " Algo 4 " << std::endl;
    const auto [correction, median] = reprojection_correction(local_base, loc, info);
    std::cout << " max_correction " << correction << ", mediane " << median << std::endl;
    // Process-wide maxima over every alternative localiser; the first values start them.
    static std::atomic<float> max_of_max_correction{-std::numeric_limits<float>::infinity()};
    static std::atomic<float> max_of_median{-std::numeric_limits<float>::infinity()};
    // Lifts target to value if that is larger and returns the resulting maximum. A failed exchange
    // reloads current, so the loop also ends once another thread has stored something at least as
    // large. With 2.0 stored, 3.5 is written and returned, whereas 1.0 writes nothing and returns
    // 2.0.
    const auto raise = [](std::atomic<float>& target, float value) {
        float current = target.load();
        while (current < value && !target.compare_exchange_weak(current, value)) {
        }
        return std::max(current, value);
    };
    const float max_correction = raise(max_of_max_correction, correction);
    const float max_median = raise(max_of_median, median);
    std::cout << " Max : " << max_correction << " " << max_median << std::endl;
    std::cout << " KFS[";
    for (std::uint32_t k : local_base.keyframes) std::cout << k << " ";
    std::cout << "]" << std::endl;
}

}  // namespace fq
