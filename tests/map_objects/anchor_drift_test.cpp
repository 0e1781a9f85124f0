/*
 * Checks the three corrections that move an anchor's shift onto a drifted map, and the update
 * method that runs them. DriftFixture moves a synthetic map and its frame by a known transform, so
 * the shift that comes out can be compared with it. ListFixture fills anchor and frame by hand,
 * which lets a test choose the number of pairs and inliers and probe both sides of an acceptance
 * limit. The 3-D pairs of a correction are published in shared lists, read here through
 * w::getpair3d3d, so a test reads them before the next correction runs.
 */
#include "slam/localisation/anchor_drift.h"

#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/geometry/projection.h"
#include "slam/lma/exceptions.h"
#include "slam/map/patches_index.h"
#include "slam/map/random_indices.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>

namespace {

using wq::test::MapBuilderOptions;

fq::Transform_<double> drift() {
    // At 4 m a turn of 1° alone moves a point by up to 7 cm, well beyond the 0.02 tolerance the
    // tests pass in, so an unchanged shift cannot pass for a good one.
    return fq::Transform_<double>(
        Eigen::AngleAxisd(M_PI / 180.0, Eigen::Vector3d(0.3, 1.0, 0.2).normalized()).toRotationMatrix(),
        Eigen::Vector3d(0.012, -0.01, 0.012));  // 1°, 2 cm
}

double angle_between(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    // The angle of the relative rotation, in radians and never negative, 0 for equal matrices.
    return Eigen::AngleAxisd(a.transpose() * b).angle();
}

// The frame's matches: every feature seen of a map point, as (3-D point, its 2-D index).
void attach_matches(ResultLoc& result, const std::vector<int>& feature_ids,
                    const std::vector<Eigen::Vector3d>& points) {
    for (std::size_t k = 0; k < feature_ids.size(); ++k) {
        // A negative id marks a feature with no map point. Skipping it leaves matched_p3ds and
        // i2ds parallel, with k, not the list position, naming the feature.
        if (feature_ids[k] < 0) continue;
        result.matched_p3ds.push_back(points[std::size_t(feature_ids[k])].cast<float>());
        result.i2ds.push_back(std::uint32_t(k));
    }
}

// Sixteen independent normal values set descriptors far apart, so a copy of one finds its own row
// as the nearest. The generator comes in by reference and moves on with each call.
w::DescriptorFACD random_descriptor(std::mt19937& rng) {
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::array<float, 16> v{};
    for (float& x : v) x = g(rng);
    return w::DescriptorFACD(v);
}

// An anchor finalised on the builder map, and the frame of keyframe 2 after the whole map drifted
// by T (every point and the frame moved by T).
struct DriftFixture {
    Solution map = wq::test::build_map(MapBuilderOptions{});
    Anchor3D anchor{ANCHOR_SPHERE, Eigen::Vector3d(0.5, 4.5, 0.0), 100.0, 0.0, 1};
    ResultLoc frame;
    std::vector<int> feature_ids;
    std::vector<Eigen::Vector3d> moved;

    explicit DriftFixture(const fq::Transform_<double>& T) {
        // Points without observations would bring no descriptors into the index. The anchor gets
        // the undrifted positions, so its shift has to go from identity to T.
        for (std::size_t i = 0; i < map.p3ds.size(); ++i)
            if (!map.i3d_to_i2d[i].empty()) anchor.add(map.p3ds[i], std::int32_t(i));
        anchor.finalize(map);
        std::vector<int> ids;
        for (std::size_t i = 0; i < map.p3ds.size(); ++i) {
            moved.push_back(T * map.p3ds[i]);
            ids.push_back(int(i));
        }
        // The frame moves with the points, so its cameras see them where they did before the
        // drift; only the anchor's stored positions disagree.
        const w::PoseT pose(T * wq::test::builder_pose(2, 0.25), 0.2);
        wq::test::BuilderFrame f = wq::test::builder_frame(map.cameras, moved, ids, pose);
        frame = std::move(f.result);
        feature_ids = std::move(f.feature_ids);
        attach_matches(frame, feature_ids, moved);
    }

    // RMS in pixels of the frame's features against the anchor's points placed by its shift.
    double reprojection_rms() const {
        double sum = 0.0;
        int n = 0;
        for (const w::Range& range : frame.ranges) {
            const CameraPose camera = map.cameras.camera(range.camera).compose(frame.pose);
            for (std::uint64_t k = range.first; k < range.end; ++k) {
                Eigen::Vector2d r;
                // An observation for which residual reports failure is left out of both sum and n.
                if (!residual(camera, anchor.shifted_p3d(map.p3ds[std::size_t(feature_ids[k])]), frame.p2ds[k], r))
                    continue;
                sum += r.squaredNorm();
                ++n;
            }
        }
        // With no usable observation this is 0/0, a NaN, which fails the EXPECT_LT of the callers
        // instead of looking like a perfect fit.
        return std::sqrt(sum / n);
    }
};

// Anchor points before camera 1 of the builder rig (identity body pose) with one random
// descriptor each, and the index over them.
struct ListFixture {
    MultiCameras rig = wq::test::make_builder_rig(2, false);
    Anchor3D anchor{ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 10.0, 0.0, 1};
    ResultLoc frame;

    explicit ListFixture(int n, std::uint32_t seed = 1) {
        std::mt19937 rng(seed);
        for (int i = 0; i < n; ++i) {
            // A grid of seven columns, 0.4 apart in x with rows 0.3 apart in z, whose y grows with
            // i so that the points do not lie in one plane: i = 10 gives (0, 4.5, -0.6).
            const Eigen::Vector3d p(-1.2 + 0.4 * (i % 7), 4.0 + 0.05 * i, -0.9 + 0.3 * (i / 7));
            const w::DescriptorFACD d = random_descriptor(rng);
            anchor.points.push_back(Anchor3dPoint{p, {d}});
            anchor.row_descriptors.push_back(d);
            // One descriptor per point makes row i belong to point i.
            anchor.point_of_row.push_back(i);
            anchor.p3d_ids.insert(std::uint64_t(i));
        }
        anchor.initialized = true;
        // The rows have to be complete by now, as the index is built over them. With initialized
        // set by hand, finalize and its map are not needed.
        anchor.build_index();
        frame.pose = w::PoseT(fq::Transform_<double>(), 0.0);
    }

    // The frame's 3-D points: T·p for the inliers, the same point pushed along the ray of camera 1
    // (same pixel, 0.5 m deeper) for the others.
    void frame_points(const fq::Transform_<double>& T, const std::vector<bool>& inlier) {
        const Eigen::Vector3d centre = rig.camera(1).compose(frame.pose).t;
        // Cleared so that a second call replaces these lists instead of extending them.
        frame.matched_p3ds.clear();
        frame.i2ds.clear();
        frame.descriptors.clear();
        for (std::size_t i = 0; i < inlier.size(); ++i) {
            Eigen::Vector3d q = T * anchor.points[i].p3d;
            // With d the distance to the camera, the factor 1 + 0.5/d adds exactly 0.5: 4 becomes
            // 4 * 1.125 = 4.5. That is 25 times the 0.02 tolerance, so the pair counts as an
            // outlier.
            if (!inlier[i]) q = centre + (q - centre) * (1.0 + 0.5 / (q - centre).norm());
            frame.matched_p3ds.push_back(q.cast<float>());
            frame.i2ds.push_back(std::uint32_t(i));
            // Outliers keep the right descriptor, so they still form a pair and only the geometry
            // can reject them.
            frame.descriptors.push_back(anchor.points[i].descriptors[0]);
        }
    }
};

// n flags with `inliers` set, the first RANSAC sample of a list of n pairs among them.
std::vector<bool> inlier_layout(std::size_t n, std::size_t inliers) {
    std::vector<bool> out(n, false);
    // The bounds are inclusive, hence n - 1. With the first sample made of inliers, the fit meets
    // the true motion at once and the outcome hangs on the inlier count, not on luck. The sample
    // is set whatever the request, so inliers should be at least 3.
    RandomIndices sampler(0, n - 1);
    std::size_t set = 0;
    for (std::uint64_t i : sampler.get<3>()) out[i] = true, ++set;
    // Tops up from the front: 11 inliers of 36 are the 3 sampled ones and the 8 lowest others.
    for (std::size_t i = 0; i < n && set < inliers; ++i)
        if (!out[i]) out[i] = true, ++set;
    return out;
}

}  // namespace

TEST(AnchorDrift, DescriptorAndImageMatchingRecoverTheDrift) {
    const fq::Transform_<double> T = drift();
    DriftFixture f(T);
    w::AnchorPixelPairs pairs;
    ASSERT_TRUE(correct_drift_flann_loc(f.map.cameras, f.frame, f.anchor, pairs, 100, 0.02));
    EXPECT_FALSE(w::getpair3d3d().empty());
    // Gets the same anchor, already carrying the shift that the descriptor matching found.
    ASSERT_TRUE(correct_drift_loc(f.map.cameras, f.frame, f.anchor, pairs, 20, 0.02));
    EXPECT_LT((f.anchor.shift.t - T.t).norm(), 0.002);
    EXPECT_LT(angle_between(f.anchor.shift.R, T.R), 0.1 * M_PI / 180.0);
    EXPECT_TRUE(w::getcorrectedp3ds().empty());
    EXPECT_FALSE(pairs.empty());
    // What stays published after acceptance are the inliers, anchor point first and frame point
    // second, within the tolerance under the new shift.
    for (const auto& [p3d_a, p3d_b] : w::getpair3d3d()) EXPECT_LT((f.anchor.shifted_p3d(p3d_a) - p3d_b).norm(), 0.02);

    ASSERT_TRUE(correct_drift_with_reprojection(f.frame, f.map, f.anchor, pairs, 10));
    // The reprojection step empties the pixel pairs that the image matching filled.
    EXPECT_TRUE(pairs.empty());
    EXPECT_LT(f.reprojection_rms(), 0.5);
}

TEST(AnchorDrift, UpdateOfALostAnchorFindsItAgain) {
    const fq::Transform_<double> T = drift();
    DriftFixture f(T);
    // Setting lost makes update run the full search. The empty LocalBase offers no ids, so the
    // anchor is found from the frame alone.
    f.anchor.lost = true;
    f.anchor.update(f.map, LocalBase(), f.frame);
    EXPECT_FALSE(f.anchor.lost);
    EXPECT_LT((f.anchor.shift.t - T.t).norm(), 0.002);
    EXPECT_LT(f.reprojection_rms(), 0.5);
    // A found anchor follows by reprojection alone; a frame it cannot see loses it.
    f.anchor.update(f.map, LocalBase(), f.frame);
    EXPECT_FALSE(f.anchor.lost);
    f.anchor.update(f.map, LocalBase(), ResultLoc());
    EXPECT_TRUE(f.anchor.lost);
}

TEST(AnchorDrift, FlannAcceptanceBoundaries) {
    const fq::Transform_<double> T(Eigen::AngleAxisd(0.01, Eigen::Vector3d::UnitY()).toRotationMatrix(),
                                   Eigen::Vector3d(0.01, 0.0, 0.005));
    // A fit is taken with 36 pairs and 11 inliers; one fewer of either is refused.
    const struct {
        std::size_t pairs, inliers;
        bool accepted;
    } rows[] = {{36, 11, true}, {35, 11, false}, {36, 10, false}, {60, 40, true}};
    for (const auto& row : rows) {
        ListFixture f(int(row.pairs));
        f.frame_points(T, inlier_layout(row.pairs, row.inliers));
        w::AnchorPixelPairs pairs;
        EXPECT_EQ(correct_drift_flann_loc(f.rig, f.frame, f.anchor, pairs, 100, 0.02), row.accepted) << row.pairs;
        if (row.accepted) {
            EXPECT_LT((f.anchor.shift.t - T.t).norm(), 1e-6);
            // Acceptance narrows the published list from all candidate pairs to the inliers.
            EXPECT_EQ(w::getpair3d3d().size(), row.inliers);
        } else {
            EXPECT_TRUE(f.anchor.shift.t.isZero());
            EXPECT_EQ(w::getpair3d3d().size(), row.pairs);  // the candidate pairs stay published
        }
    }
}

TEST(AnchorDrift, FlannCrossCheckDropsTheFartherQuery) {
    ListFixture f(40);
    f.frame_points(fq::Transform_<double>(), std::vector<bool>(40, true));
    // A second query resembling row 0 less than query 0 does: no pair for it.
    w::DescriptorFACD near = f.anchor.points[0].descriptors[0];
    // Close to row 0, but query 0 is an exact copy at distance 0 and so keeps the row.
    near.values[0] += 0.05f;
    // norm is stored beside the values, and editing values alone leaves it as it was; descriptor
    // takes the edited values in again.
    near.descriptor(Eigen::Map<const Eigen::Matrix<float, 1, 16>>(near.values.data()));
    f.frame.matched_p3ds.push_back(Eigen::Vector3f(9, 9, 9));
    // Read before the push below, so that it names the slot the new descriptor is about to take,
    // 40.
    f.frame.i2ds.push_back(std::uint32_t(f.frame.descriptors.size()));
    f.frame.descriptors.push_back(near);
    w::AnchorPixelPairs pairs;
    EXPECT_TRUE(correct_drift_flann_loc(f.rig, f.frame, f.anchor, pairs, 100, 0.02));
    // Had the extra query taken row 0, its point (9, 9, 9) would fit no common motion and only 39
    // pairs would remain.
    EXPECT_EQ(w::getpair3d3d().size(), 40u);
}

TEST(AnchorDrift, WithoutIndexOrPointsNothingChanges) {
    ListFixture f(40);
    f.frame_points(fq::Transform_<double>(), std::vector<bool>(40, true));
    // A nonzero start tells a shift left alone from one reset to the default.
    const fq::Transform_<double> start(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.1, 0, 0));
    w::AnchorPixelPairs pairs{{{1, 2}, {3, 4}}};

    Anchor3D no_index = f.anchor;
    // Drops the pointer of this copy only; f.anchor keeps its index for the cases below.
    no_index.patch_index.reset();
    no_index.shift = start;
    EXPECT_FALSE(correct_drift_flann_loc(f.rig, f.frame, no_index, pairs, 100, 0.02));
    Anchor3D empty_index = f.anchor;
    empty_index.row_descriptors.clear();
    // Built over no rows, the index exists but is empty, a different case from the missing one
    // above.
    empty_index.build_index();
    EXPECT_FALSE(correct_drift_flann_loc(f.rig, f.frame, empty_index, pairs, 100, 0.02));

    // Keeps its descriptors, so only the lack of 3-D points can stop the corrections.
    ResultLoc no_points = f.frame;
    no_points.matched_p3ds.clear();
    no_points.i2ds.clear();
    Anchor3D anchor = f.anchor;
    anchor.shift = start;
    EXPECT_FALSE(correct_drift_flann_loc(f.rig, no_points, anchor, pairs, 100, 0.02));
    EXPECT_FALSE(correct_drift_loc(f.rig, no_points, anchor, pairs, 20, 0.02));
    EXPECT_EQ(anchor.shift.t, start.t);
    EXPECT_EQ(no_index.shift.t, start.t);
}

TEST(AnchorDrift, ImageMatchingAcceptanceBoundary) {
    const fq::Transform_<double> T(Eigen::AngleAxisd(0.005, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
                                   Eigen::Vector3d(0.01, 0.0, -0.01));
    // Image matching takes 26 inliers of these 40 and refuses 25, a far higher bar than the 11 of
    // 36 that satisfy the descriptor matching.
    for (const std::size_t inliers : {26u, 25u}) {
        ListFixture f(40);
        f.frame_points(T, inlier_layout(40, inliers));
        w::AnchorPixelPairs pairs;
        const bool accepted = correct_drift_loc(f.rig, f.frame, f.anchor, pairs, 20, 0.02);
        EXPECT_EQ(accepted, inliers == 26);
        // 40 pairs from each of two passes, present after a refusal too: the caller gets them
        // whether or not the shift moved.
        EXPECT_EQ(pairs.size(), 80u) << "both passes append their pixel pairs";
        if (accepted) {
            EXPECT_LT((f.anchor.shift.t - T.t).norm(), 1e-6);
        } else {
            EXPECT_TRUE(f.anchor.shift.t.isZero());
        }
    }
}

TEST(AnchorDrift, ReprojectionAcceptanceBoundaries) {
    const MultiCameras rig = wq::test::make_builder_rig(2, false);
    Solution map;
    map.cameras = rig;
    // 21 observations are enough and 20 are not, even at zero error. With 30 observations, an
    // error of 1.5 px passes and 8 px is refused.
    const struct {
        int observations;
        double error_px;
        bool accepted;
    } rows[] = {{21, 0.0, true}, {20, 0.0, false}, {30, 1.5, true}, {30, 8.0, false}};
    for (const auto& row : rows) {
        ListFixture f(row.observations, 5);
        // Camera 0 sees the points moved by the error in random directions; camera 1's range is
        // empty.
        const CameraPose camera = rig.camera(0).compose(f.frame.pose);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> angle(0, 2 * M_PI);
        w::Range range0(0, 0, 0, 0);
        for (const Anchor3dPoint& p : f.anchor.points) {
            Eigen::Vector2d u;
            ASSERT_TRUE(project(camera, p.p3d, u));
            const double a = angle(rng);
            // Same length but random direction: no single shift can absorb such errors, so the
            // residual stays close to error_px.
            f.frame.p2ds.push_back((u + row.error_px * Eigen::Vector2d(std::cos(a), std::sin(a))).cast<float>());
            f.frame.descriptors.push_back(p.descriptors[0]);
        }
        // The range can be closed only now that the features are in. Camera 1 still needs its
        // entry, because a frame with one range is refused, as the next test shows.
        range0.end = f.frame.p2ds.size();
        f.frame.ranges = {range0, w::Range(0, 1, range0.end, range0.end)};
        // A leftover pair, to show that the list is emptied on refusal as well as on success.
        w::AnchorPixelPairs pairs{{{1, 2}, {3, 4}}};
        EXPECT_EQ(correct_drift_with_reprojection(f.frame, map, f.anchor, pairs, 10), row.accepted)
            << row.observations << " " << row.error_px;
        EXPECT_TRUE(pairs.empty());
        // Covers the refused 8 px row too: unlike the 3-D fits, this step does not put the old
        // shift back.
        if (row.error_px > 0) {
            EXPECT_FALSE(f.anchor.shift.t.isZero()) << "the refined shift is kept";
        }
    }
}

TEST(AnchorDrift, RangesAndRigsOutsideTheStereoModel) {
    ListFixture f(30);
    Solution map;
    map.cameras = wq::test::make_builder_rig(4, false);
    f.frame.p2ds.assign(4, Eigen::Vector2f(100, 100));
    f.frame.descriptors.assign(4, f.anchor.points[0].descriptors[0]);
    w::AnchorPixelPairs pairs{{{1, 2}, {3, 4}}};
    // In turn: a single range, three ranges, a second range of camera 2 instead of 1, and an end
    // of 9 with only four features.
    const struct {
        std::vector<w::Range> ranges;
    } bad[] = {{{w::Range(0, 0, 0, 4)}},
               {{w::Range(0, 0, 0, 1), w::Range(0, 1, 1, 2), w::Range(0, 2, 2, 4)}},
               {{w::Range(0, 0, 0, 2), w::Range(0, 2, 2, 4)}},
               {{w::Range(0, 0, 0, 2), w::Range(0, 1, 2, 9)}}};
    for (const auto& c : bad) {
        f.frame.ranges = c.ranges;
        EXPECT_FALSE(correct_drift_with_reprojection(f.frame, map, f.anchor, pairs, 10));
        // The pairs survive this kind of refusal, whereas one for too few observations empties
        // them.
        EXPECT_EQ(pairs.size(), 1u);
        EXPECT_TRUE(f.anchor.shift.t.isZero());
    }
    // One camera: no second camera for the image matching.
    Solution mono;
    mono.cameras.cameras.push_back(map.cameras.cameras[0]);
    f.frame_points(fq::Transform_<double>(), std::vector<bool>(30, true));
    EXPECT_FALSE(correct_drift_loc(mono.cameras, f.frame, f.anchor, pairs, 20, 0.02));
    mono.cameras.cameras.clear();
    // These ranges have the accepted form, so the empty rig is what stops the call.
    f.frame.ranges = {w::Range(0, 0, 0, 2), w::Range(0, 1, 2, 4)};
    EXPECT_FALSE(correct_drift_with_reprojection(f.frame, mono, f.anchor, pairs, 10));
    EXPECT_TRUE(f.anchor.shift.t.isZero());

    // The refinement on a four-camera rig uses every camera's observations.
    AnchorObsList observations;
    for (std::int32_t c = 0; c < 4; ++c) {
        const CameraPose camera = map.cameras.camera(std::size_t(c)).compose(f.frame.pose);
        // The point is set 3 in front of its own camera and then carried into the world, so each
        // camera sees its own point and the pixel is exact at the identity shift.
        const Eigen::Vector3d p = camera * Eigen::Vector3d(0.1 * c, 0.05, 3.0);
        Eigen::Vector2d u;
        ASSERT_TRUE(project(camera, p, u));
        observations.push_back(AnchorObs{u.cast<float>(), p, c});
    }
    // Camera 7 does not exist in a rig of four; the observation is passed over and n stays 4.
    observations.push_back(AnchorObs{Eigen::Vector2f(1, 1), Eigen::Vector3d(0, 3, 0), 7});
    fq::Transform_<double> shift;
    const auto [rms, n] = refine_anchor_shift(f.frame.pose, shift, map.cameras, observations);
    EXPECT_EQ(n, 4);
    EXPECT_LT(rms, 1e-3);
}

TEST(AnchorDrift, SolverNanErrorLeavesTheAnchorMutexFree) {
    // Frame points that are not numbers reach the 3-D fits of a lost anchor: the solver's error
    // propagates out of update, and the published lists can still be read.
    ListFixture f(40);
    f.frame_points(fq::Transform_<double>(), std::vector<bool>(40, true));
    for (Eigen::Vector3f& q : f.frame.matched_p3ds) q = Eigen::Vector3f::Constant(std::nanf(""));
    Solution map;
    map.cameras = f.rig;
    f.anchor.lost = true;
    EXPECT_THROW(f.anchor.update(map, LocalBase(), f.frame), lma::NAN_ERROR);
    // try_to_lock turns a mutex left held into a failed check, where a plain lock could hang the
    // test.
    std::unique_lock lock(anchor_state::mutex(), std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
    // Released first, so that the getter below cannot block on it.
    lock.unlock();
    // The 40 candidates were published before the fit threw, and they stay.
    EXPECT_EQ(w::getpair3d3d().size(), 40u);
    EXPECT_TRUE(f.anchor.lost);
}
