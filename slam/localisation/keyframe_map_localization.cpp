/*
 * Localises a set of camera frames by matching a local map of 3D points to image features and
 * refining the body pose by reprojection. Localization owns the map and a Loc, which extracts
 * features, limits retries after failures and picks one of two routes. One route projects the map
 * and matches descriptors in two passes. The other follows the previous frame's inliers by optical
 * flow and then searches the images for the remaining points. Both read the predicted pose from
 * the result, so it must be set beforehand. The finished result is stored as the previous one,
 * which decides the route for the next frame.
 */
#include "slam/localisation/keyframe_map_localization.h"

#include "slam/cameras/camera_model.h"
#include "slam/cameras/camera_pose.h"
#include "slam/core/descriptor_facd.h"
#include "slam/core/rotation.h"
#include "slam/features/optical_flow.h"
#include "slam/features/points_matcher.h"
#include "slam/features/ufacd.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/localisation/fast_result_localization.h"
#include "slam/localisation/local_map_matching.h"
#include "slam/localisation/localization.h"
#include "slam/localisation/mini_base.h"
#include "slam/localisation/ransac_compute_pose.h"
#include "slam/localisation/robuste_compute_pose.h"
#include "slam/localisation/temporary_base.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kComputePoseTimer = "Compute pose";
// Pixel given to map points that do not project into the camera. They stay in the store, so that
// store positions and range ends keep their layout, while their flag keeps them out of matching.
const Eigen::Vector2f kNowhere(10000.0f, 10000.0f);

// Runs before any projection, because the loops over the extra points index four parallel lists by
// these ranges without further tests. An empty range passes as long as its bounds lie within the
// lists.
void check_extra_points(const LocalMore3dPoints& more) {
    for (const w::Range& r : more.ranges)
        if (r.first > r.end || r.end > more.p3ds.size() || r.end > more.ids.size() || r.end > more.flags.size() ||
            r.end > more.descriptors.size())
            throw std::out_of_range("keyframe-map localiser: extra points [" + std::to_string(r.first) + ", " +
                                    std::to_string(r.end) + ") beyond their lists");
}

// The observation store of the local map as seen from the result's pose: one range per camera,
// its local entries then its extra points in view.
struct Store {
    // Its flags tell which entries may still be matched: true is free, false is matched, out of
    // view or held back.
    TemporaryBase base;
    std::vector<w::Range> ranges;
    // Parallel to the entries of base, so every add to base needs a push here. Map points count as
    // reliable; extra points carry their own flag.
    std::vector<bool> reliable;
    std::vector<std::vector<std::size_t>> extra;  // per camera, store indices of extra points
};

bool sees(const fq::CameraPose_<float>& camera, const Eigen::Vector3f& P, Eigen::Vector2f& pixel) {
    return camera.project(P, pixel, false);
}

// Builds the store at the given body pose. In mono mode at most the first map range is used. The
// order of the ranges follows map.ranges, which later lets the store and the first matches be
// walked with the same range index.
Store project_local_base(const LocalBase& local, const fq::Transform_<float>& body, bool mono, InfoLoc& info) {
    const LocalMap& map = local.local_map;
    Store s;
    s.extra.resize(map.cameras.size());
    const std::size_t count = mono ? std::min<std::size_t>(1, map.ranges.size()) : map.ranges.size();
    for (std::size_t ri = 0; ri < count; ++ri) {
        const w::Range& r = map.ranges[ri];
        const fq::CameraPose_<float> camera = map.cameras.compose(body, r.camera);
        const auto range = w::add_range(0, r.camera, s.ranges, s.base.p2ds);
        for (std::size_t i = r.first; i < r.end; ++i) {
            Eigen::Vector2f pixel;
            const bool seen = sees(camera, map.p3ds[i], pixel);
            // Unseen points are added too, with a false flag. Nothing later sets that flag back,
            // so a point out of view at the starting pose stays out of both matchings.
            s.base.add(map.p3ds[i], static_cast<std::uint32_t>(map.i3ds[i]), seen ? pixel : kNowhere,
                       map.descriptors[i], seen);
            s.reliable.push_back(true);
        }
        // Counts the whole range, in view or not, whereas nb_projected_more below counts just the
        // extra points that are in view.
        info.nb_projected += static_cast<std::uint32_t>(r.end - r.first);
        for (const w::Range& m : local.more_points.ranges) {
            if (m.camera != r.camera) continue;
            for (std::size_t j = m.first; j < m.end; ++j) {
                Eigen::Vector2f pixel;
                if (!sees(camera, local.more_points.p3ds[j], pixel)) continue;
                // Taken before the add, so the size is the index the new entry is about to get.
                s.extra[r.camera].push_back(s.base.size());
                // The false flag holds extra points back from the first matching; they are opened
                // for the second one, once a first pose exists.
                s.base.add(local.more_points.p3ds[j], static_cast<std::uint32_t>(local.more_points.ids[j].id), pixel,
                           local.more_points.descriptors[j], false);
                s.reliable.push_back(local.more_points.flags[j]);
                ++info.nb_projected_more;
            }
        }
    }
    return s;
}

// Matches the free entries of one store range with the free features of the same camera. The
// matches come back as pointers into s.base.p2ds and result.p2ds, and matched entries and features
// lose their free mark.
void match_store(const Config& config, Store& s, std::size_t ri, const ResultLoc& result, std::vector<bool>& available,
                 const w::PointsMatcherConfig& matcher, w::CM& out) {
    const w::Range& r = s.ranges[ri];
    if (config.nearest_matching)
        w::match_cross_nearest(s.base.p2ds, s.base.descriptors, s.base.flags, r, result.p2ds, result.descriptors,
                               available, result.ranges[r.camera], out, matcher);
    else
        w::match_cross_area(s.base.p2ds, s.base.descriptors, s.base.flags, r, result.p2ds, result.descriptors,
                            available, result.ranges[r.camera], out, matcher, w::Ordered<1>{});
}

// Turns a match pointer back into an index by its distance from the start of the pixel list. The
// list must not grow or move between the matching and this call; overwriting pixels in place is
// fine.
std::size_t store_index(const Store& s, const Eigen::Vector2f* p) { return static_cast<std::size_t>(p - s.base.p2ds.data()); }
std::size_t feature_index(const ResultLoc& r, const Eigen::Vector2f* p) { return static_cast<std::size_t>(p - r.p2ds.data()); }

// Grows the list to one slot per camera and never shrinks it, so pairs already stored in a reused
// result are kept.
std::vector<w::PixelPairs>& sized(std::vector<w::PixelPairs>& lists, std::size_t n) {
    if (lists.size() < n) lists.resize(n);
    return lists;
}

void write_statistics(const LocalBase& base, ResultLoc& result) {
    result.local_map_p3d_count = static_cast<std::int16_t>(base.local_map.p3ds.size());
    result.local_map_pose_count = static_cast<std::int16_t>(base.nb_poses);
    result.local_map_p2d_count = base.nb_p2ds;
    result.map_stat = base.nb_p3ds;
    result.local_keyframes = base.keyframes;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const LocOF& info) {
    os << " === LocOF info === " << '\n';
    os << "  PrevInliers      : " << info.prev_inliers << '\n';
    os << "  Local map        : " << info.local_map << '\n';
    os << "  OF candidate     : " << info.of_candidate << '\n';
    os << "  OF tracked       : " << info.of_tracked << '\n';
    os << "  OF inliers       : " << info.of_inliers << '\n';
    os << "  Local candidate  : " << info.local_candidate << '\n';
    os << "  Local searched   : " << info.local_searched << '\n';
    os << "  Local found      : " << info.local_found << '\n';
    os << "  OF+Local inliers : " << info.of_local_inliers << '\n';
    os << "  Final inliers    : " << info.final_inliers << '\n';
    return os;
}

// Appends on every call. Halves round away from zero, so (12.5, 7.4) becomes (13, 7). Both rounded
// coordinates are expected to lie within 0 to 65535, the range of the target type.
void add_rounded_if_need(std::vector<Eigen::Matrix<std::uint16_t, 2, 1>>& pixels, const Eigen::Vector2f& pixel) {
    pixels.emplace_back(static_cast<std::uint16_t>(std::lround(pixel.x())),
                        static_cast<std::uint16_t>(std::lround(pixel.y())));
}

// Matches at the starting pose, solves, then matches again at the solved pose with the outliers
// released and the extra points opened, and solves a second time. With neither double_loc nor
// update_translation_only set it stops after the first solve. An empty camera set returns at once
// and leaves the pose unchanged.
InfoLoc match_loc_and_update_result(LocalBase& base, ResultLoc& result, Config config) {
    InfoLoc info;
    const LocalMap& map = base.local_map;
    result.tic("Matching-1");
    if (map.cameras.size() == 0) {
        result.toc("Matching-1");
        return info;
    }
    check_local_map(map, result);
    check_extra_points(base.more_points);
    // The matching and the descriptor lookups index the features through these ranges, so a bad
    // range has to stop here with an exception.
    for (const w::Range& r : map.ranges) {
        const w::Range& f = result.ranges[r.camera];
        if (f.first > f.end || f.end > result.p2ds.size() || f.end > result.descriptors.size())
            throw std::out_of_range("keyframe-map localiser: features of camera " + std::to_string(r.camera) +
                                    " beyond the result's lists");
    }
    const std::uint64_t min_inliers = config.min_inlier_to_be_localized;
    const float tau = static_cast<float>(config.COMPUTE_POSE_THRESHOLD);
    const std::size_t ncam = map.cameras.size();
    // A relocalisation mode above zero forces the sampling solver even if the configuration does
    // not ask for it. The same switch makes the matcher sort by score.
    const bool ransac = config.loc_with_ransac || result.reloc_mode > 0;
    MiniBase first;
    first.cameras = map.cameras;
    result.cameras = map.cameras;
    const w::PoseT start = result.pose;
    info.nb_cameras = static_cast<std::uint32_t>(ncam);
    info.map_ranges = map.ranges;
    info.initial_pose = start;

    Store s = project_local_base(base, result.transform(), config.mono_loc, info);
    info.feature_ranges = result.ranges;

    // First matching.
    std::vector<bool> available(result.p2ds.size(), true);
    w::PointsMatcherConfig matcher = config.loc_matcher;
    matcher.sort_by_score = ransac;
    first.ransac_requested = ransac;
    std::vector<w::CM> lists(s.ranges.size());
    std::uint64_t total = 0;
    for (std::size_t ri = 0; ri < s.ranges.size(); ++ri) {
        match_store(config, s, ri, result, available, matcher, lists[ri]);
        info.matches_1.push_back(static_cast<std::uint32_t>(lists[ri].size()));
        total += lists[ri].size();
    }
    // Integer division: with a minimum of 15 inliers the bound is 7, so at least 8 matches over
    // all cameras are needed. Below that the whole first matching is discarded.
    const bool keep = total > min_inliers / 2;
    // Entry i belongs to entry i of first, because both get one push per kept match. The second
    // pass relies on this to release the right store entry and feature.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (store entry, feature) per first match
    sized(result.matches_1, ncam);
    for (std::size_t ri = 0; ri < s.ranges.size(); ++ri) {
        const std::uint64_t c = s.ranges[ri].camera;
        // Opened before the keep test, so a discarded matching still leaves one empty range per
        // store range and first.ranges[ri] stays in step with s.ranges[ri]. The object is held to
        // the end of the loop body so that the range covers the entries added there.
        const auto range = w::add_range(0, c, first.ranges, first.p2ds);
        if (!keep) continue;
        for (const auto& [a, b] : lists[ri]) {
            const std::size_t k = store_index(s, a), j = feature_index(result, b);
            result.matches_1[c].emplace_back(*a, *b);
            add_match(first, *b, result.descriptors[j], s.base.p3ds[k], static_cast<std::int32_t>(s.base.i3ds[k]),
                       static_cast<std::int32_t>(j));
            pairs.emplace_back(k, j);
        }
    }
    if (!keep) {
        // Entries and features matched by a discarded matching are free again.
        for (std::size_t ri = 0; ri < s.ranges.size(); ++ri)
            for (const auto& [a, b] : lists[ri]) {
                s.base.flags[store_index(s, a)] = true;
                available[feature_index(result, b)] = true;
            }
    }
    info.nb_matches_1 = static_cast<std::uint32_t>(first.p3ds.size());
    write_statistics(base, result);
    // These counts are taken after the keep test, so they are zero when the first matching was
    // discarded.
    if (first.ranges.size() >= 2)
        for (std::size_t c = 0; c < 2; ++c)
            result.first_pass_matches[c] = static_cast<std::int16_t>(first.ranges[c].end - first.ranges[c].first);
    result.toc("Matching-1");

    result.tic("ComputePose-1");
    compute_first_pose(first, result, start, config, info.info_pose_1);
    result.toc("ComputePose-1");

    // Single-pass exit: the inliers at the first pose are the answer, and the extra points, held
    // back until now, are never matched.
    if (!config.double_loc && !config.update_translation_only) {
        result.nb_matches = static_cast<std::int32_t>(first.p3ds.size());
        PoseInliers inliers = update_result(first, result.pose, config.COMPUTE_POSE_THRESHOLD);
        result.matched_p3ds = std::move(inliers.p3ds);
        result.i2ds = std::move(inliers.i2ds);
        result.inlier_ranges = std::move(inliers.ranges);
        result.i3ds = std::move(inliers.i3ds);
        result.more_result.nb_inliers = static_cast<std::uint32_t>(inliers.set_aside);
        info.final_pose = result.pose;
        return info;
    }

    // Matching-2 from the first pose.
    result.tic("Matching-2");
    // Collects, camera by camera, the first matches that survive the new pose and then the matches
    // found anew.
    MiniBase second;
    second.cameras = first.cameras;
    const fq::Transform_<float> body = result.transform();
    sized(result.matches_2, ncam);
    std::vector<std::size_t> second_counts;
    for (std::size_t ri = 0; ri < s.ranges.size(); ++ri) {
        const w::Range& sr = s.ranges[ri];
        const std::uint64_t c = sr.camera;
        const fq::CameraPose_<float> camera = map.cameras.compose(body, c);
        const auto range = w::add_range(0, c, second.ranges, second.p2ds);
        const w::Range& fr = first.ranges[ri];
        for (std::size_t i = fr.first; i < fr.end; ++i) {
            const auto residual = camera.residual(first.p3ds[i], first.p2ds[i]);
            // The threshold is compared with the squared reprojection error. With a threshold of
            // 4, an error of 1.9 passes (3.61) and an error of 2 does not.
            if (residual.valid && residual.squared_error < tau) {
                add_match(second, first.p2ds[i], first.descriptors[i], first.p3ds[i], first.i3ds[i], first.i2ds[i]);
            } else {
                // An outlier gives back both its map point and its feature, so each can find
                // another partner in the second matching. Inliers stay closed, which prevents a
                // second match of the same point.
                s.base.flags[pairs[i].first] = true;
                available[pairs[i].second] = true;
            }
        }
        // Moves the free entries to their pixels at the new pose and closes those that have left
        // the view. Closed entries are skipped, or the inliers carried over above would become
        // matchable again.
        for (std::size_t k = sr.first; k < sr.end; ++k)
            if (s.base.flags[k]) s.base.flags[k] = sees(camera, s.base.p3ds[k], s.base.p2ds[k]);
        // Extra points are tested whatever their flag says, since they all entered the store
        // closed. This is where they become available for matching.
        for (const std::size_t k : s.extra[c]) s.base.flags[k] = sees(camera, s.base.p3ds[k], s.base.p2ds[k]);
        w::CM again;
        match_store(config, s, ri, result, available, config.loc_matcher2, again);
        info.matches_2.push_back(static_cast<std::uint32_t>(again.size()));
        // Counts everything the second matching found, including unreliable extra points that are
        // left out of the pose below.
        second_counts.push_back(again.size());
        for (const auto& [a, b] : again) {
            const std::size_t k = store_index(s, a), j = feature_index(result, b);
            const auto i3d = static_cast<std::int32_t>(s.base.i3ds[k]);
            // Identifiers from kExtraPointIdBase upwards mark extra points. Each such match is
            // recorded in more_result, but just the reliable ones go on to influence the pose.
            if (i3d >= kExtraPointIdBase) {
                result.more_result.add(i3d, static_cast<std::int32_t>(j), s.reliable[k]);
                if (!s.reliable[k]) continue;
            }
            result.matches_2[c].emplace_back(*a, *b);
            add_match(second, *b, result.descriptors[j], s.base.p3ds[k], i3d, static_cast<std::int32_t>(j));
        }
    }
    if (second_counts.size() >= 2)
        for (std::size_t c = 0; c < 2; ++c) result.second_pass_matches[c] = static_cast<std::int16_t>(second_counts[c]);
    // What remains true here are the features that neither matching claimed. Features matched to
    // an unreliable extra point count as claimed, although they play no part in the pose.
    result.feature_available = available;
    result.toc("Matching-2");

    // Image search around the still available entries.
    std::size_t searched = 0, found = 0;
    std::vector<bool> from_search;
    // For entries still without a feature, the image itself is searched around their projection.
    // This needs pixel data, so it is skipped when the first image has none.
    if (config.search_features_loc && first_image_has_pixels(result)) {
        result.tic("LocSearchForFeatures");
        sized(result.matches_3, ncam);
        for (const w::Range& sr : s.ranges) {
            const w::Frame& frame = result.frames.frames.at(sr.camera);
            const w::Base& basis =
                w::UFACD::base(config.loc_detection.camera_rotation.angle(static_cast<int>(sr.camera)));
            // Adds further ranges to second, so a camera can now appear twice in it. Code that
            // reads second.ranges has to go by r.camera and not by the position of the range.
            const auto range = w::add_range(0, sr.camera, second.ranges, second.p2ds);
            for (std::size_t k = sr.first; k < sr.end; ++k) {
                if (!s.base.flags[k] || !w::DescriptorFACD::is_valid(s.base.p2ds[k], frame.image.cols, frame.image.rows))
                    continue;
                ++searched;
                const auto [pixel, descriptor, ok] = w::DescriptorFACD::look_for_feature(
                    frame.image, s.base.descriptors[k], s.base.p2ds[k], 1, 0.9f, config.loc_detection.sub_pixel, basis);
                if (!ok) continue;
                ++found;
                // The index -1 marks a point that has no detected feature behind it; the final
                // loop uses it to tell these hits from ordinary matches.
                add_match(second, pixel, descriptor, s.base.p3ds[k], static_cast<std::int32_t>(s.base.i3ds[k]), -1);
            }
        }
        result.toc("LocSearchForFeatures");
    }

    result.tic("ComputePose-2");
    info.nb_matches_2 = static_cast<std::uint32_t>(second.p3ds.size());
    // With inertial fusion the second solve starts again from the predicted pose; otherwise it
    // continues from the first solved one. If there are too few matches for a solve, that starting
    // pose is what remains.
    if (config.enable_imu_fusion) result.pose = start;
    if (second.p3ds.size() >= min_inliers)
        robuste_compute_pose(second, result.pose, result.previous_pose, result.velocity, config,
                             config.update_translation_only && config.enable_imu_fusion, false, info.info_pose_2);
    result.toc("ComputePose-2");

    // The result's matches at the final pose.
    result.nb_matches = static_cast<std::int32_t>(second.p3ds.size());
    result.matched_p3ds.clear();
    result.i3ds.clear();
    result.i2ds.clear();
    result.inlier_ranges.clear();
    result.more_result.nb_inliers = 0;
    // Gathers the hits of the image search apart from the matches, because their pixels and
    // descriptors are not yet among the result's features. They are merged in by the concat at the
    // end.
    Result news;
    std::size_t search_inliers = 0;
    const fq::Transform_<float> final_body = result.transform();
    for (const w::Range& r : second.ranges) {
        const fq::CameraPose_<float> camera = second.cameras.compose(final_body, r.camera);
        const auto matches = w::add_range(0, r.camera, result.inlier_ranges, result.i2ds);
        const auto news_matches = w::add_range(0, r.camera, news.inlier_ranges, news.i2ds);
        const auto news_features = w::add_range(0, r.camera, news.ranges, news.p2ds);
        for (std::size_t i = r.first; i < r.end; ++i) {
            const auto residual = camera.residual(second.p3ds[i], second.p2ds[i]);
            if (!residual.valid || !(residual.squared_error < tau)) continue;
            // Tested before the -1 index, because an extra point may also come from the image
            // search. Extra inliers are counted in more_result and stay out of matched_p3ds, so
            // they do not add to the inlier count that localize() derives from that list.
            if (second.i3ds[i] >= kExtraPointIdBase) {
                ++result.more_result.nb_inliers;
                if (config.need_object_update) {
                    const auto& ids = base.more_points.ids;
                    const auto it = std::find(ids.begin(), ids.end(), More3dPointsId(second.i3ds[i]));
                    if (it == ids.end()) {
                        std::cout << " Alert Not Found " << second.i3ds[i] << std::endl;
                    } else {
                        const auto j = static_cast<std::size_t>(it - ids.begin());
                        result.new_descriptors.push_back(base.more_points.descriptors[j]);
                        result.new_p3ds.push_back(base.more_points.p3ds[j]);
                    }
                }
            } else if (second.i2ds[i] == -1) {
                // Search hits become new features and face a fixed bound on top of tau: an error
                // of 0.7 passes (0.49), one of 0.8 does not (0.64).
                if (residual.squared_error < 0.5f) {
                    ++search_inliers;
                    news.p2ds.push_back(second.p2ds[i]);
                    news.descriptors.push_back(second.descriptors[i]);
                    news.matched_p3ds.push_back(second.p3ds[i]);
                    news.i2ds.push_back(static_cast<std::uint32_t>(-1));
                    news.i3ds.push_back(static_cast<std::uint32_t>(second.i3ds[i]));
                }
            } else {
                result.matched_p3ds.push_back(second.p3ds[i]);
                result.i2ds.push_back(static_cast<std::uint32_t>(second.i2ds[i]));
                result.i3ds.push_back(static_cast<std::uint32_t>(second.i3ds[i]));
            }
        }
    }
    if (searched > 0) FQ_LOG(fq::log::DEV) << " look for found : " << search_inliers << " / " << found << " / " << searched;
    Result::concat(result, news);
    info.final_pose = result.pose;
    // Kept for later solves, which receive previous_pose next to the pose being refined.
    result.previous_pose = result.pose;
    return info;
}

// Tracking route: follows the previous inliers into the new images, solves a first pose, searches
// for the rest of the map at that pose, then solves again from the prediction. It appends its own
// features to the result, so localize() empties the feature lists first. Both frame sets need an
// image for every camera used, or at() throws.
InfoLoc match_loc_and_update_result_OF(const ResultLoc& previous, LocalBase& base, ResultLoc& result, Config config) {
    InfoLoc info;
    const LocalMap& map = base.local_map;
    const std::size_t ncam = map.cameras.size();
    info.nb_cameras = static_cast<std::uint32_t>(ncam);
    info.initial_pose = result.pose;
    if (ncam == 0) return info;
    check_local_map(map, previous);
    const float tau = static_cast<float>(config.COMPUTE_POSE_THRESHOLD);
    const std::uint64_t min_inliers = config.min_inlier_to_be_localized;
    const w::PoseT start = result.pose;
    result.cameras = map.cameras;

    // 1. The previous alive tracks, to be revived by the tracker.
    result.tracks = Tracks();
    for (const w::Range& r : previous.tracks.ranges) {
        const auto range = w::add_range(r.pose, r.camera, result.tracks.ranges, result.tracks.track_list);
        for (std::size_t k = r.first; k < r.end && k < previous.tracks.track_list.size(); ++k)
            if (previous.tracks.track_list[k].alive) {
                result.tracks.track_list.push_back(previous.tracks.track_list[k]);
                // Copied as dead; a track comes alive again when the optical flow finds it below.
                // Tracks that were already dead are not copied.
                result.tracks.track_list.back().alive = false;
            }
    }

    // 2. Optical flow of the previous inliers and tracks.
    MiniBase first;
    first.cameras = map.cameras;
    const fq::Transform_<float> body = result.transform();
    result.tic("OpticalFlow");
    for (const w::Range& r : previous.inlier_ranges) {
        if (r.camera >= ncam || r.first >= r.end) continue;
        const std::uint64_t c = r.camera;
        const fq::CameraPose_<float> camera = map.cameras.compose(body, c);
        const w::Frame& before = previous.frames.frames.at(c);
        const w::Frame& now = result.frames.frames.at(c);
        w::Points2f follow, guess;
        std::vector<std::int32_t> ids;
        w::Points3f points;
        w::Descriptors descriptors;
        for (std::size_t k = r.first; k < r.end && k < previous.matched_p3ds.size() && k < previous.i2ds.size() &&
                                      k < previous.i3ds.size();
             ++k) {
            // A link to a feature that does not exist drops the point. This also covers the
            // unsigned form of -1, 4294967295, used for points without a feature.
            const std::size_t j = previous.i2ds[k];
            if (j >= previous.p2ds.size() || j >= previous.descriptors.size()) continue;
            Eigen::Vector2f pixel;
            // The projection at the predicted pose gives the tracker its starting pixel. If the
            // point does not project, the search starts from its old pixel.
            const bool inside = camera.project(previous.matched_p3ds[k], pixel, true);
            follow.push_back(previous.p2ds[j]);
            guess.push_back(inside ? pixel : previous.p2ds[j]);
            ids.push_back(static_cast<std::int32_t>(previous.i3ds[k]));
            points.push_back(previous.matched_p3ds[k]);
            descriptors.push_back(previous.descriptors[j]);
        }
        // This camera's copied tracks away from every map candidate follow too; each candidate
        // remembers its track (none for the map points).
        constexpr std::size_t kNoTrack = std::size_t(-1);
        // Runs parallel to follow, guess, ids, points and descriptors; an entry missing in one of
        // them would shift the tracks of all later ones.
        std::vector<std::size_t> track_of(follow.size(), kNoTrack);
        const std::size_t map_candidates = follow.size();
        for (const w::Range& tr : result.tracks.ranges) {
            if (tr.camera != c) continue;
            for (std::size_t t = tr.first; t < tr.end && t < result.tracks.track_list.size(); ++t) {
                const Tracks::Track& track = result.tracks.track_list[t];
                bool far = true;
                // A track within one pixel of a map point would follow the same spot twice, so it
                // is left out and stays dead. Tracks are compared with the map points and not with
                // each other.
                for (std::size_t k = 0; k < map_candidates; ++k)
                    far = far && (follow[k] - track.last_pixel).norm() > 1.0f;
                if (!far) continue;
                follow.push_back(track.last_pixel);
                guess.push_back(track.last_pixel);
                // A negative identifier marks a pure track. Its 3D point is a filler and must not
                // reach a solver, which the test on ids below ensures.
                ids.push_back(-1);
                points.push_back(Eigen::Vector3f::Zero());
                descriptors.push_back(track.descriptor);
                track_of.push_back(t);
            }
        }
        std::vector<bool> status;
        w::Points2f tracked = guess;
        try {
            optical_flow(before.image, now.image, follow, tracked, status, LK_Option(LK_Option::Accurate));
        } catch (const std::exception&) {
            FQ_LOG(fq::log::ERROR) << "optical_flow exception " << follow.size();
            // A failed flow does not end the localisation: with an empty status the loop below
            // does nothing, and this camera contributes an empty range.
            status.clear();
        }
        const auto range = w::add_range(0, c, first.ranges, first.p2ds);
        const w::Base& basis = w::UFACD::base(config.loc_detection.camera_rotation.angle(static_cast<int>(c)));
        for (std::size_t k = 0; k < status.size() && k < tracked.size(); ++k) {
            const Eigen::Vector2f& p = tracked[k];
            // Written as a negated conjunction so that a NaN coordinate, for which every
            // comparison is false, is rejected as well.
            if (!status[k] || !(p.x() >= 0 && p.y() >= 0 && p.x() < now.image.cols && p.y() < now.image.rows)) continue;
            result.point_pairs.emplace_back(follow[k], p);
            // Revival comes before the tests below, since those would discard every pure track for
            // its negative identifier.
            if (track_of[k] != kNoTrack) {
                Tracks::Track& track = result.tracks.track_list[track_of[k]];
                track.last_pixel = p;
                track.alive = true;
            }
            // A map point must also end within tau of where it was expected and lie where a
            // descriptor can be computed.
            if (ids[k] < 0 || (p - guess[k]).norm() > tau ||
                !w::DescriptorFACD::is_valid(p, now.image.cols, now.image.rows))
                continue;
            // Flow alone can slide onto a similar patch. The stored descriptor has to be found
            // again around the tracked pixel, and the pixel and descriptor found there replace the
            // tracked ones.
            const auto [pixel, descriptor, ok] = w::DescriptorFACD::look_for_feature(
                now.image, descriptors[k], p, 1, static_cast<float>(config.descriptor_score),
                config.loc_detection.sub_pixel, basis);
            if (ok) add_match(first, pixel, descriptor, points[k], ids[k], -1);
        }
    }
    result.toc("OpticalFlow");

    // 3. First pose from the followed points.
    result.tic("Compute pose1");
    // With too few followed points the predicted pose stands, and the search below projects the
    // map from it.
    if (first.p3ds.size() >= min_inliers) {
        Config c1 = config;
        // This intermediate solve has the translation-only option switched off whatever the caller
        // asked for; the final solve respects it again.
        c1.update_translation_only = false;
        robuste_compute_pose(first, result.pose, result.previous_pose, result.velocity, c1, false, false,
                             info.info_pose_1);
    }
    result.toc("Compute pose1");

    // 4. Search of the local map's other points in the images.
    result.tic("Searching");
    std::vector<std::set<std::int32_t>> seen(ncam);
    // Holds every followed point, including those that turn out to be outliers at the first pose.
    // Such a point is therefore not searched for again in the same camera.
    for (const w::Range& r : first.ranges)
        for (std::size_t i = r.first; i < r.end; ++i) seen[r.camera].insert(first.i3ds[i]);
    MiniBase second;
    second.cameras = map.cameras;
    const fq::Transform_<float> body1 = result.transform();
    for (const w::Range& m : map.ranges) {
        const std::uint64_t c = m.camera;
        const fq::CameraPose_<float> camera = map.cameras.compose(body1, c);
        const w::Frame& now = result.frames.frames.at(c);
        const w::Base& basis = w::UFACD::base(config.loc_detection.camera_rotation.angle(static_cast<int>(c)));
        const auto range = w::add_range(0, c, second.ranges, second.p2ds);
        // Followed points that agree with the first pose are taken over as they are, ahead of the
        // points found by the search.
        for (const w::Range& r : first.ranges) {
            if (r.camera != c) continue;
            for (std::size_t i = r.first; i < r.end; ++i) {
                const auto residual = camera.residual(first.p3ds[i], first.p2ds[i]);
                if (residual.valid && residual.squared_error < tau)
                    add_match(second, first.p2ds[i], first.descriptors[i], first.p3ds[i], first.i3ds[i], -1);
            }
        }
        for (std::size_t i = m.first; i < m.end; ++i) {
            const auto id = static_cast<std::int32_t>(map.i3ds[i]);
            if (seen[c].count(id)) continue;
            Eigen::Vector2f pixel;
            if (!camera.project(map.p3ds[i], pixel, false) ||
                !w::DescriptorFACD::is_valid(pixel, now.image.cols, now.image.rows))
                continue;
            const auto [p, descriptor, ok] =
                w::DescriptorFACD::look_for_feature(now.image, map.descriptors[i], pixel, 1,
                                                    static_cast<float>(config.descriptor_score),
                                                    config.loc_detection.sub_pixel, basis);
            if (ok) add_match(second, p, descriptor, map.p3ds[i], id, -1);
        }
    }
    result.toc("Searching");

    // 5. Final pose from the prediction.
    result.tic("Compute pose2");
    // The first pose served to decide where to look. The final solve starts again from the
    // prediction, which also remains as the pose if there are too few points.
    result.pose = start;
    if (second.p3ds.size() >= min_inliers)
        robuste_compute_pose(second, result.pose, result.previous_pose, result.velocity, config,
                             config.enable_imu_fusion && config.update_translation_only, false, info.info_pose_2);
    result.toc("Compute pose2");

    // 6. The inliers become the result's features and matches.
    result.matched_p3ds.clear();
    result.i3ds.clear();
    result.i2ds.clear();
    result.inlier_ranges.clear();
    const fq::Transform_<float> final_body = result.transform();
    for (const w::Range& r : second.ranges) {
        const fq::CameraPose_<float> camera = second.cameras.compose(final_body, r.camera);
        const auto features = w::add_range(0, r.camera, result.ranges, result.p2ds);
        const auto matches = w::add_range(0, r.camera, result.inlier_ranges, result.i2ds);
        for (std::size_t i = r.first; i < r.end; ++i) {
            const auto residual = camera.residual(second.p3ds[i], second.p2ds[i]);
            if (second.i3ds[i] < 0 || !residual.valid || !(residual.squared_error < tau)) continue;
            result.matched_p3ds.push_back(second.p3ds[i]);
            // Read before the pixel is appended, so it is the index of the feature about to be
            // added. Starting from empty lists, the first inlier gets 0 and the second 1, each
            // linked to its own feature.
            result.i2ds.push_back(static_cast<std::uint32_t>(result.p2ds.size()));
            result.i3ds.push_back(static_cast<std::uint32_t>(second.i3ds[i]));
            result.p2ds.push_back(second.p2ds[i]);
            result.descriptors.push_back(second.descriptors[i]);
        }
    }

    // 7. Ratio to the previous inliers, and the tracks at the final pose.
    // (No previous inlier, possible when localised needs none, gives a ratio of 0, not a NaN.)
    result.inlier_detection_ratio =
        previous.nb_inliers == 0
            ? 0.0
            : static_cast<double>(result.matched_p3ds.size()) / static_cast<double>(previous.nb_inliers);
    result.nb_matches = static_cast<std::int32_t>(second.p3ds.size());
    // The tracks are updated with the new pose when enough inliers support it; otherwise they keep
    // just what the flow gave them.
    if (result.matched_p3ds.size() >= min_inliers) result.tracks.update(result.pose, map.cameras);
    info.final_pose = result.pose;
    return info;
}

// Two sets of detectors are prepared: one for a map still being initialised and one for normal
// localisation.
Loc::Loc(const Config& config)
    : period(config.try_reloc_every_x_frame),
      max_period(config.try_reloc_every_x_frame_max),
      growth_interval(config.try_reloc_increase_every_x),
      detectors(create_detectors(config)),
      init_detectors(create_init_detectors(config)) {}

Loc::~Loc() = default;

// Forgets the last result, so the next frame takes the matching route. The retry counters and the
// number of successes are kept.
void Loc::reset() { previous = ResultLoc(); }

// Fills the features of the result, or postpones that. While tracking from a localised frame no
// detection is run, since the tracking route builds its own features; features_deferred tells the
// caller so. Before the map is initialised the features are extracted on every call.
void Loc::detecte(const w::Frames& frames, ResultLoc& result, const Config& config) {
    result.frames = frames;
    result.config = config;
    if (result.map_initialized) {
        if (previous.localized(config) && config.tracking_mode) {
            result.features_deferred = 1;
            return;
        }
        result.tic("Features");
        result.frames = detecte_and_add(detectors, frames, result.containers(), config.multithreaded_detection);
        result.toc("Features");
        return;
    }
    result.tic("Features");
    result.frames = detecte_and_add(init_detectors, frames, result.containers(), config.multithreaded_detection);
    result.toc("Features");
    result.features_deferred = 0;
}

// Extracts features, then localises unless the frame is skipped. Skipping starts after at least
// one success and applies while the last attempt failed. A skipped frame returns a second status
// value of true and leaves the previous result untouched.
LocStatus Loc::detect_and_localize(const w::Frames& frames, LocalBase& base, ResultLoc& result, const Config& config) {
    detecte(frames, result, config);
    if (successes > 0) {
        if (last_failed && result.map_initialized) {
            // With a period of 3, two frames are skipped and the third is tried. A period of 1
            // tries every frame.
            if (++skip_count < period) return LocStatus{false, true};
            // Each group of growth_interval attempts lengthens the period by one, up to
            // max_period. Starting from 1 with an interval of 5, five failed attempts in a row
            // lead to trying every second frame.
            if (++growth_count == growth_interval) {
                period = std::min(period + 1, max_period);
                growth_count = 0;
            }
            skip_count = 0;
        } else {
            // The last attempt succeeded or the map is not initialised, so the next failure starts
            // again with a retry on every frame.
            period = 1;
            growth_count = 0;
        }
    }
    localize(base, result, config);
    const bool localized = result.localized(config);
    last_failed = !localized;
    successes += localized ? 1 : 0;
    return LocStatus{localized, false};
}

// Picks the route, judges the outcome and stores it for the next frame. The configuration is taken
// by value, so the caller's copy is unaffected.
InfoLoc Loc::localize(LocalBase& base, ResultLoc& result, Config config) {
    fq::NamedLap lap(kComputePoseTimer);
    const w::PoseT saved = result.pose;
    InfoLoc info;
    const std::size_t n = result.frames.frames.size();
    // Tracking needs a localised previous result and the same number of images before, now and in
    // the map, because cameras are paired by index. In any other case the matching route runs.
    if (config.tracking_mode && previous.frames.frames.size() == n && base.local_map.cameras.size() == n &&
        previous.localized(config)) {
        // The tracking route appends features and links matches to them by position, so leftovers
        // here would mix with its own.
        result.p2ds.clear();
        result.descriptors.clear();
        result.ranges.clear();
        info = match_loc_and_update_result_OF(previous, base, result, config);
    } else {
        info = match_loc_and_update_result(base, result, config);
        // The matching route does not touch the tracks, so they are carried over; otherwise they
        // would be lost when the result becomes the previous one.
        result.tracks = previous.tracks;
    }
    lap.toc_and_disp();
    // Must be set before the result is stored as previous: the next frame divides its own inlier
    // count by this number.
    result.nb_inliers = result.matched_p3ds.size();
    if (result.localized(config)) {
        last_good_pose = result.pose;
    } else {
        // A failed attempt may have moved the pose, so the caller gets the prediction back. The
        // matches stay in the result.
        result.pose = saved;
        // NaN marks that no good pose is available. Just the translation is overwritten, so test
        // that part before using last_good_pose.
        last_good_pose.t.setConstant(std::numeric_limits<double>::quiet_NaN());
    }
    // Removes the rounding drift that repeated updates leave in the rotation matrix. Done before
    // the copy, so the next frame starts from the corrected one.
    w::re_orthogonalize(result.pose.R);
    // Stored after a failure too. The previous result then no longer counts as localised, which
    // sends the next frame to the matching route.
    previous = result;
    return info;
}

Localization::Localization(const Config& config) : loc(config) {}

Localization::~Localization() = default;

// Expects the predicted pose in result.pose; its time is replaced by that of the frames. An empty
// frame set throws before anything is changed.
LocStatus Localization::detect_and_localize(const w::Frames& frames, ResultLoc& result, Config config) {
    if (frames.frames.empty()) throw std::out_of_range("Localization::detect_and_localize: empty frame set");
    result.pose.time = frames.sec();
    const LocStatus status = loc.detect_and_localize(frames, base, result, config);
    // Filled in for skipped frames as well, so the sizes describe the current map even when no
    // localisation was tried.
    result.local_map_size = static_cast<std::int32_t>(base.local_map.p3ds.size());
    result.more_local_map_size = static_cast<std::int32_t>(base.more_points.p3ds.size());
    result.keyframe_count = static_cast<std::int32_t>(base.nb_poses);
    result.disp(config);
    return status;
}

// Drops the local map as well as the last result, so a new map has to be supplied before the next
// frame can be localised.
void Localization::reset() {
    base = LocalBase();
    loc.reset();
}

// Makes an outside result the starting point for the next frame, as if it had been computed here.
// Its tracks are then cut down with respect to the time of its pose.
void Localization::set_prev_result(const ResultLoc& result) {
    loc.previous = result;
    loc.previous.tracks.keep_last_tracks(result.pose.time);
}

// Copies the map's sizes and statistics without localising. The pose, features and matches of the
// result are left alone.
void Localization::copy_variables(ResultLoc& result) const {
    result.local_map_size = static_cast<std::int32_t>(base.local_map.p3ds.size());
    result.more_local_map_size = static_cast<std::int32_t>(base.more_points.p3ds.size());
    result.keyframe_count = static_cast<std::int32_t>(base.nb_poses);
    write_statistics(base, result);
}
