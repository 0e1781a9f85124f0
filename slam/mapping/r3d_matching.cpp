// match_r3d_stereo3 and the helpers both keyframe matchers share.
#include "slam/mapping/r3d_matching.h"

#include "slam/features/patch_alignment.h"
#include "slam/features/points_matcher.h"
#include "slam/features/ufacd.h"
#include "slam/geometry/epipolar.h"
#include "slam/geometry/projection.h"
#include "slam/geometry/two_view_triangulation.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/impl/time/clock.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

namespace r3d_detail {

namespace {
void fail(const std::string& what) { throw std::out_of_range("R3D matcher: " + what); }
}  // namespace

// Both matchers index the map and result tables without further bounds tests, so every id they
// follow must pass here first. It only reads its arguments, and a throw therefore leaves the map
// as it was.
void check_matcher_input(const Solution& map, const ResultLoc& result, const std::vector<unsigned>& keyframes) {
    const std::size_t ncam = map.ncam();
    for (const w::Range& r : result.ranges) {
        // Ranges are half open, so first == end is accepted as an empty range. With 100 points and
        // 100 descriptors, [80, 100) passes and [80, 101) throws.
        if (r.camera >= ncam) fail("frame range names camera " + std::to_string(r.camera) + " beyond the rig");
        if (r.first > r.end || r.end > result.p2ds.size() || r.end > result.descriptors.size())
            fail("frame range of camera " + std::to_string(r.camera) + " leaves the frame's points");
    }
    for (const w::Range& r : result.inlier_ranges)
        if (r.camera >= ncam || r.first > r.end || r.end > result.i3ds.size() || r.end > result.i2ds.size())
            fail("inlier range of camera " + std::to_string(r.camera) + " leaves the inlier lists");
    // Here the feature indices themselves are checked, not just the lists' lengths. The 3-D ids in
    // i3ds are left unchecked.
    for (std::uint32_t i2d : result.i2ds)
        if (i2d >= result.p2ds.size() || i2d >= result.descriptors.size())
            fail("inlier feature " + std::to_string(i2d) + " beyond the frame's points");
    for (const w::Range& r : result.tracks.ranges)
        if (r.camera >= ncam || r.first > r.end || r.end > result.tracks.track_list.size())
            fail("track range of camera " + std::to_string(r.camera) + " leaves the track list");
    // A point's id indexes both p3ds and i3d_to_i2d, so each point needs its own observation list.
    if (map.i3d_to_i2d.size() < map.p3ds.size()) fail("map with fewer point lists than points");
    for (unsigned k : keyframes) {
        if (k >= map.poses.size()) fail("keyframe " + std::to_string(k) + " is not a pose of the map");
        for (std::size_t c = 0; c < ncam; ++c) {
            // Ranges lie keyframe by keyframe, one per camera: with 2 cameras, camera 1 of
            // keyframe 3 is range 3 * 2 + 1 = 7.
            const std::size_t index = std::size_t(k) * ncam + c;
            if (index >= map.ranges.size()) fail("keyframe " + std::to_string(k) + " has no range for every camera");
            const w::Range& r = map.ranges[index];
            if (r.camera >= ncam || r.pose >= map.poses.size() || r.first > r.end || r.end > map.p2ds.size() ||
                r.end > map.descriptors.size() || r.end > map.i2d_to_i3d.size())
                fail("map range " + std::to_string(index) + " leaves the map's tables");
            for (std::size_t i = r.first; i < r.end; ++i) {
                const std::int32_t i3d = map.i2d_to_i3d[i];
                // -1 marks an unlinked observation and passes; any other negative id throws. After
                // this the matchers need only compare a link with -1 before using it as an index.
                if (i3d != -1 && (i3d < 0 || std::size_t(i3d) >= map.p3ds.size()))
                    fail("map observation " + std::to_string(i) + " links to a point beyond the map");
            }
        }
    }
    if (!map.poses.empty()) {
        // The newest keyframe's ranges are read by the track matcher.
        if (map.ranges.size() < map.poses.size() * ncam) fail("map with fewer ranges than poses times cameras");
    }
}

// The output is indexed by camera, whatever the order of result.ranges. If a camera is named twice
// its first range is used; if it is missing, the loops over its features simply do not run.
std::vector<w::Range> frame_ranges(const Solution& map, const ResultLoc& result) {
    std::vector<w::Range> out;
    for (std::size_t c = 0; c < map.ncam(); ++c) {
        w::Range found(0, c, 0, 0);
        for (const w::Range& r : result.ranges)
            if (r.camera == c) {
                found = r;
                break;
            }
        out.push_back(found);
    }
    return out;
}

void close_keyframe(Solution& map, const ResultLoc& result, std::size_t linked) {
    // Read before the push, so it is the index the new pose is about to take: with 7 poses stored,
    // the new keyframe is 7. The matcher derives its own index from the same count, so this must
    // run once, after the keyframe's observations are in.
    const auto keyframe = static_cast<std::int32_t>(map.poses.size());
    map.poses.push_back(result.pose);
    map.keyframe_link_counts.push_back(static_cast<std::int32_t>(linked));
    if (linked < 10) map.fixed_poses.insert(keyframe);
}

// Extends the five parallel lists together, so one index j describes the same candidate in all of
// them. The mask is not extended here: the caller has to size it after the last add and before
// matching.
void Candidates::add(const Solution& map, std::size_t i2d, std::uint64_t pose, const CameraPose& keyframe_camera,
                     const CameraPose& frame_camera) {
    points.push_back(map.p2ds[i2d]);
    descriptors.push_back(map.descriptors[i2d]);
    i2ds.push_back(static_cast<std::int32_t>(i2d));
    poses.push_back(static_cast<std::int32_t>(pose));
    lines.push_back(epipolar_line(keyframe_camera, frame_camera, map.p2ds[i2d].cast<double>()));
}

// The 2-D point i2d must still be unlinked, since its link is overwritten. Example: keyframe point
// 40 matched to new observation 900 gives new point 120; list 120 becomes {40, 900}, and
// i2d_to_i3d holds 120 at both 40 and 900. Both directions have to agree, because matching reads
// one and alignment the other.
int add_triangulated(Solution& map, std::size_t i2d, const Eigen::Vector2f& position,
                     const w::DescriptorFACD& descriptor, const Eigen::Vector3d& point) {
    const int observation = map.add(position, descriptor);
    const int i3d = map.add(point);
    map.i3d_to_i2d.push_back({static_cast<std::int32_t>(i2d), observation});
    map.i2d_to_i3d[std::size_t(observation)] = i3d;
    map.i2d_to_i3d[i2d] = i3d;
    return observation;
}

}  // namespace r3d_detail

bool not_in(const w::Points2f& points, std::size_t start, const Eigen::Vector2f& p, int) {
    // A distance of exactly 2 pixels still counts as free, and a start at or beyond the end of the
    // list gives true.
    for (std::size_t i = start; i < points.size(); ++i)
        if ((points[i] - p).norm() < 2.0f) return false;
    return true;
}

PatchSearch::PatchSearch(const ResultLoc& result, const Config& config) {
    // The rate is set first because the step and the bound are chosen from it. All limits are
    // strict: a rate of 5.5 gives step 2 with the halved bound, 6.5 gives step 3 with the halved
    // bound, and exactly 3 gives step 1 with the full one.
    rate = result.imu_last.gyro.norm();
    step = rate > 6.0 ? 3 : rate > 3.0 ? 2 : 1;
    bound = static_cast<float>(rate > 5.0 ? config.descriptor_score / 2.0 : config.descriptor_score);
    centroid = config.loc_detection.sub_pixel;
}

std::tuple<bool, Eigen::Vector2f, w::DescriptorFACD> PatchSearch::find(const fqMat& image,
                                                                        const w::DescriptorFACD& reference,
                                                                        const Eigen::Vector2f& position, int camera,
                                                                        const Config& config) const {
    // A refused position comes back with the caller's own position and reference descriptor, so
    // the flag must be tested before either is used.
    if (!w::DescriptorFACD::is_valid(position, config.width, config.height)) return {false, position, reference};
    // The descriptor base depends on the rotation angle configured for this camera, so passing the
    // wrong camera index would compare descriptors built on different bases.
    const w::Base& base = w::UFACD::base(config.loc_detection.camera_rotation.angle(camera));
    const auto [pixel, descriptor, ok] =
        w::DescriptorFACD::look_for_feature(image, reference, position, step, bound, centroid, base);
    return {ok, pixel, descriptor};
}

namespace {

using r3d_detail::Candidates;
using r3d_detail::check_matcher_input;
using r3d_detail::close_keyframe;
using r3d_detail::frame_ranges;

// Map points projected into one camera of the frame.
struct Projected {
    // The four lists run in parallel. Matches keep pointers into points, and the index recovered
    // from such a pointer selects the i3d, so points must not grow once matching has begun.
    w::Points2d points;
    w::Descriptors descriptors;
    std::vector<std::int32_t> i3ds;
    std::vector<bool> mask;
};

// A place found by searching the image around a projection. It is not one of the frame's
// keypoints, so it carries its own position and descriptor instead of a keypoint index.
struct PatchHit {
    std::int32_t i3d;
    Eigen::Vector2f position;
    w::DescriptorFACD descriptor;
};

thread_local TicToc part1_timer("Part1");
thread_local TicToc match1_timer("R3DMatch1");
thread_local TicToc match2_timer("R3DMatch2");
thread_local TicToc last_timer("R3D LAST");
// Totals kept per thread across calls; the time logged by the matcher is their running mean, not
// the duration of the current call.
thread_local double search_total_seconds = 0.0;
thread_local std::uint64_t search_calls = 0;

// The bound is compared with the squared error: a bound of 4 admits errors shorter than 2. An
// invalid residual is rejected whatever its value.
bool below(const Residual& r, float bound) { return r.valid && r.squared_error < double(bound); }

// Keyframes whose images stay in the map as references of their observations.
constexpr std::size_t kKeyframeImages = 8;

// The map from pixel offsets in the frame to pixel offsets in the reference view around the
// projections of X, taking the surface at X as facing the reference camera; the identity when a
// projection fails or the views differ in scale by more than a factor 2.
Eigen::Matrix2f reference_from_frame(const CameraPose& reference, const Eigen::Vector2f& at, const Eigen::Vector3d& X,
                                     const CameraPose& frame) {
    const Eigen::Vector2d u = at.cast<double>();
    const w::Ray ray = reference.normalized_ray(u);
    const double distance = (X - ray.origin).dot(ray.direction);
    // Written as a negated comparison so that a NaN distance takes the identity as well as a point
    // behind the camera.
    if (!(distance > 0.0)) return Eigen::Matrix2f::Identity();
    const Eigen::Vector2d steps[4] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}};
    Eigen::Vector2d pixels[4];
    // Measures the mapping by central differences: the rays 2 pixels either side of the
    // observation are followed to the same distance as X, and the points reached are projected
    // into the frame.
    for (int e = 0; e < 4; ++e) {
        const w::Ray r = reference.normalized_ray(Eigen::Vector2d(u + steps[e]));
        if (!project(frame, Eigen::Vector3d(r.origin + distance * r.direction), pixels[e]))
            return Eigen::Matrix2f::Identity();
    }
    Eigen::Matrix2d frame_from_reference;
    // The two samples are 4 pixels apart in the reference. If they land 6 pixels apart in the
    // frame, the column has length 1.5.
    frame_from_reference.col(0) = (pixels[0] - pixels[1]) / 4.0;
    frame_from_reference.col(1) = (pixels[2] - pixels[3]) / 4.0;
    const double det = frame_from_reference.determinant();
    // The determinant is a ratio of areas, so a factor 2 in length appears as 4 or 0.25. At 1.5
    // times the scale on both axes it is 2.25 and passes. Mirrored mappings and NaN fail the test
    // too.
    if (!(det > 0.25 && det < 4.0)) return Eigen::Matrix2f::Identity();
    // The differences describe reference to frame, while the caller needs frame to reference.
    return frame_from_reference.inverse().cast<float>();
}

// The frame's observation of point i3d in camera c aligned onto the point's observation in the
// oldest kept keyframe image that has one: descriptor matches land on whole-pixel corners whose
// place on the surface shifts from view to view, so the point's views disagree by a fraction of
// a pixel that grows with the baseline. Unchanged when no kept keyframe observes the point or the
// alignment fails (the warped patches correlate below 0.8 once aligned).
Eigen::Vector2f aligned(const Solution& map, std::int32_t i3d, std::size_t c, const CameraPose& frame_pose,
                        const fqMat& image, Eigen::Vector2f position) {
    if (std::size_t(i3d) >= map.i3d_to_i2d.size()) return position;
    w::PatchAlignment settings;
    settings.min_correlation = 0.8f;
    const std::size_t ncam = map.ncam();
    // New entries are appended at the back, so this walk starts from the oldest kept keyframe.
    for (const auto& [k, frames] : map.keyframe_images) {
        const std::size_t index = std::size_t(k) * ncam + c;
        // The time comparison ties the stored images to the pose now at that index, because an
        // index can be taken again after a refused keyframe.
        if (c >= frames.frames.size() || index >= map.ranges.size() || k >= map.poses.size() ||
            map.poses[k].time != frames.sec())
            continue;
        const w::Range& r = map.ranges[index];
        if (r.pose != k || r.camera != c) continue;
        for (std::int32_t q : map.i3d_to_i2d[std::size_t(i3d)]) {
            // Accepts only an observation made by this keyframe in this camera. The sign is tested
            // first, since a negative id would turn into a huge value when cast to unsigned.
            if (q < 0 || std::uint64_t(q) < r.first || std::uint64_t(q) >= r.end || std::size_t(q) >= map.p2ds.size())
                continue;
            const Eigen::Vector2f& at = map.p2ds[std::size_t(q)];
            const Eigen::Matrix2f M = reference_from_frame(map.camera_pose(r), at, map.p3ds[std::size_t(i3d)], frame_pose);
            // position is this function's own copy and is refined in place. The first observation
            // found settles the result: newer keyframes are not tried if its alignment fails.
            w::align_patch(frames.frames[c].image, at, M, image, position, settings);
            return position;
        }
    }
    return position;
}

// Keeps the new keyframe's frame set among the reference images, the oldest dropped beyond the
// limit; entries from a refused keyframe whose index is taken again go first.
void keep_keyframe_images(Solution& map, std::uint64_t keyframe, const w::Frames& frames) {
    auto& kept = map.keyframe_images;
    // If keyframe 12 was refused and 12 is being filled again, the old entry 12 goes before the
    // new one is added, which keeps the indices unique and ascending.
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const auto& e) { return e.first >= keyframe; }), kept.end());
    kept.emplace_back(keyframe, frames);
    // With 9 entries the first is erased and the last 8 stay.
    if (kept.size() > kKeyframeImages) kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(kKeyframeImages));
}

}  // namespace

// Stages 1 to 3 choose the links while the map is only read; stage 4 does the appending. Matches
// are pairs of pointers into projected, candidates and result.p2ds, so none of those lists may be
// resized between matching and insertion. The candidates are copies of map points, which is why
// the map's own tables can grow in stage 4 without disturbing them.
std::pair<KeypointMap, bool> match_r3d_stereo3(Solution& map, const ResultLoc& result,
                                               const std::vector<unsigned>& keyframes, Config config, bool) {
    check_matcher_input(map, result, keyframes);
    const std::size_t ncam = map.ncam();
    // Taken before anything is appended; the pose count stays at this value until close_keyframe.
    const auto keyframe = static_cast<std::uint64_t>(map.poses.size());
    const std::vector<w::Range> frame = frame_ranges(map, result);

    // 1. Projection of the listed keyframes' points, and the triangulation candidates.
    part1_timer.tic();
    std::vector<CameraPose> frame_poses;
    for (std::size_t c = 0; c < ncam; ++c) frame_poses.push_back(map.camera_pose(result.pose, c));
    const std::vector<unsigned> ranges = map.keyframes_to_ranges(keyframes);
    std::vector<Projected> projected(ncam);
    std::vector<std::set<std::int32_t>> given(ncam);
    for (std::size_t c = 0; c < ncam; ++c) {
        for (unsigned index : ranges) {
            const w::Range& r = map.ranges[index];
            if (r.camera != c) continue;
            for (std::size_t i = r.first; i < r.end; ++i) {
                const std::int32_t i3d = map.i2d_to_i3d[i];
                // A point seen by several listed keyframes is projected once per camera, with the
                // descriptor of the first observation met, so the order of the ranges decides
                // which descriptor is matched.
                if (i3d == -1 || given[c].count(i3d)) continue;
                Eigen::Vector2d pixel;
                if (!project(frame_poses[c], map.p3ds[std::size_t(i3d)], pixel)) continue;
                projected[c].points.push_back(pixel);
                projected[c].descriptors.push_back(map.descriptors[i]);
                projected[c].i3ds.push_back(i3d);
                given[c].insert(i3d);
            }
        }
        projected[c].mask.assign(projected[c].points.size(), true);
    }
    std::vector<Candidates> candidates(ncam);
    std::vector<CameraPose> candidate_poses(ncam);
    // Only the first ncam ranges are used below, so there must be at least that many.
    if (config.triangulate_with_previous && ranges.size() >= ncam) {
        for (std::size_t c = 0; c < ncam; ++c) {
            const w::Range& r = map.ranges[ranges[c]];
            const std::size_t cam = r.camera;
            // Stored under the range's own camera rather than the loop counter, so that pose,
            // candidates and frame camera always belong together.
            candidate_poses[cam] = map.camera_pose(r);
            for (std::size_t i = r.first; i < r.end; ++i) {
                // A point that already has a 3-D link must not be offered: triangulating it again
                // would overwrite that link.
                if (map.i2d_to_i3d[i] != -1) continue;
                candidates[cam].add(map, i, r.pose, candidate_poses[cam], frame_poses[cam]);
            }
        }
    }
    for (Candidates& k : candidates) k.mask.assign(k.points.size(), true);
    part1_timer.toc_and_disp();

    // 2. Descriptor matching, then the optional patch search.
    match1_timer.tic();
    const double start = w::now();
    const PatchSearch search(result, config);
    if (config.search_features_map)
        FQ_LOG(fq::log::DEV) << " Search features with norm: " << search.rate << " step " << search.step << " "
                             << search.bound;
    // True means the keypoint is still free. The mask is shared by all stages: a link clears it, a
    // rejected link sets it again, and whatever is still set at the end is appended unlinked.
    std::vector<bool> keypoint_mask(result.p2ds.size(), true);
    std::vector<w::MatchPairs<Eigen::Vector2d, Eigen::Vector2f>> matches(ncam);
    std::vector<std::vector<PatchHit>> hits(ncam);
    std::size_t found = 0, not_found = 0;
    for (std::size_t c = 0; c < ncam; ++c) {
        Projected& p = projected[c];
        w::match_cross_area(p.points, p.descriptors, p.mask, w::Range(0, c, 0, p.points.size()), result.p2ds,
                            result.descriptors, keypoint_mask, frame[c], matches[c], config.loc_matcher2,
                            w::Ordered<1>{});
        const bool has_image = c < result.frames.frames.size() && result.frames.frames[c].image.data != nullptr && result.frames.frames[c].image.cols > 0;
        if (!config.search_features_map || !has_image) continue;
        const fqMat& image = result.frames.frames[c].image;
        for (std::size_t k = 0; k < p.points.size(); ++k) {
            // Only map points the descriptor matching left free are searched for in the image.
            if (!p.mask[k]) continue;
            const Eigen::Vector2f position = p.points[k].cast<float>();
            if (!w::DescriptorFACD::is_valid(position, config.width, config.height)) continue;
            const auto [ok, pixel, descriptor] =
                search.find(image, p.descriptors[k], position, static_cast<int>(c), config);
            if (ok) {
                hits[c].push_back(PatchHit{p.i3ds[k], pixel, descriptor});
                ++found;
            } else {
                ++not_found;
            }
        }
    }
    if (config.search_features_map) {
        ++search_calls;
        search_total_seconds += w::now() - start;
        FQ_LOG(fq::log::DEV) << " Search Features count found : " << found << " , not found " << not_found
                             << " ts= " << search_total_seconds / double(search_calls);
    }
    match1_timer.toc_and_disp();

    // 3. Residual filter, then the epipolar matching of the candidates.
    match2_timer.tic();
    // The configured threshold can raise the bound but never bring it below the result's floor: a
    // floor of 4 with a threshold of 2 gives 4.
    const float bound = std::max(result.p3d_error_floor, static_cast<float>(config.INCREMENTAL_THRESHOLD));
    // Recovers an index by pointer subtraction, which is valid only if the element lies in that
    // very list.
    auto index_of = [](const auto* element, const auto& list) { return std::size_t(element - list.data()); };
    for (std::size_t c = 0; c < ncam; ++c) {
        auto& list = matches[c];
        std::vector<std::pair<const Eigen::Vector2d*, const Eigen::Vector2f*>> kept;
        for (const auto& m : list) {
            const std::size_t kp = index_of(m.second, result.p2ds);
            if (keypoint_mask[kp]) {
                kept.push_back(m);
                continue;
            }
            const std::int32_t i3d = projected[c].i3ds[index_of(m.first, projected[c].points)];
            if (below(residual(frame_poses[c], map.p3ds[std::size_t(i3d)], result.p2ds[kp]), bound)) {
                kept.push_back(m);
            } else {
                // Freeing the keypoint has to happen before the epipolar matching, so that a
                // keypoint with a bad link can still be triangulated there.
                keypoint_mask[kp] = true;
            }
        }
        list.assign(kept.begin(), kept.end());
    }
    std::vector<w::CM> epipolar(ncam);
    if (config.triangulate_with_previous && !map.poses.empty()) {
        for (std::size_t c = 0; c < ncam; ++c) {
            Candidates& k = candidates[c];
            if (k.points.empty()) continue;
            w::match_cross_area_epipolar_lines(k.lines, k.points, k.descriptors, k.mask,
                                               w::Range(0, c, 0, k.points.size()), result.p2ds, result.descriptors,
                                               keypoint_mask, frame[c], epipolar[c],
                                               w::EpipolarConstraintLine{config.epipolar_distance, map.cameras.cameras[c]},
                                               config.epipolar_matcher);
        }
    }
    match2_timer.toc_and_disp();

    // 4. Insertion of the new keyframe, camera by camera.
    last_timer.tic();
    KeypointMap keypoints;
    std::size_t linked = 0;
    for (std::size_t c = 0; c < ncam; ++c) {
        // Each camera's observations are appended as one block, in camera order; the lookup by
        // keyframe * ncam + camera depends on that order.
        const auto range = w::add_range(keyframe, c, map.ranges, map.p2ds);
        for (const auto& m : matches[c]) {
            const std::size_t kp = index_of(m.second, result.p2ds);
            const std::int32_t i3d = projected[c].i3ds[index_of(m.first, projected[c].points)];
            // The earlier filter kept pairs whose mask was still set without testing them, so
            // every pair is measured here before it is linked. A rejected keypoint is freed and
            // reaches the unlinked loop below.
            if (!below(residual(frame_poses[c], map.p3ds[std::size_t(i3d)], result.p2ds[kp]), bound)) {
                keypoint_mask[kp] = true;
                continue;
            }
            // Read before the add, when the size is the index the next point will get: with 500
            // points stored, this keypoint maps to 500.
            keypoints[int(kp)] = int(map.p2ds.size());
            // The residual test above used the raw keypoint; alignment changes only the position
            // that is stored.
            const Eigen::Vector2f position =
                config.align_observations && c < result.frames.frames.size()
                    ? aligned(map, i3d, c, frame_poses[c], result.frames.frames[c].image, result.p2ds[kp])
                    : result.p2ds[kp];
            map.add(position, result.descriptors[kp], i3d);
            ++linked;
        }
        // A hit is bounded only by the search window, up to 3 pixels each way from the projection.
        for (const PatchHit& hit : hits[c])
            if (below(residual(frame_poses[c], map.p3ds[std::size_t(hit.i3d)], hit.position), bound))
                map.add(hit.position, hit.descriptor, hit.i3d);
        for (const auto& m : epipolar[c]) {
            const Candidates& k = candidates[c];
            const std::size_t j = index_of(m.first, k.points);
            const std::size_t kp = index_of(m.second, result.p2ds);
            Eigen::Vector3d point;
            // The same bound limits the triangulated point. On failure the keypoint is released
            // and nothing has been added to the map for the pair.
            if (!triangule_and_optimise(candidate_poses[c], frame_poses[c], k.points[j], result.p2ds[kp], point,
                                        double(bound))) {
                keypoint_mask[kp] = true;
                continue;
            }
            keypoints[int(kp)] = int(map.p2ds.size());
            r3d_detail::add_triangulated(map, std::size_t(k.i2ds[j]), result.p2ds[kp], result.descriptors[kp], point);
            ++linked;
        }
        // Has to come last for the camera, after the loops above have released their rejected
        // keypoints; run earlier, it would miss those.
        for (std::size_t kp = frame[c].first; kp < frame[c].end; ++kp) {
            if (!keypoint_mask[kp]) continue;
            keypoints[int(kp)] = int(map.p2ds.size());
            map.add(result.p2ds[kp], result.descriptors[kp]);
        }
    }
    close_keyframe(map, result, linked);
    // Stored only after the insertion loop, so the frame is never aligned against its own images.
    if (config.align_observations) keep_keyframe_images(map, keyframe, result.frames);
    last_timer.toc_and_disp();
    return {keypoints, linked != 0};
}
