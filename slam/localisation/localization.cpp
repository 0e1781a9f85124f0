/*
 * Places a frame on the local map in two rounds of matching and pose refinement. The first round
 * projects the map with the predicted pose, matches, and computes a pose; its residuals set a
 * threshold that decides which matches stay. The second round projects again from the improved
 * pose, matches what is left, can search the images for further points, and refines once more. Map
 * flags, projections and the mask of free features carry the state between these steps, so their
 * order matters. Matches are kept in flat lists cut into camera ranges, and several lists run in
 * parallel by index.
 */
#include "slam/localisation/localization.h"

#include "slam/cameras/camera_model.h"
#include "slam/cameras/camera_pose.h"
#include "slam/core/rotation_stats.h"
#include "slam/features/points_matcher.h"
#include "slam/features/ufacd.h"
#include "slam/impl/log/logger.h"
#include "slam/localisation/local_map_matching.h"
#include "slam/localisation/ransac_compute_pose.h"
#include "slam/localisation/robuste_compute_pose.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// (local point, feature) of each stage-one match, parallel to the first match set.
using MatchPairs = std::vector<std::pair<std::size_t, std::size_t>>;

// check_local_map has to run first, because it proves that result.ranges[r.camera] exists. The
// feature ranges are then held against the positions and descriptors that matching reads through
// them.
void check_feature_ranges(const LocalMap& map, const Result& result) {
    check_local_map(map, result);
    for (const w::Range& r : map.ranges) {
        const w::Range& f = result.ranges[r.camera];
        if (f.first > f.end || f.end > result.p2ds.size() || f.end > result.descriptors.size())
            throw std::out_of_range("match_and_compute_pose: features [" + std::to_string(f.first) + ", " +
                                    std::to_string(f.end) + ") of camera " + std::to_string(r.camera) +
                                    " beyond the result's features");
    }
}

// Keeps the low 32 bits of the id. An id of 3,000,000,000 becomes -1,294,967,296 here, and the
// cast back to std::uint32_t when the result is filled gives 3,000,000,000 again.
std::int32_t low32(std::uint64_t id) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(id)); }

// Appends the matches of one range's list to set, recording (local point, feature) in pairs
// when given.
void append_matches(const LocalMap& map, const Result& result, const w::CM& list, MiniBase& set, MatchPairs* pairs) {
    // Each pair points into map.projections and result.p2ds, and the subtraction turns the
    // pointers into indices. Neither vector may be resized between the matching and this call, or
    // the pointers would dangle.
    for (const auto& [a, b] : list) {
        const auto k = static_cast<std::size_t>(a - map.projections.data());
        const auto j = static_cast<std::size_t>(b - result.p2ds.data());
        add_match(set, result.p2ds[j], result.descriptors[j], map.p3ds[k], low32(map.i3ds[k]),
                   static_cast<std::int32_t>(j));
        if (pairs) pairs->emplace_back(k, j);
    }
}

// Squared residual of every match of set at the body pose, in match order.
std::vector<float> residuals(const MiniBase& set, const fq::Transform_<float>& body) {
    // The output is indexed like the matches only because the ranges of a set follow one another
    // without gaps, in the order in which the matches were added. Callers rely on this when they
    // read residual i for match i.
    std::vector<float> out;
    out.reserve(set.p3ds.size());
    for (const w::Range& r : set.ranges) {
        const fq::CameraPose_<float> camera = set.cameras.compose(body, r.camera);
        for (std::size_t i = r.first; i < r.end; ++i)
            out.push_back(camera.residual(set.p3ds[i], set.p2ds[i]).squared_error);
    }
    return out;
}

// The returned image borrows the frame's pixels without copying them, so the frame must outlive
// its use. A stride equal to the width means that the rows follow one another without padding.
fq::fp::Image hook_image(const w::Frame& frame) {
    fq::fp::Image image;
    image.data = frame.image.data.get();
    image.width = frame.image.cols;
    image.height = frame.image.rows;
    image.stride = frame.image.cols;
    return image;
}

// The image searches can be called on their own, so they test that flags and projections cover the
// ranges. The camera number is not tested here; the searches look up frames and images with at(),
// which throws.
void check_projections(const LocalMap& map, const char* who) {
    for (const w::Range& r : map.ranges)
        if (r.first > r.end || r.end > map.flags.size() || r.end > map.projections.size() || r.end > map.p3ds.size() ||
            r.end > map.i3ds.size() || r.end > map.descriptors.size())
            throw std::out_of_range(std::string(who) + ": entries [" + std::to_string(r.first) + ", " +
                                    std::to_string(r.end) + ") beyond the local map or its projections");
}

}  // namespace

void look_for_features_in_images(const LocalMap& map, const Result& result, MiniBase& stage_two,
                                 const LocalizationConfig& config) {
    check_projections(map, "look_for_features_in_images");
    std::size_t found = 0, tried = 0, candidates = 0, total = 0;
    for (const w::Range& r : map.ranges) {
        // The frame is looked up before a range is opened, so a missing frame throws without
        // leaving a range for this camera. Ranges and matches of earlier cameras are already in
        // stage_two by then.
        const w::Frame& frame = result.frames.frames.at(r.camera);
        const auto range = w::add_range(0, r.camera, stage_two.ranges, stage_two.p2ds);
        const w::Base& base = w::UFACD::base(config.loc_detection.camera_rotation.angle(static_cast<int>(r.camera)));
        total += r.end - r.first;
        for (std::size_t i = r.first; i < r.end; ++i) {
            if (!map.flags[i]) continue;
            ++candidates;
            // The projection must leave room for the descriptor patch inside the image before any
            // pixel is read. Points that fail count as candidates but not as tried.
            if (!w::DescriptorFACD::is_valid(map.projections[i], frame.image.cols, frame.image.rows)) continue;
            ++tried;
            const auto [pixel, descriptor, ok] = w::DescriptorFACD::look_for_feature(
                frame.image, map.descriptors[i], map.projections[i], 1, 0.9f, config.loc_detection.sub_pixel, base);
            if (!ok) continue;
            ++found;
            // The index -1 says that no detected feature stands behind this match. The final step
            // of match_and_compute_pose uses it to tell the two kinds apart.
            add_match(stage_two, pixel, descriptor, map.p3ds[i], low32(map.i3ds[i]), -1);
        }
    }
    // The four numbers can only grow from left to right: found, tried, visible candidates, and all
    // entries of the ranges.
    FQ_LOG(fq::log::DEBUG) << "LocSearch " << found << " " << tried << " " << candidates << " " << total;
}

// Only the first frame is looked at, and the empty test keeps front() from being called on an
// empty list.
bool first_image_has_pixels(const Result& result) {
    if (result.frames.frames.empty()) return false;
    const fqMat& image = result.frames.frames.front().image;
    return image.data && image.cols > 0 && image.rows > 0;
}

void compute_first_pose(const MiniBase& set, Result& result, const w::PoseT& prediction,
                        const LocalizationConfig& config, InfoRobusteComputePose& info) {
    const std::uint64_t min_inliers = config.min_inlier_to_be_localized;
    // With too few matches the pose stays as the caller set it and info is left untouched. The
    // comparison is made in unsigned 64 bits, so the minimum is converted too.
    if (set.p3ds.size() < min_inliers) return;
    if (config.loc_with_ransac || result.reloc_mode > 0) {
        const unsigned n = ransac_compute_pose(set, result.pose, result.reloc_mode > 0 ? 200 : 25,
                                               config.COMPUTE_POSE_THRESHOLD, static_cast<int>(min_inliers));
        FQ_LOG(fq::log::DEV) << " Ransac inliers " << n;
        // A failed RANSAC does not end the function. The refinement below still runs on the whole
        // set, starting from the prediction instead of the rejected pose.
        if (n < min_inliers) result.pose = prediction;
    }
    const int n =
        robuste_compute_pose(set, result.pose, result.previous_pose, result.velocity, config, false, false, info);
    // The negative test comes before the cast, since -1 as an unsigned value would pass as a huge
    // number of inliers.
    if (n < 0 || static_cast<std::uint64_t>(n) < min_inliers) result.pose = prediction;
}

InfoLoc localization(const std::vector<std::shared_ptr<Detector>>& detectors, LocalMap& map, Result& result,
                     const LocalizationConfig& config) {
    result.tic("Features");
    // Detection writes through result.containers() into the result's own lists, and matching reads
    // those lists next, so this has to be finished first.
    result.frames = detecte_and_add(detectors, result.frames, result.containers(), config.multithreaded_detection);
    result.toc("Features");
    return match_and_compute_pose(map, result, config);
}

void look_for_features_in_callback(const LocalMap& map, const Result& result, MiniBase& stage_two,
                                   const LocalizationConfig& config, fq::LookForFeaturesCallback hook) {
    const std::size_t count = map.ranges.size();
    check_projections(map, "look_for_features_in_callback");
    // One image per rig camera; range indices past the rig read an empty image.
    std::vector<fq::fp::Image> images;
    for (std::size_t c = 0; c < map.cameras.size(); ++c) images.push_back(hook_image(result.frames.frames.at(c)));
    // The list is made long enough for both the rig and the range count.
    images.resize(std::max(images.size(), count));

    std::vector<fq::fp::Feature> features;
    std::vector<fq::fp::Range> ranges;
    std::vector<const void*> bases;
    for (std::size_t ri = 0; ri < count; ++ri) {
        const w::Range& r = map.ranges[ri];
        const fq::fp::Image& image = images.at(r.camera);
        fq::fp::Range range;
        range.begin = static_cast<std::uint32_t>(features.size());
        for (std::size_t i = r.first; i < r.end; ++i) {
            if (!map.flags[i] || !w::DescriptorFACD::is_valid(map.projections[i], image.width, image.height)) continue;
            fq::fp::Feature f;
            f.position = {map.projections[i].x(), map.projections[i].y()};
            std::copy(map.descriptors[i].values.begin(), map.descriptors[i].values.end(), f.descriptor.begin());
            // The map index travels as the feature's id. It is the only link from a record the
            // hook returns to its point and map id, since the hook may return fewer records than
            // it was given.
            f.id = static_cast<int>(i);
            features.push_back(f);
        }
        range.end = static_cast<std::uint32_t>(features.size());
        ranges.push_back(range);
        bases.push_back(&w::UFACD::base(config.loc_detection.camera_rotation.angle(static_cast<int>(r.camera))));
    }

    // Both pointers start as null, so a hook that sets nothing, or no hook at all, is recognised
    // below and ends in empty ranges.
    fq::fp::Feature* found = nullptr;
    fq::fp::Range* found_ranges = nullptr;
    if (hook)
        hook(static_cast<unsigned>(count), features.data(), ranges.data(), found, found_ranges, images.data(),
             bases.data(), config.loc_detection.sub_pixel);
    if (count > 0 && !found_ranges) {
        FQ_LOG(fq::log::ERROR) << "look-for-features hook: no output ranges, " << count << " ranges dropped";
    }

    for (std::size_t ri = 0; ri < count; ++ri) {
        const w::Range& r = map.ranges[ri];
        // The range is opened before any test, so a dropped output still leaves an empty range and
        // stage_two gains one range per map range.
        const auto range = w::add_range(0, r.camera, stage_two.ranges, stage_two.p2ds);
        if (!found_ranges) continue;
        const fq::fp::Range out = found_ranges[ri];
        if (out.begin > out.end) {
            FQ_LOG(fq::log::ERROR) << "look-for-features hook: range " << ri << " [" << out.begin << ", " << out.end
                                   << ") inverted, dropped";
            continue;
        }
        // An empty output is a normal answer and is passed over before the array is tested, so a
        // hook that found nothing may leave the array null.
        if (out.begin == out.end) continue;
        const std::uint32_t asked = ranges[ri].end - ranges[ri].begin;
        // Output ranges index the hook's own array, so only their length is compared with the
        // input. With 30 points asked, [100, 130) is accepted and [100, 131) is dropped.
        if (!found || out.end - out.begin > asked) {
            FQ_LOG(fq::log::ERROR) << "look-for-features hook: range " << ri << " [" << out.begin << ", " << out.end
                                   << ") " << (found ? "longer than the " + std::to_string(asked) + " points asked"
                                                     : std::string("without a feature array"))
                                   << ", dropped";
            continue;
        }
        for (std::uint32_t k = out.begin; k < out.end; ++k) {
            const fq::fp::Feature& f = found[k];
            // The id comes from outside and is about to index p3ds and i3ds, so it must lie in
            // this map range. A bad record is skipped alone; the rest of the range is still read.
            if (f.id < 0 || static_cast<std::uint64_t>(f.id) < r.first || static_cast<std::uint64_t>(f.id) >= r.end) {
                FQ_LOG(fq::log::ERROR) << "look-for-features hook: record " << k << " of range " << ri
                                       << " names point " << f.id << " outside [" << r.first << ", " << r.end
                                       << "), dropped";
                continue;
            }
            const auto i = static_cast<std::size_t>(f.id);
            std::array<float, 16> values;
            std::copy(f.descriptor.begin(), f.descriptor.end(), values.begin());
            add_match(stage_two, Eigen::Vector2f(f.position[0], f.position[1]), w::DescriptorFACD(values),
                       map.p3ds[i], low32(map.i3ds[i]), -1);
        }
    }
}

InfoLoc match_and_compute_pose(LocalMap& map, Result& result, const LocalizationConfig& config) {
    InfoLoc info;
    info.nb_cameras = static_cast<std::uint32_t>(map.cameras.size());
    if (map.cameras.size() == 0) return info;
    // Both checks run before the first write, which is what leaves result and map unchanged when
    // they throw.
    check_feature_ranges(map, result);

    const std::uint64_t min_inliers = config.min_inlier_to_be_localized;
    const bool ransac = config.loc_with_ransac || result.reloc_mode > 0;
    result.tic("Matching-1");
    // Lists left from an earlier localisation would be indexed by the new ranges.
    result.matched_p3ds.clear();
    result.i3ds.clear();
    result.i2ds.clear();
    result.inlier_ranges.clear();
    info.map_ranges = map.ranges;
    // The prediction is saved because result.pose is overwritten by the stages. It is the fallback
    // of the first pose and, with IMU fusion, the start of the second.
    info.initial_pose = result.pose;
    MiniBase first;
    first.cameras = map.cameras;
    result.cameras = map.cameras;

    // 1. Projection, indexed like the map's entries.
    map.flags.assign(map.p3ds.size(), false);
    // Flags and projections cover the whole map and not only the ranges, so one index serves them
    // together with p3ds, i3ds and descriptors. Entries outside the ranges stay false and take no
    // part.
    map.projections.assign(map.p3ds.size(), Eigen::Vector2f::Zero());
    const fq::Transform_<float> predicted = result.transform();
    for (const w::Range& r : map.ranges) {
        const fq::CameraPose_<float> camera = map.cameras.compose(predicted, r.camera);
        for (std::size_t i = r.first; i < r.end; ++i) map.flags[i] = camera.project(map.p3ds[i], map.projections[i], false);
        // The counter grows by the full length of the range, including points whose projection
        // failed.
        info.nb_projected += static_cast<std::uint32_t>(r.end - r.first);
    }

    // 2-3. Matching-1 and the first match set.
    info.feature_ranges = result.ranges;
    // One mask covers the features of all cameras and is passed to both matching rounds, so its
    // state after the first round decides what the second may use.
    std::vector<bool> free_features(result.p2ds.size(), true);
    w::PointsMatcherConfig matcher = config.loc_matcher;
    matcher.sort_by_score = ransac;
    first.ransac_requested = ransac;
    std::vector<w::CM> lists(map.ranges.size());
    for (std::size_t ri = 0; ri < map.ranges.size(); ++ri) {
        const w::Range& r = map.ranges[ri];
        w::match_cross_area(map.projections, map.descriptors, map.flags, r, result.p2ds, result.descriptors,
                            free_features, result.ranges[r.camera], lists[ri], matcher, w::Ordered<1>{});
        info.matches_1.push_back(static_cast<std::uint32_t>(lists[ri].size()));
    }
    MatchPairs pairs;
    // The first set gets exactly one range per map range, in the same order, even when a list is
    // empty. Matching-2 depends on this when it uses one index for both.
    for (std::size_t ri = 0; ri < map.ranges.size(); ++ri) {
        const auto range = w::add_range(0, map.ranges[ri].camera, first.ranges, first.p2ds);
        append_matches(map, result, lists[ri], first, &pairs);
    }
    info.nb_matches_1 = static_cast<std::uint32_t>(first.p3ds.size());
    result.toc("Matching-1");

    // 4. ComputePose-1.
    result.tic("ComputePose-1");
    compute_first_pose(first, result, info.initial_pose, config, info.info_pose_1);
    result.toc("ComputePose-1");

    // 5. Adaptive threshold from the stage-one residuals.
    result.tic("Matching-2");
    MiniBase second;
    second.cameras = first.cameras;
    // Taken after compute_first_pose, so it is the refined pose, or the prediction if that stage
    // was skipped or fell back.
    const fq::Transform_<float> stage_one = result.transform();
    const std::vector<float> first_residuals = residuals(first, stage_one);
    // The threshold follows the chosen quantile of the residuals, so it adapts to how well the
    // first pose fits this frame.
    const float H = config.reprojection_threshold(w::median(first_residuals, config.reprojection_quantile));

    // 6. Matching-2: the stage-one matches below H stay, the others are released; the visible
    // points are projected again and matched with the second matcher.
    std::vector<w::CM> lists2(map.ranges.size());
    for (std::size_t ri = 0; ri < first.ranges.size(); ++ri) {
        const w::Range& r = first.ranges[ri];
        const fq::CameraPose_<float> camera = first.cameras.compose(stage_one, r.camera);
        {
            const auto range = w::add_range(0, r.camera, second.ranges, second.p2ds);
            for (std::size_t i = r.first; i < r.end; ++i) {
                // A residual that is not a number fails this comparison and is released like one
                // that is too large.
                if (first_residuals[i] < H) {
                    add_match(second, first.p2ds[i], first.descriptors[i], first.p3ds[i], first.i3ds[i], first.i2ds[i]);
                } else {
                    // pairs[i] belongs to match i of the first set and names its map point and its
                    // feature. Both masks are set again so that the two can be matched anew, with
                    // each other or with different partners.
                    map.flags[pairs[i].first] = true;
                    free_features[pairs[i].second] = true;
                }
            }
        }
        const w::Range& m = map.ranges[ri];
        // Only points still flagged are projected again. One that failed under the predicted pose
        // is not tried again, even if the better pose would bring it into view.
        for (std::size_t i = m.first; i < m.end; ++i)
            if (map.flags[i]) map.flags[i] = camera.project(map.p3ds[i], map.projections[i], false);
        w::match_cross_area(map.projections, map.descriptors, map.flags, m, result.p2ds, result.descriptors,
                            free_features, result.ranges[m.camera], lists2[ri], config.loc_matcher2, w::Ordered<1>{});
        info.matches_2.push_back(static_cast<std::uint32_t>(lists2[ri].size()));
    }
    // New matches go into ranges of their own behind the kept ones. With two map ranges, second
    // holds ranges 0 and 1 for kept matches, 2 and 3 for new ones, and 4 and 5 if the image search
    // runs.
    for (std::size_t ri = 0; ri < map.ranges.size(); ++ri) {
        const auto range = w::add_range(0, map.ranges[ri].camera, second.ranges, second.p2ds);
        append_matches(map, result, lists2[ri], second, nullptr);
    }
    result.toc("Matching-2");

    // 7. Image search.
    bool searched = false;
    if (config.search_features_loc && first_image_has_pixels(result)) {
        result.tic("LocSearchForFeatures");
        searched = true;
        static const fq::LookForFeaturesCallback hook = fq::getLookForFeaturesCallback();
        if (hook)
            look_for_features_in_callback(map, result, second, config, hook);
        else
            look_for_features_in_images(map, result, second, config);
        result.toc("LocSearchForFeatures");
    }

    // 8. ComputePose-2.
    info.nb_matches_2 = static_cast<std::uint32_t>(second.p3ds.size());
    result.tic("ComputePose-2");
    // With IMU fusion the second refinement starts from the prediction again, and stage one then
    // serves only to choose the matches. If too few matches remain, the prediction is also the
    // final pose; without fusion the stage-one pose stays.
    if (config.enable_imu_fusion) result.pose = info.initial_pose;
    if (second.p3ds.size() >= min_inliers)
        robuste_compute_pose(second, result.pose, result.previous_pose, result.velocity, config,
                             config.update_translation_only && config.enable_imu_fusion, false, info.info_pose_2);
    result.toc("ComputePose-2");

    // 9. The result's matches at the final pose; found features only well below the threshold.
    result.nb_matches = static_cast<std::int32_t>(second.p2ds.size());
    const std::vector<float> final_residuals = residuals(second, result.transform());
    result.p3d_error_floor = w::median(final_residuals, config.reprojection_quantile);
    const float q25 = w::median(final_residuals, 0.25);
    FQ_LOG(fq::log::DEBUG) << " MEDIAN 0.25," << config.reprojection_quantile << ": " << q25 << ","
                           << result.p3d_error_floor << " / " << final_residuals.size();
    const float M = config.reprojection_threshold(result.p3d_error_floor);
    Result found;
    // Residuals are squared pixels, so 20 is a distance of about 4.5 pixels. If even the best
    // quarter of the matches lies that far off, the inlier lists stay empty.
    if (q25 < 20.0f) {
        for (const w::Range& r : second.ranges) {
            const auto matches = w::add_range(0, r.camera, result.inlier_ranges, result.i2ds);
            const auto found_matches = w::add_range(0, r.camera, found.inlier_ranges, found.i2ds);
            const auto found_features = w::add_range(0, r.camera, found.ranges, found.p2ds);
            for (std::size_t i = r.first; i < r.end; ++i) {
                // Written as a negation so that a residual that is not a number is dropped as
                // well.
                if (!(final_residuals[i] < M)) continue;
                if (second.i2ds[i] != -1) {
                    result.matched_p3ds.push_back(second.p3ds[i]);
                    result.i2ds.push_back(static_cast<std::uint32_t>(second.i2ds[i]));
                    result.i3ds.push_back(static_cast<std::uint32_t>(second.i3ds[i]));
                } else if (searched && double(final_residuals[i]) < 0.25 * double(M)) {
                    found.descriptors.push_back(second.descriptors[i]);
                    found.p2ds.push_back(second.p2ds[i]);
                    found.matched_p3ds.push_back(second.p3ds[i]);
                    found.i2ds.push_back(static_cast<std::uint32_t>(-1));
                    found.i3ds.push_back(static_cast<std::uint32_t>(second.i3ds[i]));
                }
            }
        }
    }

    // 10. Found features join the detected ones; the final pose becomes the prior of the next frame.
    Result::concat(result, found);
    // Read after the merge, which concerns features and matches; the pose reported is the one the
    // final residuals were computed with.
    info.final_pose = result.pose;
    result.previous_pose = result.pose;
    result.last_velocity = result.velocity;
    return info;
}
