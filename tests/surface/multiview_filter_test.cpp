#include "slam/surface/multiview.h"

#include "tests/support/rendered_keyframes.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace sr;
using namespace sr::mv;

// A 10 × 8 cell grid of 7-px cells on a pinhole camera, every pixel labelled with its grid cell.
MultiviewContext grid(int cols = 10, int rows = 8) {
    MultiviewContext cx;
    cx.reference.pose.R.setIdentity();
    cx.reference.pose.t.setZero();
    cx.reference.model = wq::test::pinhole(7 * cols, 7 * rows, 60);
    cx.neededViews = 1;
    cx.init(7 * cols, 7 * rows, true);
    return cx;
}

// Places cell k on the plane n·p = n·m, as a valid accepted cell.
void put(MultiviewContext& cx, std::uint32_t k, const Eigen::Vector3f& m, Eigen::Vector3f n) {
    n.normalize();
    TangentPlane& p = cx.planes.planes[k];
    p.point = rayPlaneDepth(cx.cellRays[k], m, n) * cx.cellRays[k];
    p.normal = n;
    p.radius = 0.001f;
    p.depthUncertainty = 0.01f;
    cx.cells[k].state = 2;
    cx.cells[k].viewCount = 2;
    cx.depthInterval[k] = Eigen::Vector2f(p.point.norm() - 0.01f, p.point.norm() + 0.01f);
}

const Eigen::Vector3f kWall(0, 0, 2), kFacing(0, 0, -1);

TEST(MultiviewFilter, FiveCoplanarNeighboursKeepAPlaneFourReplaceIt) {
    const std::uint32_t k = 3 * 10 + 4;
    const Eigen::Vector3f tilted = Eigen::Vector3f(0.3f, 0, -1).normalized();
    for (const int neighbours : {5, 4}) {
        MultiviewContext cx = grid();
        put(cx, k, Eigen::Vector3f(0, 0, 2.05f), tilted);
        cx.depthInterval[k] = Eigen::Vector2f(1.9f, 2.3f);
        const std::vector<std::uint32_t> n8 = cx.planes.neighbors8(k);
        for (int i = 0; i < neighbours; ++i) put(cx, n8[std::size_t(i)], kWall, kFacing);
        const TangentPlane before = cx.planes.planes[k];
        filterPass(cx, false);
        const TangentPlane& after = cx.planes.planes[k];
        if (neighbours == 5) {
            EXPECT_EQ(after.point, before.point);
            EXPECT_EQ(after.normal, before.normal);
        } else {
            // The mean-normal plane of the four, halfway to its ray depth (inside the interval).
            EXPECT_LT((after.normal - kFacing).norm(), 1e-5f);
            const float t = rayPlaneDepth(cx.cellRays[k], kWall, kFacing);
            EXPECT_NEAR(after.point.norm(), 0.5f * (before.point.norm() + t), 1e-4f);
            EXPECT_NEAR(after.depthUncertainty, 0.4f, 1e-5f);
        }
        EXPECT_TRUE(after.valid());
    }
}

TEST(MultiviewFilter, SixOrMoreNeighboursFitTheirPlaneAndDropTheOutlier) {
    MultiviewContext cx = grid();
    const std::uint32_t k = 3 * 10 + 4;
    put(cx, k, Eigen::Vector3f(0, 0, 2.1f), kFacing);
    const std::vector<std::uint32_t> n8 = cx.planes.neighbors8(k);
    const Eigen::Vector3f slanted = Eigen::Vector3f(0, 0.4f, -1).normalized();
    for (std::size_t i = 0; i < 8; ++i) put(cx, n8[i], kWall, slanted);
    cx.planes.planes[n8[7]].point *= 1.03f;  // off the plane, still coplanar by the 0.15-m test
    filterPass(cx, false);
    const TangentPlane& p = cx.planes.planes[k];
    EXPECT_GT(std::abs(p.normal.dot(slanted)), 0.999f);
    EXPECT_LE(p.normal.dot(p.point), 0.0f);
}

// The neighbours' points are weighted by the inverse width of their depth intervals: three
// neighbours lifted off the wall tilt the fitted normal, less so the wider their intervals.
TEST(MultiviewFilter, NeighbourPlanesWeighByTheirDepthIntervals) {
    const std::uint32_t k = 3 * 10 + 4;
    const std::uint32_t lifted[] = {k - 10 + 1, k + 1, k + 10 + 1};  // the column to the right
    auto fitted = [&](float liftedHalfWidth) {
        MultiviewContext cx = grid();
        put(cx, k, kWall, kFacing);
        for (const std::uint32_t z : cx.planes.neighbors8(k)) put(cx, z, kWall, kFacing);
        for (const std::uint32_t z : lifted) {
            cx.planes.planes[z].point *= 1.025f;
            const float d = cx.planes.planes[z].point.norm();
            cx.depthInterval[z] = Eigen::Vector2f(d - liftedHalfWidth, d + liftedHalfWidth);
        }
        filterPass(cx, false);
        return Eigen::Vector3f(cx.planes.planes[k].normal);
    };
    const auto angleDeg = [](const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
        return std::acos(std::min(1.0f, std::abs(a.dot(b)))) * 180.0f / 3.14159265f;
    };
    const float equal = angleDeg(fitted(0.01f), kFacing);
    const float wide = angleDeg(fitted(1.0f), kFacing);
    // Equal weights: the two lifted points left after the outlier is dropped pull the normal by
    // several degrees; at a hundredth of the weight they barely move it.
    EXPECT_GT(equal, 3.0f) << wide;
    EXPECT_LT(wide, 0.25f * equal) << equal;
}

TEST(MultiviewFilter, RemovalsOnlyInTheLastPass) {
    // Uncertainty above the limit and too few views: kept by every pass but the last, which
    // removes the plane into the rejected set. An isolated plane goes on every pass, not rejected.
    MultiviewContext cx = grid();
    cx.neededViews = 2;
    const std::uint32_t k = 3 * 10 + 4;
    for (const std::uint32_t z : cx.planes.neighbors8(k)) put(cx, z, kWall, kFacing);
    put(cx, k, kWall, kFacing);
    cx.planes.planes[k].depthUncertainty = 0.5f;
    cx.depthInterval[k] = Eigen::Vector2f(1.5f, 2.5f);  // the filter recomputes the uncertainty from it
    cx.cells[k].viewCount = 1;
    const std::uint32_t lonely = 7 * 10 + 9;
    put(cx, lonely, kWall, kFacing);

    filterPass(cx, false);
    EXPECT_TRUE(cx.planes.planes[k].valid());
    EXPECT_FALSE(cx.planes.planes[lonely].valid());
    EXPECT_FALSE(cx.rejected.count(lonely));
    filterPass(cx, true);
    EXPECT_FALSE(cx.planes.planes[k].valid());
    EXPECT_EQ(cx.cells[k].state, 0);
    EXPECT_TRUE(cx.rejected.count(k));
}

TEST(MultiviewFilter, SingleAndBorderHoleFilling) {
    MultiviewContext cx = grid();
    for (std::uint32_t k = 0; k < cx.planes.planes.size(); ++k) put(cx, k, kWall, kFacing);
    const std::uint32_t interior = 3 * 10 + 4, edge = 0 * 10 + 5;
    for (const std::uint32_t k : {interior, edge}) {
        cx.removePlane(k);
        cx.rejected.insert(k);
    }
    fillSinglePlanes(cx);
    EXPECT_TRUE(cx.planes.planes[interior].valid());
    EXPECT_NEAR(cx.planes.planes[interior].point.z(), 2.0f, 1e-4f);
    EXPECT_EQ(cx.cells[interior].state, 2);
    EXPECT_FALSE(cx.rejected.count(interior));
    fillBorderPlanes(cx);
    EXPECT_FALSE(cx.planes.planes[edge].valid());  // fewer than four, and fewer than eight, neighbours
    EXPECT_TRUE(cx.rejected.count(edge));

    // A 2 × 2 hole: no cell has four valid 4-neighbours, but each has five of eight.
    MultiviewContext border = grid();
    for (std::uint32_t k = 0; k < border.planes.planes.size(); ++k) put(border, k, kWall, kFacing);
    for (const std::uint32_t k : {34u, 35u, 44u, 45u}) {
        border.removePlane(k);
        border.rejected.insert(k);
    }
    fillSinglePlanes(border);
    EXPECT_EQ(border.rejected.size(), 4u);
    fillBorderPlanes(border);
    EXPECT_TRUE(border.rejected.empty());
    for (const std::uint32_t k : {34u, 35u, 44u, 45u}) {
        EXPECT_TRUE(border.planes.planes[k].valid());
        EXPECT_NEAR(border.planes.planes[k].point.z(), 2.0f, 1e-4f);
    }
    // 1.5 × the largest neighbour uncertainty, the cells filled before in the walk included.
    EXPECT_NEAR(border.planes.planes[34].depthUncertainty, 0.015f, 1e-6f);
    EXPECT_NEAR(border.planes.planes[35].depthUncertainty, 0.0225f, 1e-6f);
}

TEST(MultiviewFilter, PlanarHolesBySizeAndBorder) {
    // 80 cells: a 3-cell hole is 3.75 % (filled), a 4-cell one 5 % (not, with maxHolePercent 4).
    struct Case {
        std::vector<std::uint32_t> hole;
        bool lowBorder;  // the region bounded by fewer than three valid cells
        bool filled;
    };
    const Case cases[] = {
        {{33, 34, 35}, false, true},
        {{33, 34, 35, 36}, false, false},
        {{0}, true, false},
    };
    for (const Case& c : cases) {
        MultiviewContext cx = grid();
        for (std::uint32_t k = 0; k < cx.planes.planes.size(); ++k) put(cx, k, kWall, kFacing);
        for (const std::uint32_t k : c.hole) {
            cx.removePlane(k);
            cx.rejected.insert(k);
        }
        if (c.lowBorder) {
            // Cell 0's border is cells 1 and 10: cell 10 done without a plane leaves one.
            cx.planes.planes[10] = TangentPlane{};
            cx.cells[10].state = 2;
        }
        fillPlanarHoles(cx);
        EXPECT_TRUE(cx.rejected.empty());
        for (const std::uint32_t k : c.hole) {
            EXPECT_EQ(cx.planes.planes[k].valid(), c.filled) << k;
            if (c.filled) {
                EXPECT_NEAR(cx.planes.planes[k].point.z(), 2.0f, 1e-4f);
                EXPECT_NEAR(cx.planes.planes[k].depthUncertainty, 0.03f, 1e-6f);
                EXPECT_EQ(cx.cells[k].state, 0);  // the planar filler leaves the states
            }
        }
    }
}

TEST(MultiviewFilter, FilterPassesAlternateWithRefinement) {
    // Refinement passes set viewCount from their views; with none but the partner (which only
    // narrows) every refined cell counts one view, so neededViews 2 removes all in the last
    // filter and none before it.
    const auto scene = wq::test::renderKeyframes(140, 112, 90, 0.1, {Eigen::Vector3d::Zero()}, 0, 0);
    for (const int passes : {0, 2}) {
        MultiviewContext cx;
        cx.settings.filterPasses = passes;
        cx.reference = scene.cameras[0].compose(fq::Transform_<float>(Eigen::Matrix3f::Identity(), Eigen::Vector3f::Zero()));
        const Keyframe& kf = *scene.keyframes.at(0);
        cx.grey = kf.images[0];
        cx.gradient = kf.gradients[0];
        cx.views.push_back(ViewData{kf.images[1], kf.gradients[1],
                                    scene.cameras[1].compose(fq::Transform_<float>(Eigen::Matrix3f::Identity(),
                                                                                   Eigen::Vector3f::Zero())),
                                    &kf});
        cx.neededViews = 2;
        cx.init(140, 112, true);
        for (std::uint32_t k = 0; k < cx.planes.planes.size(); ++k) {
            const Eigen::Vector2i c = cx.planes.getRectCenterPixel(k);
            const float t = scene.truthDepth[std::size_t(c.y()) * 140 + c.x()];
            put(cx, k, t * cx.cellRays[k], scene.truthNormal[std::size_t(c.y()) * 140 + c.x()]);
            cx.cells[k].depth = t;
            cx.cells[k].viewCount = 0;
        }
        filterPass(cx, false);
        refinePass(cx);
        std::size_t valid = 0;
        for (const auto& p : cx.planes.planes) valid += p.valid();
        EXPECT_GT(valid, cx.planes.planes.size() / 2);
        for (std::uint32_t k = 0; k < cx.planes.planes.size(); ++k)
            if (cx.planes.planes[k].valid() && cx.centreInside(k)) {
                EXPECT_EQ(cx.cells[k].viewCount, 1u);
            }
        filterAndRefine(cx);
        for (const auto& p : cx.planes.planes) EXPECT_FALSE(p.valid());
    }
}

}  // namespace

namespace {

TEST(MultiviewFilter, DepthAndNormalPatternSearch) {
    // Back-wall cells of the rendered room seen by the partner and one more keyframe: one plane
    // 4 % too far with a normal 20° off, one without a normal (the nine-pair start).
    const auto scene = wq::test::renderKeyframes(140, 112, 90, 0.1, {Eigen::Vector3d(0.25, 0, 0), Eigen::Vector3d::Zero()}, 0, 0);
    MultiviewContext cx;
    const fq::Transform_<float> identity(Eigen::Matrix3f::Identity(), Eigen::Vector3f::Zero());
    cx.reference = scene.cameras[0].compose(identity);
    const Keyframe& kf = *scene.keyframes.at(scene.id);
    const Keyframe& other = *scene.keyframes.at(0);
    cx.grey = kf.images[0];
    cx.gradient = kf.gradients[0];
    cx.views.push_back(ViewData{kf.images[1], kf.gradients[1], scene.cameras[1].compose(identity), &kf});
    cx.views.push_back(ViewData{other.images[0], other.gradients[0],
                                scene.cameras[0].compose(fq::Transform_<float>(Eigen::Matrix3f::Identity(),
                                                                               Eigen::Vector3f(0.25f, 0, 0))),
                                &other});
    cx.settings.optimizeDepthAndNormals = true;
    cx.init(140, 112, true);
    const std::uint32_t tilted = 5 * 20 + 8, flat = 5 * 20 + 11;
    for (const std::uint32_t k : {tilted, flat}) {
        const Eigen::Vector2i c = cx.planes.getRectCenterPixel(k);
        ASSERT_EQ(scene.truthNormal[std::size_t(c.y()) * 140 + c.x()], kFacing);
        put(cx, k, Eigen::Vector3f(0, 0, 1.8f), kFacing);  // the rendered back wall
        cx.depthInterval[k] = Eigen::Vector2f(1.6f, 2.2f);
    }
    const float truth = cx.planes.planes[tilted].point.norm();
    cx.planes.planes[tilted].point *= 1.04f;
    cx.planes.planes[tilted].normal = Eigen::AngleAxisf(0.35f, Eigen::Vector3f::UnitY()) * kFacing;
    cx.planes.planes[flat].normal.setZero();
    testing::internal::CaptureStderr();
    optimiseDepthAndNormals(cx);
    const std::string text = testing::internal::GetCapturedStderr();
    // The search never ends above its start, nor farther from the true depth than its 4 % error.
    const std::size_t initial = text.find("\033[36minitial cost:"), final = text.find("\033[36mfinal cost:");
    ASSERT_NE(initial, std::string::npos);
    ASSERT_NE(final, std::string::npos);
    EXPECT_LE(std::stof(text.substr(final + 16)), std::stof(text.substr(initial + 18)));
    const TangentPlane& t = cx.planes.planes[tilted];
    EXPECT_LE(std::abs(t.point.norm() - truth), 0.0401f * truth);
    EXPECT_LE(t.normal.dot(t.point), 0.0f);
    const TangentPlane& f = cx.planes.planes[flat];
    EXPECT_TRUE(f.valid());
    EXPECT_NEAR(f.normal.norm(), 1.0f, 1e-5f);
    EXPECT_LE(f.normal.dot(f.point), 0.0f);
}

}  // namespace
