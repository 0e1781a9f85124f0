/*
 * Estimates the rigid shift that brings an anchor's stored 3-D points onto the current map, using
 * the latest localised frame. Anchor3D::update collects points until the anchor leaves the local
 * map, then tracks it by reprojection; when that fails it searches by descriptor, refines by image
 * matching in the second camera and confirms by reprojection. These steps start from anchor.shift
 * and update it, so their order matters. Stored points stay unshifted, hence a fit yields the
 * complete shift, not an increment. The lists in anchor_state are shared, and update holds their
 * mutex while correcting.
 */
#include "slam/localisation/anchor_drift.h"

#include "slam/features/points_matcher.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/geometry/projection.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/localisation/anchor_shift_solver.h"
#include "slam/map/patches_index.h"
#include "slam/map/rigid_alignment.h"
#include "slam/map/solution.h"

#include <flann/flann.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>

// camera and point are borrowed, so both must outlive the functor. A false from residual is passed
// on, and refine_anchor_shift uses it to leave that observation out.
bool ComputeRT2D::operator()(const fq::Transform_<double>& shift, Eigen::Vector2d& r) const {
    return residual(*camera, shift.R * *point + shift.t, pixel, r);
}

namespace {

// The frame's 3-D points (map frame) with the descriptor of the 2-D point each was matched from;
// a point whose 2-D index is missing or outside the frame's descriptors is left out.
struct FramePoints {
    std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> p3ds;
    w::Descriptors descriptors;
};

FramePoints frame_points(const ResultLoc& result) {
    FramePoints out;
    // The two lists are walked in step and cut to the shorter one. A skipped point is missing from
    // both outputs, so p3ds[k] and descriptors[k] still belong together, but k is no longer the
    // frame's own index.
    const std::size_t n = std::min(result.matched_p3ds.size(), result.i2ds.size());
    out.p3ds.reserve(n);
    out.descriptors.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i2d = result.i2ds[k];
        if (i2d >= result.descriptors.size()) continue;
        out.p3ds.push_back(result.matched_p3ds[k].cast<double>());
        out.descriptors.push_back(result.descriptors[i2d]);
    }
    return out;
}

// The low 16 bits of the coordinate truncated toward zero (0 for values no integer holds).
std::uint16_t low16(double x) {
    // Casting a double beyond the 64-bit range is undefined behaviour, so the limit sits just
    // below 2^63, about 9.22e18.
    if (!std::isfinite(x) || std::abs(x) >= 9.2e18) return 0;
    // Going through a signed integer keeps negative values defined: -1.5 truncates to -1 and wraps
    // to 65535, while 65537.9 becomes 1.
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x)));
}

// Projected stored points (one entry per descriptor) or frame points, for the image matching.
struct MatchList {
    w::Points2d pixels;
    w::Descriptors descriptors;
    std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> p3ds;

    void add(const Eigen::Vector2d& u, const w::DescriptorFACD& d, const Eigen::Vector3d& p) {
        pixels.push_back(u);
        descriptors.push_back(d);
        p3ds.push_back(p);
    }
};

// Every projected descriptor of the stored points (image bounds tested or not).
MatchList project_anchor(const Anchor3D& anchor, const CameraPose& camera, bool image_check) {
    MatchList out;
    for (const Anchor3dPoint& point : anchor.points) {
        Eigen::Vector2d u;
        const Eigen::Vector3d world = anchor.shifted_p3d(point.p3d);
        const bool ok = image_check ? project(camera, world, u) : project_without_check(camera, world, u);
        if (!ok) continue;
        // A point with three descriptors gives three entries at the same pixel. The 3-D point is
        // stored without the shift used to project it, so that a later fit finds the whole shift.
        for (const w::DescriptorFACD& d : point.descriptors) out.add(u, d, point.p3d);
    }
    return out;
}

w::PointsMatcherConfig matcher_settings(std::uint64_t window) {
    w::PointsMatcherConfig settings;
    settings.min_score = 0.75f;
    // Compared before narrowing: a window above INT_MAX would not fit the int fields and is
    // clamped.
    const int half = window > std::uint64_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                             : int(window);
    settings.window_x = half;
    settings.window_y = half;
    return settings;
}

// Cross-checked matches of a against b within ±window pixels, score above 0.75: (index in a,
// index in b), in the matcher's order.
std::vector<std::pair<std::size_t, std::size_t>> match_lists(const w::Points2d& a, const w::Descriptors& da,
                                                             const w::Points2d& b, const w::Descriptors& db,
                                                             std::uint64_t window) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (a.empty() || b.empty()) return out;
    std::vector<bool> mask_a(a.size(), true), mask_b(b.size(), true);
    w::MatchPairs<Eigen::Vector2d, Eigen::Vector2d> pairs;
    // The lists are in projection order, not sorted by row, hence Ordered<0>; match_frame_range
    // sorts its copy by y and passes Ordered<1>.
    w::match_cross_area(a, da, mask_a, w::Range(0, 0, 0, a.size()), b, db, mask_b, w::Range(0, 0, 0, b.size()), pairs,
                        matcher_settings(window), w::Ordered<0>());
    out.reserve(pairs.size());
    // The matcher returns pointers to elements of a and b, so subtracting the start of the list
    // gives the index; neither vector may reallocate before this.
    for (const auto& [pa, pb] : pairs) out.emplace_back(std::size_t(pa - a.data()), std::size_t(pb - b.data()));
    return out;
}

// The same against the frame's single-precision points [first, end), searched by row: the points
// are matched in a copy sorted by y (stable, so an already sorted range keeps its order); the
// returned indices are the frame's.
std::vector<std::pair<std::size_t, std::size_t>> match_frame_range(const w::Points2d& a, const w::Descriptors& da,
                                                                   const ResultLoc& frame, std::uint64_t first,
                                                                   std::uint64_t end, std::uint64_t window) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (a.empty() || first >= end) return out;
    std::vector<std::size_t> order(end - first);
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = first + k;
    // order maps a position in the sorted copy to the frame's index. For the range [40, 43) with y
    // values 9, 2 and 5 it becomes 41, 42, 40, so a match with copy entry 0 is reported as frame
    // point 41.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return frame.p2ds[i].y() < frame.p2ds[j].y(); });
    w::Points2f b;
    w::Descriptors db;
    b.reserve(order.size());
    db.reserve(order.size());
    for (std::size_t i : order) {
        b.push_back(frame.p2ds[i]);
        db.push_back(frame.descriptors[i]);
    }
    std::vector<bool> mask_a(a.size(), true), mask_b(b.size(), true);
    w::MatchPairs<Eigen::Vector2d, Eigen::Vector2f> pairs;
    w::match_cross_area(a, da, mask_a, w::Range(0, 0, 0, a.size()), b, db, mask_b, w::Range(0, 0, 0, b.size()), pairs,
                        matcher_settings(window), w::Ordered<1>());
    out.reserve(pairs.size());
    for (const auto& [pa, pb] : pairs) out.emplace_back(std::size_t(pa - a.data()), order[std::size_t(pb - b.data())]);
    return out;
}

// Figures for the log lines: s1 counts the RANSAC inliers and s2 those among them that also fit
// the refined transform; rms comes from the robust fit, rms_plain from the plain fit over the same
// s1 pairs.
struct Refit {
    std::size_t s1 = 0;
    std::size_t s2 = 0;
    double rms = 0.0;
    double rms_plain = 0.0;
};

// Pairs of P within d of T·a − b.
w::PointPairs within(const w::PointPairs& pairs, const fq::Transform_<double>& T, double d) {
    w::PointPairs out;
    for (const w::PointPair& p : pairs)
        if (error_rt(T, p.first, p.second).norm() < d) out.push_back(p);
    return out;
}

// The shared acceptance of the two 3-D corrections: the RANSAC inliers refitted robustly from
// the anchor's shift, which the fit replaces; the published pairs become those that fit it.
Refit accept_and_refit(const w::PointPairs& P, double d, const fq::Transform_<double>& T_r, Anchor3D& anchor) {
    Refit out;
    const w::PointPairs S1 = within(P, T_r, d);
    const auto [T, rms] = robust_compute_rt(S1, anchor.shift);
    out.rms = rms;
    // The plain fit contributes its RMS alone. Both fits start from the old anchor.shift, which is
    // why the shift is replaced further down.
    out.rms_plain = compute_rt(S1, anchor.shift).second;
    // Filters S1 and not P, so a pair that T_r rejected stays out even if it would fit T.
    const w::PointPairs S2 = within(S1, T, d);
    out.s1 = S1.size();
    out.s2 = S2.size();
    anchor.shift = T;
    anchor_state::pair_p3dp3d().assign(S2.begin(), S2.end());
    return out;
}

}  // namespace

// Works from descriptors alone, without projecting anything, so it does not need a shift that is
// already close; the rig, the pixel list and the window are ignored. On false the anchor's shift
// is unchanged.
bool correct_drift_flann_loc(const MultiCameras&, const ResultLoc& result, Anchor3D& anchor, w::AnchorPixelPairs&,
                             std::uint64_t, double d) {
    static TicToc matching_timer("Flann matching");
    static TicToc search_timer(" only flann knn search ");
    static TicToc cross_timer("Flann cross match ");
    std::cout << " === correct drift flann loc === " << std::endl;
    if (!anchor.patch_index || anchor.patch_index->empty()) {
        FQ_LOG(fq::log::WARNING) << " Anchor index not created";
        return false;
    }
    matching_timer.tic();
    const FramePoints frame = frame_points(result);
    std::vector<float> buffer;
    // A flann::Matrix does not own its storage, so buffer has to live until the search is done.
    const flann::Matrix<float> queries = descriptor_rows(frame.descriptors, buffer);
    std::vector<std::vector<std::size_t>> found;
    std::vector<std::vector<float>> distances;
    search_timer.tic();
    // A frame without usable points skips the search; found stays empty, the loops below do
    // nothing and the pair count test ends in false.
    if (queries.rows > 0) {
        // Unlimited checks and a max_neighbors of -1 ask for all rows inside the radius instead of
        // an approximate or capped set.
        flann::SearchParams params(flann::FLANN_CHECKS_UNLIMITED, 0.0f, true);
        params.max_neighbors = -1;
        params.cores = 1;
        anchor.patch_index->radiusSearch(queries, found, distances, 0.2f, params);
    }
    search_timer.toc_and_disp();

    cross_timer.tic();
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    const std::size_t rows = anchor.patch_index->size();
    std::vector<std::size_t> best_row(found.size(), kNone);
    std::vector<float> best_distance(found.size(), 0.0f);
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Starts above the search radius of 0.2, so a hit inside the radius can win; the strict
        // comparison keeps the first of equal distances.
        float best = 1.0f;
        for (std::size_t k = 0; k < found[i].size() && k < distances[i].size(); ++k)
            if (distances[i][k] < best && found[i][k] < rows) {
                best = distances[i][k];
                best_row[i] = found[i][k];
            }
        best_distance[i] = best;
    }
    // The reverse half of the cross-check: a row remembers the nearest frame point that chose it.
    // If frame points 3 and 7 both chose row 12 at distances 0.15 and 0.08, the row keeps 7, and 3
    // is dropped below. Equal distances keep the lower frame index.
    std::vector<std::pair<std::size_t, float>> backward(rows, {kNone, 0.2f});
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (best_row[i] == kNone) continue;
        auto& rec = backward[best_row[i]];
        if (rec.second > best_distance[i]) rec = {i, best_distance[i]};
    }
    w::PointPairs P;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::size_t r = best_row[i];
        // kNone is tested first because it would index far outside backward.
        if (r == kNone || backward[r].first != i || r >= anchor.point_of_row.size()) continue;
        // Rows stand for descriptors, and several can lead to the same stored point, so one point
        // may occur in more than one pair.
        const std::int32_t point = anchor.point_of_row[r];
        if (point < 0 || std::size_t(point) >= anchor.points.size()) continue;
        P.emplace_back(anchor.points[std::size_t(point)].p3d, frame.p3ds[i]);
    }
    cross_timer.toc_and_disp();
    std::cout << " Cross match gives " << P.size() << " matches / " << queries.rows << ", "
              << anchor.point_of_row.size() << std::endl;
    // Published before the acceptance test: a rejected attempt leaves the candidate pairs here, an
    // accepted one replaces them with the refitted inliers.
    anchor_state::pair_p3dp3d().assign(P.begin(), P.end());
    matching_timer.toc_and_disp();

    const auto [T_r, n_in] = ransac_3D3D(P, d, anchor.shift);
    std::cout << " anchor FLANN RANSAC " << n_in << " inliers / " << P.size() << " matches " << std::endl;
    // Both limits are exclusive: 11 inliers among 36 pairs pass, 11 among 35 do not.
    if (n_in <= 10 || P.size() <= 35) return false;
    const Refit fit = accept_and_refit(P, d, T_r, anchor);
    std::cout << "anchor RMS : " << fit.rms << std::endl;
    std::cout << " anchor FINAL RANSAC candidate1 = " << fit.s1 << " / " << P.size() << ", RMS = " << fit.rms << " "
              << fit.rms_plain << std::endl;
    std::cout << " anchor FINAL RANSAC candidate2 = " << fit.s2 << std::endl;
    return true;
}

// Matches stored points and frame points as projected into the rig's second camera, then fits
// their 3-D positions. It needs a roughly correct shift, since partners must fall within the
// window. The second pass projects the anchor again with the shift the first one found; the
// frame's projections are the same in both.
bool correct_drift_loc(const MultiCameras& rig, const ResultLoc& result, Anchor3D& anchor, w::AnchorPixelPairs& pairs,
                       std::uint64_t window, double d) {
    static TicToc matching_timer("matching");
    if (rig.size() < 2) {
        FQ_LOG(fq::log::WARNING) << "correct_drift_loc: the rig has no second camera";
        return false;
    }
    const FramePoints frame = frame_points(result);
    bool any = false;
    for (int pass = 0; pass < 2; ++pass) {
        std::cout << " === correct drift localization === " << std::endl;
        const CameraPose camera = rig.camera(1).compose(result.pose);
        // Image bounds are not tested for the anchor: with a window of 20, a stored point
        // projected to x = -5 can still match a frame point at x = 8.
        const MatchList A = project_anchor(anchor, camera, false);
        MatchList B;
        for (std::size_t i = 0; i < frame.p3ds.size(); ++i) {
            Eigen::Vector2d v;
            if (project(camera, frame.p3ds[i], v)) B.add(v, frame.descriptors[i], frame.p3ds[i]);
        }
        matching_timer.tic();
        const auto matches = match_lists(A.pixels, A.descriptors, B.pixels, B.descriptors, window);
        matching_timer.toc_and_disp();
        w::PointPairs P;
        for (const auto& [i, j] : matches) {
            // The list is not cleared between passes, so it collects the pixel pairs of both,
            // including those of a pass that is then refused.
            pairs.emplace_back(w::PixelU16{low16(A.pixels[i].x()), low16(A.pixels[i].y())},
                               w::PixelU16{low16(B.pixels[j].x()), low16(B.pixels[j].y())});
            P.emplace_back(A.p3ds[i], B.p3ds[j]);
        }
        const auto [T_r, n_in] = ransac_3D3D(P, d, anchor.shift);
        std::cout << " anchor RANSAC INLIERS = " << n_in << std::endl;
        std::cout << " Localize anchor inliers " << n_in << " max " << window << " " << d << std::endl;
        // At least 26 inliers are needed. A refused pass keeps the current shift and moves on, so
        // one accepted pass is enough for a true result.
        if (n_in <= 25) continue;
        const Refit fit = accept_and_refit(P, d, T_r, anchor);
        anchor_state::corrected_p3d().clear();
        std::cout << " anchor FINAL RANSAC candidate1 = " << fit.s1 << " / " << P.size() << ", RMS = " << fit.rms
                  << " " << fit.rms_plain << std::endl;
        any = true;
    }
    return any;
}

bool correct_drift_with_reprojection(const ResultLoc& result, const Solution& map, Anchor3D& anchor,
                                     w::AnchorPixelPairs& pairs, std::uint64_t window, double) {
    if (result.ranges.size() != 2) return false;
    for (const w::Range& range : result.ranges) {
        // The camera number indexes the two slots below, hence the limit of 1 besides the rig's
        // own size. The range checks finish before the shared lists or the shift are touched.
        if (range.camera > 1 || range.camera >= map.cameras.size()) {
            FQ_LOG(fq::log::WARNING) << "correct_drift_with_reprojection: camera " << range.camera
                                     << " is not a stereo camera of the rig";
            return false;
        }
        if (range.first > range.end || range.end > result.p2ds.size() || range.end > result.descriptors.size()) {
            FQ_LOG(fq::log::WARNING) << "correct_drift_with_reprojection: a camera range leaves the frame's points";
            return false;
        }
    }
    anchor_state::corrected_p3d().clear();
    // One slot per camera index: a second range of the same camera replaces the first's matches.
    struct Slot {
        MatchList anchor;
        std::vector<std::pair<std::size_t, std::size_t>> matches;  // (anchor entry, frame point)
    };
    std::array<Slot, 2> slots;
    for (const w::Range& range : result.ranges) {
        Slot& slot = slots[range.camera];
        const CameraPose camera = map.cameras.camera(range.camera).compose(result.pose);
        // Here the bounds are tested, so stored points that project outside the image take no part
        // in the matching.
        slot.anchor = project_anchor(anchor, camera, true);
        slot.matches = match_frame_range(slot.anchor.pixels, slot.anchor.descriptors, result, range.first, range.end,
                                         window);
    }
    pairs.clear();
    AnchorObsList observations;
    for (const w::Range& range : result.ranges) {
        const Slot& slot = slots[range.camera];
        for (const auto& [i, j] : slot.matches)
            observations.push_back(AnchorObs{result.p2ds[j], slot.anchor.p3ds[i], std::int32_t(range.camera)});
    }
    // The refined shift stays in the anchor even when the test below fails; the descriptor search
    // that update then tries hands it to RANSAC.
    const auto [rms, n] = refine_anchor_shift(result.pose, anchor.shift, map.cameras, observations);
    std::cout << " RMS : " << rms << " using " << n << " observations " << std::endl;
    // With no usable observation the RMS is NaN, but n is 0 and fails first. Passing takes 21
    // observations and an RMS below 4 pixels.
    return n >= 21 && rms < 4.0;
}

// Adjusts the shift in place while the frame pose and the rig stay fixed, then measures the fit.
// Returns the RMS and the number of observations behind it.
std::pair<double, std::int32_t> refine_anchor_shift(const fq::Transform_<double>& frame_pose,
                                                    fq::Transform_<double>& shift, const MultiCameras& rig,
                                                    const AnchorObsList& observations) {
    // The functors keep pointers into this vector and into observations, so neither may change
    // before solve returns.
    const std::vector<CameraPose> cameras = rig.compose(frame_pose);
    const auto camera_of = [&](const AnchorObs& o) -> const CameraPose* {
        return o.camera >= 0 && std::size_t(o.camera) < cameras.size() ? &cameras[std::size_t(o.camera)] : nullptr;
    };
    anchor_shift::Solver solver(-1.0, 20, 0.9999, 1e-16);
    for (const AnchorObs& o : observations) {
        const CameraPose* camera = camera_of(o);
        if (!camera) continue;
        ComputeRT2D f;
        f.k = kAlignmentRobustK;
        f.camera = camera;
        f.point = &o.p3d;
        f.pixel = o.pixel.cast<double>();
        Eigen::Vector2d r;
        // An observation without a residual at the starting shift is kept out of the solver. The
        // loop after the solve tests again with the final shift, so n can differ from the number
        // of observations solved for.
        if (f(shift, r)) solver.add(f, &shift);
    }
    solver.solve(anchor_shift::Ldlt(), lma::default_callbacks_for_solver());
    double sum = 0.0;
    std::int32_t n = 0;
    for (const AnchorObs& o : observations) {
        const CameraPose* camera = camera_of(o);
        Eigen::Vector2d r;
        if (camera && residual(*camera, shift.R * o.p3d + shift.t, o.pixel, r)) {
            // Sums the squared length of the 2-D error, so the RMS is per observation and not per
            // coordinate: a single residual of (3, 4) gives 5.
            sum += r.squaredNorm();
            ++n;
        }
    }
    // When n is 0 this divides 0.0 by 0.0 and yields NaN, so a caller has to look at the count
    // before trusting the RMS.
    return {std::sqrt(sum / double(n)), n};
}

// Runs once per localised frame in one of two modes: an uninitialized anchor gathers points, an
// initialized one has its drift corrected. The call that finalizes the anchor can go straight on
// to correcting it.
void Anchor3D::update(const Solution& map, const LocalBase& local, const ResultLoc& result) {
    static TicToc retrieve_timer("AnchorRetrieve");
    static TicToc anchor_timer("Anchor");
    static std::mutex retrieve_mutex;  // the timer is shared by every anchor
    {
        std::lock_guard lock(retrieve_mutex);
        retrieve_timer.tic();
    }
    const char* message = " Is initialized ";
    if (!initialized) {
        const std::vector<std::uint64_t>& local_ids = local.local_map.i3ds;
        // The anchor is closed once none of its points is left in the local map and it holds at
        // least 26. Setting lost makes the first correction skip plain tracking and begin with the
        // descriptor search.
        if (count_retrieve(local_ids) == 0 && points.size() > 25) {
            lost = true;
            finalize(map);
        }
        // Read again because finalize has run in between; an anchor that is still not initialized
        // goes on gathering in this same call.
        if (!initialized) {
            message = " Not initialized ";
            gather(map, local_ids);
        }
    }
    std::cout << message << std::endl;
    {
        std::lock_guard lock(retrieve_mutex);
        retrieve_timer.toc_and_disp();
    }
    if (!initialized) return;

    // Held to the end of the function, because the correction steps read and write lists that
    // belong to all anchors.
    std::lock_guard lock(anchor_state::mutex());
    anchor_timer.tic();
    w::AnchorPixelPairs& pairs = anchor_state::pairs_obs();
    pairs.clear();
    std::cout << " this->lost: " << (lost ? 1 : 0) << std::endl;
    if (!lost) lost = !correct_drift_with_reprojection(result, map, *this, pairs, 10, 0.02);
    if (lost) {
        // The steps go from coarse to fine: no window for the descriptor search, then 20 pixels,
        // then 10. The && stops at the first failure, which leaves lost set, so the next update
        // starts again with the descriptor search.
        const bool found = correct_drift_flann_loc(map.cameras, result, *this, pairs, 100, 0.02) &&
                           correct_drift_loc(map.cameras, result, *this, pairs, 20, 0.02) &&
                           correct_drift_with_reprojection(result, map, *this, pairs, 10, 0.02);
        lost = !found;
    }
    std::cout << " anchor ";
    anchor_timer.toc_and_disp();
}
