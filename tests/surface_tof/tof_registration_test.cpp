#include "slam/surface/tof_registration.h"

#include "tof_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace tof_test;

sr::SurfaceReconstructionConfig settings() {
    sr::SurfaceReconstructionConfig c{Config()};
    c.depthModel = wq::test::tofDefaultModel();
    return c;
}

// A record whose only use is its pose and its registration fields.
std::shared_ptr<sr::Keyframe> posed(const Eigen::Vector3d& t, double pitch = 0.0, std::int32_t id = -1) {
    auto k = std::make_shared<sr::Keyframe>();
    k->depthPose = w::PoseT(fq::Transform_<double>(rotation(pitch, Eigen::Vector3d::UnitX()), t), 0.0);
    k->id = id;
    return k;
}

TEST(KeyframeDecision, OverlapAndGapRules) {
    const sr::SurfaceReconstructionConfig c = settings();
    const double fov = c.depthFieldOfView;
    struct Row {
        double overlap, oneToOne, distance, angle;
        bool forced, condition;
    } rows[] = {
        {0.6, 0.6, 0.05, 0.0, false, false},       // (1) holds, but neither gap
        {0.45, 0.6, 0.05, 0.0, true, false},       // overlap below 0.5 forces
        {0.6, 0.6, 0.15, 0.0, false, true},        // (1) and (3)
        {0.8, 0.6, 0.15, 0.0, false, false},       // no overlap condition
        {0.8, 0.4, 0.0, 0.11 * fov, false, true},  // (2) and (4)
        {0.8, 0.29, 0.0, 0.0, true, false},        // one-to-one below 0.3 forces
        {0.8, 0.8, 0.31, 0.0, true, false},        // distance above 0.3 forces
        {0.8, 0.8, 0.0, 0.41 * fov, true, false},  // angle above 0.4·FOV forces
        {0.0, 0.0, 0.0, 0.0, true, false},         // an unregistered frame is always forced
    };
    for (const Row& r : rows) {
        sr::Keyframe k;
        k.overlapRatio = r.overlap;
        k.oneToOneRatio = r.oneToOne;
        const sr::KeyframeDecision d = sr::decideKeyframe(k, {r.distance, r.angle}, c);
        EXPECT_EQ(d.forced, r.forced) << r.overlap << " " << r.oneToOne << " " << r.distance << " " << r.angle;
        EXPECT_EQ(d.condition, r.condition) << r.overlap << " " << r.oneToOne << " " << r.distance << " " << r.angle;
    }
}

TEST(KeyframeDecision, GapsSkipARunningZero) {
    sr::SnapshotMap snapshots;
    snapshots[1] = sr::SafeKeyframe(*posed(Eigen::Vector3d::Zero()));
    snapshots[2] = sr::SafeKeyframe(*posed(Eigen::Vector3d(0.4, 0, 0), 0.2));
    snapshots[3] = sr::SafeKeyframe(*posed(Eigen::Vector3d(0.0, 0.7, 0), 0.1));
    auto frame = posed(Eigen::Vector3d::Zero());
    // Neighbour 1 coincides with the frame: its zeros count as unset and are replaced.
    frame->neighbors = {{1, 5}, {2, 5}, {3, 5}};
    const sr::KeyframeGaps g = sr::neighbourGaps(*frame, snapshots);
    EXPECT_NEAR(g.distance, 0.4, 1e-12);
    EXPECT_NEAR(g.angle, 0.1, 1e-12);
    frame->neighbors.clear();
    const sr::KeyframeGaps none = sr::neighbourGaps(*frame, snapshots);
    EXPECT_EQ(none.distance, 0.0);
    EXPECT_EQ(none.angle, 0.0);
}

TEST(KeyframeChoice, WalkFromTheNewestStopsAtAKeyframe) {
    const sr::SurfaceReconstructionConfig c = settings();
    sr::SnapshotMap snapshots;
    snapshots[0] = sr::SafeKeyframe(*posed(Eigen::Vector3d::Zero(), 0.0, 0));
    auto keyframe = posed(Eigen::Vector3d::Zero(), 0.0, 0);
    auto near = posed(Eigen::Vector3d(0.05, 0, 0));
    near->neighbors = {{0, 10}};
    near->registered = true;
    auto far = posed(Eigen::Vector3d(0.5, 0, 0));
    far->neighbors = {{0, 10}};
    far->registered = true;
    auto lonely = posed(Eigen::Vector3d(0.01, 0, 0));  // no neighbours: its gaps are the largest double
    double best = -1;

    // Oldest first: far frame, the keyframe, then the current frame close to it.
    sr::FrameBuffer buffer(15);
    buffer.push_back(far);
    buffer.push_back(keyframe);
    buffer.push_back(near);
    near->overlapRatio = 0.6;
    EXPECT_EQ(sr::chooseKeyframe(buffer, false, snapshots, c, best), -1);
    EXPECT_EQ(best, 0.6);

    buffer.push_back(far);
    EXPECT_EQ(sr::chooseKeyframe(buffer, false, snapshots, c, best), 0);
    buffer.push_back(near);
    EXPECT_EQ(sr::chooseKeyframe(buffer, false, snapshots, c, best), 1);  // near skipped, far chosen
    buffer.push_back(lonely);
    EXPECT_EQ(sr::chooseKeyframe(buffer, false, snapshots, c, best), 0);
    // No keyframe yet: the newest entry, whatever its gaps.
    buffer.push_back(near);
    EXPECT_EQ(sr::chooseKeyframe(buffer, true, snapshots, c, best), 0);
    // An empty buffer chooses nothing.
    EXPECT_EQ(sr::chooseKeyframe(sr::FrameBuffer(3), true, snapshots, c, best), -1);
    // A registered entry below the smallest candidate overlap is passed over.
    sr::SurfaceReconstructionConfig strict = c;
    strict.minCandidateOverlap = 0.7;
    sr::FrameBuffer one(3);
    far->overlapRatio = 0.5;
    one.push_back(far);
    EXPECT_EQ(sr::chooseKeyframe(one, false, snapshots, strict, best), -1);
}

// Two keyframes see the same wall from slightly different places; the current frame sees it too.
TEST(RegisterTangentPlane, RatiosAndNeighboursFromTheAssociations) {
    sr::SurfaceReconstructionConfig c = settings();
    const auto& model = *c.depthModel;
    const Eigen::Vector3d n = Eigen::Vector3d::UnitZ();
    sr::KeyframeMap keyframes;
    keyframes[0] = wallKeyframe(model, {}, n, 2.0, 0);
    keyframes[1] = wallKeyframe(model, fq::Transform_<double>(Eigen::Matrix3d::Identity(), {0.05, 0, 0}), n, 2.0, 1);
    // Keyframe 2 looks away: it takes no association and must not become a neighbour.
    keyframes[2] = wallKeyframe(model, fq::Transform_<double>(rotation(3.0, Eigen::Vector3d::UnitY()), {0, 0, 0}), -n,
                                2.0, 2);
    sr::SnapshotMap snapshots;
    for (const auto& [k, r] : keyframes) snapshots[k] = sr::SafeKeyframe(*r);
    sr::Keyframe current;
    current.planes = wallPlanes(model, fq::Transform_<double>(Eigen::Matrix3d::Identity(), {0.02, 0, 0}), n, 2.0);
    current.depthPose = w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), {0.02, 0, 0}), 0.0);
    const w::PoseT before = current.depthPose;
    std::map<std::int32_t, std::int32_t> selected{{0, 99}, {1, 99}, {2, 99}};
    sr::register_tangent_plane(keyframes, snapshots, selected, nullptr, current, c);

    EXPECT_EQ(current.depthPose, before);
    EXPECT_GT(current.overlapRatio, 0.9);
    EXPECT_LE(current.overlapRatio, 1.0);
    EXPECT_EQ(current.oneToOneRatio, double(std::max(selected[0], selected[1])) / current.planes.planeCount);
    EXPECT_EQ(current.consistencyRatio, 1.0);
    EXPECT_EQ(current.registrationCost, 0.0);
    EXPECT_EQ(selected[2], 0);
    EXPECT_EQ(current.neighbors.size(), 2u);
    EXPECT_EQ(current.neighbors.count(2), 0u);
    EXPECT_EQ(current.neighbors[0], selected[0]);

    // Nothing to register against: cost 0/0, ratios 0.
    sr::Keyframe alone;
    alone.planes = current.planes;
    std::map<std::int32_t, std::int32_t> noneSelected;
    sr::register_tangent_plane({}, {}, noneSelected, nullptr, alone, c);
    EXPECT_TRUE(std::isnan(alone.registrationCost));
    EXPECT_EQ(alone.overlapRatio, 0.0);
    EXPECT_TRUE(alone.neighbors.empty());
}

TEST(ReassessKeyframe, ShareOfConfirmedPlanes) {
    const auto model = wq::test::tofDefaultModel();
    const Eigen::Vector3d n = Eigen::Vector3d::UnitZ();
    const auto keyframe = wallKeyframe(*model, {}, n, 2.0, 0);
    // The same wall: every plane confirmed.
    const auto same = wallKeyframe(*model, {}, n, 2.0, -1);
    EXPECT_EQ(sr::reassess_keyframe(keyframe->planes, keyframe->depthPose, *same, model), 1.0);
    // The wall moved 20 cm closer: every plane contradicted.
    const auto moved = wallKeyframe(*model, {}, n, 1.8, -1);
    EXPECT_EQ(sr::reassess_keyframe(keyframe->planes, keyframe->depthPose, *moved, model), 0.0);
    // A frame looking the other way sees none of the keyframe's planes: NaN, never below a ratio.
    const auto away = wallKeyframe(*model, fq::Transform_<double>(rotation(3.0, Eigen::Vector3d::UnitY()), {}), -n, 2.0, -1);
    const double r = sr::reassess_keyframe(keyframe->planes, keyframe->depthPose, *away, model);
    EXPECT_TRUE(std::isnan(r));
    EXPECT_FALSE(r < 0.8);
}

TEST(UpdateKeyframe, DropsContradictedPlanesWithTheirPoints) {
    const auto model = wq::test::tofDefaultModel();
    const Eigen::Vector3d n = Eigen::Vector3d::UnitZ();
    auto target = wallKeyframe(*model, {}, n, 2.0, 0);
    // Other sees a wall 20 cm closer over the left half only.
    auto other = wallKeyframe(*model, {}, n, 1.8, 1);
    for (int y = 0; y < 172; ++y)
        for (int x = 112; x < 224; ++x) other->planes.planeIndex[std::size_t(y) * 224 + std::size_t(x)] = 0xFFFFFFFFu;
    const int before = target->planes.planeCount;
    const int points = target->planes.pointCount;
    sr::update_keyframe(*target, *other, model);
    int dropped = 0;
    for (std::size_t i = 0; i < target->planes.planes.size(); ++i) {
        const bool left = target->planes.getRectCenterPixel(std::uint32_t(i)).x() < 112;
        const auto& p = target->planes.planes[i];
        if (p.radius == 0.0f) {
            ++dropped;
            const Eigen::Vector2i c = target->planes.getRectCenterPixel(std::uint32_t(i));
            EXPECT_TRUE(target->planes.points[std::size_t(c.y()) * 224 + std::size_t(c.x())].isZero());
        }
        if (left) EXPECT_EQ(p.radius, 0.0f) << i;
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(target->planes.planeCount, before - dropped);
    EXPECT_EQ(target->planes.pointCount, points);
}

}  // namespace
