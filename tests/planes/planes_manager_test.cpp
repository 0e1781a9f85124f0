// The plane manager: stable keys of the identifier mappings, the stereo update's identifier rules,
// the ToF path on rendered frames (grid, classification, cloud, ray tracing against the camera
// model), refused frames, world meshes, resets and move assignment.
#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/planes/planes_manager.h"
#include "tests/planes/tof_planes_fixtures.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace tof_planes_test;
using wq::test::SlamConsoleCapture;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::shared_ptr<w::Frame> float_frame(int rows, int cols, float depth) {
    auto frame = std::make_shared<w::Frame>();
    // The buffer dies when the function returns, so the image has to own a copy of it. Type 5 goes
    // with float pixels here; the byte image of the refused frames is created with type 0.
    std::vector<float> d(std::size_t(rows) * std::size_t(cols), depth);
    frame->image.create_by_copy(rows, cols, 5, d.data());
    return frame;
}

// 80 scattered points on a 0.8 m floor patch at height h; identifiers from first.
void floor_patch(double h, double x0, std::uint64_t first, w::Points3f& points, std::vector<std::uint64_t>& ids) {
    // A small generator whose state starts from the first identifier, so patches with different
    // identifiers get different points, and the same call repeats exactly. The unsigned product
    // wraps at 32 bits by design of the language, and the upper 24 bits divided by 2^24 give a
    // value in [0, 1).
    std::uint32_t state = std::uint32_t(first) * 747796405u + 1u;
    auto unit = [&state] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    // Appends without clearing, so a caller can stack patches in one batch; points[i] and ids[i]
    // must stay a pair.
    for (int i = 0; i < 80; ++i) {
        points.emplace_back(float(x0 + 0.8 * unit()), float(h), float(0.8 * unit()));
        ids.push_back(first++);
    }
}

TEST(PlanesManager, IdMappingGivesKeysInFirstSeenOrder) {
    PlanesManager::IdMapping ids;
    EXPECT_EQ(ids.add(7), 0u);
    EXPECT_EQ(ids.add(-3), 1u);
    EXPECT_EQ(ids.add(7), 0u);
    EXPECT_EQ(ids.add(12), 2u);
    EXPECT_EQ(ids.key_to_surface.at(1), -3);
    EXPECT_EQ(ids.surface_to_key.at(12), 2u);
    PlanesManager::IdMapping other;
    other.add(99);
    other = std::move(ids);
    EXPECT_EQ(other.surface_to_key.size(), 3u);
    // The moved mapping brought 7, -3 and 12 under keys 0 to 2. Had the old entry for 99 survived,
    // add would have returned its former key 0.
    EXPECT_EQ(other.add(99), 3u);  // the target's own entries went first
    // The standard library only promises that a moved-from container is valid, not that it is
    // empty, so emptiness is a rule IdMapping has to keep itself.
    EXPECT_TRUE(ids.key_to_surface.empty());
}

TEST(PlanesManager, StereoUpdateTakesOnlyUnseenIdentifiers) {
    PlanesManager manager;
    w::Points3f points;
    std::vector<std::uint64_t> ids;
    EXPECT_FALSE(manager.update(points, ids));  // no identifier

    floor_patch(1.0, 0.0, 100, points, ids);
    ASSERT_TRUE(manager.update(points, ids));
    EXPECT_FALSE(manager.update(points, ids));  // nothing new
    ASSERT_EQ(manager.stereo_planes.size(), 1u);
    const int first_surface = manager.stereo_planes.at(0).id;
    EXPECT_EQ(manager.last_ids, ids);

    // A batch that repeats the old points and adds a neighbouring patch: the surface grows under
    // key 0, and last_ids becomes this batch alone.
    w::Points3f more = points;
    std::vector<std::uint64_t> more_ids = ids;
    floor_patch(1.0, 0.7, 200, more, more_ids);
    ASSERT_TRUE(manager.update(more, more_ids));
    ASSERT_EQ(manager.stereo_planes.count(0), 1u);
    EXPECT_EQ(manager.stereo_planes.at(0).id, first_surface);
    EXPECT_EQ(manager.last_ids, more_ids);

    // The reset forgets the planes but not the identifiers seen last.
    manager.reset_stereo();
    EXPECT_TRUE(manager.stereo_planes.empty());
    // All identifiers of this batch are still in last_ids, so the update finds nothing new and
    // stays without planes. After a reset, surfaces come back only with identifiers not seen
    // before.
    EXPECT_FALSE(manager.update(more, more_ids));
    EXPECT_TRUE(manager.stereo_planes.empty());
}

TEST(PlanesManager, StereoUpdateRefusesFewerPointsThanIdentifiers) {
    PlanesManager manager;
    w::Points3f points;
    std::vector<std::uint64_t> ids;
    floor_patch(1.0, 0.0, 0, points, ids);
    // 79 points remain for 80 identifiers. The refusal must come before last_ids is written: if
    // the identifiers were recorded, a second call with all the points would be taken for nothing
    // new and never reach the detector.
    points.pop_back();
    SlamConsoleCapture log(fq::log::ERROR);
    EXPECT_FALSE(manager.update(points, ids));
    EXPECT_NE(log.text().find("Fewer stereo points than identifiers: 79 < 80"), std::string::npos);
    EXPECT_TRUE(manager.last_ids.empty());
    EXPECT_TRUE(manager.stereo_planes.empty());
}

TEST(PlanesManager, RefusedFramesLeaveTheToFSideUntouched) {
    PlanesManager manager;
    TofRenderer floor(single(TofPrimitive::plane(Eigen::Vector3d::UnitZ(), 0.0)), default_tof_model(), TofNoise::none());
    const auto T = look_at({0, 0, 1.5}, {2, 0, 0});
    manager.detect_tof(as_frame(floor.render(T)), detection_pose(T));
    ASSERT_FALSE(manager.tof_points.empty());
    const std::size_t points = manager.tof_points.size(), cloud = manager.tof_cloud.size();
    const std::size_t planes = manager.tof_planes.size();

    auto no_pixels = std::make_shared<w::Frame>();
    no_pixels->image = fqMat(10, 10, 5, nullptr);
    auto bytes = std::make_shared<w::Frame>();
    std::vector<std::uint8_t> grey(100, 50);
    bytes->image.create_by_copy(10, 10, 0, grey.data());
    struct Case {
        const char* name;
        std::shared_ptr<w::Frame> frame;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"no frame", nullptr, " ToF pointer undefined"},
        {"1001 wide, 10 high", float_frame(10, 1001, 1.0f), " Bad Tof image size 10 1001"},
        {"no rows", float_frame(0, 10, 1.0f), " Bad Tof image size 0 10"},
        {"no pixels", no_pixels, " ToF Image pointer undefined"},
        {"byte image", bytes, " Bad Tof image type 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each case and before the call, so that the text searched holds the
        // output of this frame only.
        SlamConsoleCapture log(fq::log::ERROR);
        manager.detect_tof(c.frame, detection_pose(T));
        EXPECT_NE(log.text().find(c.line), std::string::npos);
        EXPECT_EQ(manager.tof_points.size(), points);
        EXPECT_EQ(manager.tof_cloud.size(), cloud);
        EXPECT_EQ(manager.tof_planes.size(), planes);
    }
}

TEST(PlanesManager, DepthsOutsideTheRangeGiveNoPointsButStayInTheCloud) {
    struct Case {
        float depth;
        std::size_t cloud;
    };
    // Zero and NaN are no measurement and appear nowhere. 0.15 and 5.5 are real depths outside the
    // detection range: all 224 × 172 = 38528 pixels go into the cloud, while tof_depth holds NaN
    // for them and so gives no candidates.
    for (const Case& c : {Case{0.0f, 0}, Case{kNaN, 0}, Case{0.15f, 224 * 172}, Case{5.5f, 224 * 172}}) {
        SCOPED_TRACE(c.depth);
        PlanesManager manager;
        manager.detect_tof(float_frame(172, 224, c.depth), w::PoseT());
        EXPECT_TRUE(manager.tof_points.empty());
        EXPECT_EQ(manager.tof_cloud.size(), c.cloud);
        ASSERT_EQ(manager.tof_depth.rows, 172);
        const float* d = reinterpret_cast<const float*>(manager.tof_depth.data.get());
        EXPECT_TRUE(std::isnan(d[0]) && std::isnan(d[224 * 172 - 1]));
    }
}

TEST(PlanesManager, SurfacesAreClassifiedByTheirNormal) {
    // A flat floor seen obliquely gives horizontal candidates only, never more than the 54 × 41
    // interior cells of the 56 × 43 grid (border cells have no normal). A wall only gives vertical
    // candidates, a 45° ramp neither.
    struct Case {
        const char* name;
        TofPrimitive primitive;
        Eigen::Vector3d target;
        std::size_t horizontal, vertical;  // SIZE_MAX: some, not counted
    };
    constexpr std::size_t kSome = std::numeric_limits<std::size_t>::max();
    const std::vector<Case> cases = {
        {"floor", TofPrimitive::plane(Eigen::Vector3d::UnitZ(), 0.0), {1, 0, 0}, kSome, 0},
        {"wall", TofPrimitive::plane(-Eigen::Vector3d::UnitX(), -2.5), {2.5, 0, 1.5}, 0, kSome},
        {"ramp", TofPrimitive::plane(Eigen::Vector3d(-1, 0, 1).normalized(), 0.0), {2, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TofRenderer renderer(single(c.primitive), default_tof_model(), TofNoise::none());
        // The rendered scene has z up, whereas the detector takes y as up. The pose passed to
        // detect_tof has to make that change, which is why a floor with a UnitZ normal is counted
        // below by its y component.
        const auto T = look_at({-0.5, 0, 1.5}, c.target);
        PlanesManager manager;
        manager.detect_tof(as_frame(renderer.render(T)), detection_pose(T));
        std::size_t horizontal = 0, vertical = 0;
        // The first test accepts normals within about 8° of the vertical axis (cos 8.1° = 0.99),
        // the second those within about 6° of the horizontal plane. They cannot both hold, so the
        // sum below equals the number of points only if every candidate is in exactly one class.
        // The ramp's normal has |y| = 0.707 and falls in neither.
        for (const Eigen::Vector3d& n : manager.tof_normals) {
            if (std::abs(std::abs(n.y()) - 1.0) < 0.01) ++horizontal;
            if (std::abs(n.y()) < 0.1) ++vertical;
        }
        EXPECT_EQ(horizontal + vertical, manager.tof_points.size());
        EXPECT_LE(manager.tof_points.size(), 54u * 41u);
        if (c.horizontal == kSome) {
            EXPECT_GT(horizontal, 100u);
        } else {
            EXPECT_EQ(horizontal, c.horizontal);
        }
        if (c.vertical == kSome) {
            EXPECT_GT(vertical, 100u);
        } else {
            EXPECT_EQ(vertical, c.vertical);
        }
    }
}

TEST(PlanesManager, CloudFollowsTheCameraModelAndTheExtrinsic) {
    // Without calibration the principal point maps to (0, 0, depth).
    PlanesManager fresh;
    fresh.detect_tof(float_frame(172, 224, 2.0f), w::PoseT());
    ASSERT_EQ(fresh.tof_cloud.size(), 224u * 172u);
    // The cloud is stored row by row, so this index is row 86, column 112, the centre of the 224 ×
    // 172 image.
    EXPECT_LT((fresh.tof_cloud[86 * 224 + 112] - Eigen::Vector3d(0, 0, 2)).norm(), 1e-6);

    // A distorted model with an extrinsic and a body pose, against the model's own ray and the
    // composition written out here.
    auto calibration = std::make_shared<CalibrationXModel>(1);
    const float K[13] = {160, 120, 150, 152, 81, 58, 0.05f, -0.02f, 0.001f, 0.002f, 0.003f, 0, 0};
    calibration->setK(0, fq::CameraModelTypeCodes::PDM, K, 13);
    // A cyclic exchange of the axes. It differs from its own transpose, so an extrinsic read in
    // the wrong storage order or applied in the inverse direction puts the points elsewhere, which
    // an identity or symmetric matrix would hide.
    const float R[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    const float t[3] = {0.1f, 0.2f, -0.05f};
    calibration->setR(0, R, 9);
    calibration->setT(0, t, 3);
    PlanesManager manager;
    manager.setToFCalibration(calibration);
    const w::PoseT body(fq::Transform_<double>(Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
                                               Eigen::Vector3d(1, -2, 0.5)),
                        0.0);
    std::vector<float> depth(160 * 120);
    // Neighbouring pixels differ by 0.1 mm, ten times the tolerance used below, except where the
    // pattern restarts. The period of 997 does not divide evenly into rows of 160, so a swapped
    // row or column also brings a wrong depth.
    for (std::size_t i = 0; i < depth.size(); ++i) depth[i] = 1.0f + 0.0001f * float(i % 997);
    auto frame = std::make_shared<w::Frame>();
    frame->image.create_by_copy(120, 160, 5, depth.data());
    manager.detect_tof(frame, body);
    ASSERT_EQ(manager.tof_cloud.size(), depth.size());
    const UCM model = calibration->intrinsic(0);
    const fq::Transform_<double> extrinsic = calibration->extrinsic(0);
    for (int row : {0, 37, 119})
        for (int col : {0, 80, 159}) {
            const Eigen::Vector3d ray = model.raytrace(Eigen::Vector2d(col, row));
            const double d = depth[std::size_t(row) * 160 + std::size_t(col)];
            // Depth is measured along the optical axis, not along the ray, so the ray is first
            // scaled to z = 1. The next line applies the extrinsic before the body pose; the other
            // order would give different points.
            const Eigen::Vector3d sensor = ray / ray.z() * d;
            const Eigen::Vector3d expected = body.R * (extrinsic.R * sensor + extrinsic.t) + body.t;
            EXPECT_LT((manager.tof_cloud[std::size_t(row) * 160 + std::size_t(col)] - expected).norm(), 1e-5)
                << row << " " << col;
        }
    // The two whole-image forms give the same points, without the invalid ones.
    depth[5] = 0.0f;
    const auto from_buffer = manager.ray_trace(depth.data(), body);
    fqMat image;
    image.create_by_copy(120, 160, 5, depth.data());
    testing::internal::CaptureStdout();
    const auto from_image = manager.ray_trace(image, body);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(from_buffer.size(), depth.size() - 1);
    ASSERT_EQ(from_image.size(), depth.size() - 1);
    // Pixel 5 was set to zero after the frame had been copied, so the cloud still has it and the
    // new lists do not: from there on, entry i matches cloud entry i + 1.
    EXPECT_LT((from_buffer[5] - manager.tof_cloud[6]).norm(), 1e-6);
    EXPECT_LT((from_image[5].cast<double>() - manager.tof_cloud[6]).norm(), 1e-6);
    // The frame's rays are kept from frame to frame: the points are those of the model's own
    // back-projection to the last bit, and a new model (or frame size) is followed at once.
    for (std::size_t i = 0; i < from_buffer.size(); ++i) ASSERT_EQ(from_buffer[i], manager.tof_cloud[i < 5 ? i : i + 1]);
    const float K2[13] = {160, 120, 150, 152, 81, 58, -0.2f, 0.04f, 0, 0, 0, 0, 0};
    calibration->setK(0, fq::CameraModelTypeCodes::PDM, K2, 13);
    manager.setToFCalibration(calibration);
    // Makes pixel 5 valid again, so both lists hold every pixel and can be compared index by index
    // without the shift used above.
    depth[5] = 1.0f;
    frame->image.create_by_copy(120, 160, 5, depth.data());
    manager.detect_tof(frame, body);
    const auto again = manager.ray_trace(depth.data(), body);
    ASSERT_EQ(again.size(), manager.tof_cloud.size());
    for (std::size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], manager.tof_cloud[i]);
    EXPECT_GT((again[0] - from_buffer[0]).norm(), 1e-3);  // the corner pixel moved with the distortion
    std::vector<float> smaller(80 * 60, 1.5f);
    frame->image.create_by_copy(60, 80, 5, smaller.data());
    manager.detect_tof(frame, body);
    ASSERT_EQ(manager.tof_cloud.size(), smaller.size());
    // Pixel (1, 0) of the 80-wide frame, not (0, 80) of the earlier one.
    const UCM model2 = calibration->intrinsic(0);
    const Eigen::Vector3d ray = model2.raytrace(Eigen::Vector2d(0, 1));
    // The model is not scaled to the smaller frame: pixel coordinates go into raytrace as they
    // are, with the intrinsics set for 160 × 120.
    const Eigen::Vector3d expected = body.R * (extrinsic.R * (ray / ray.z() * 1.5) + extrinsic.t) + body.t;
    EXPECT_LT((manager.tof_cloud[80] - expected).norm(), 1e-5);
}

TEST(PlanesManager, WorldMeshesSkipBadTrianglesAndRereadTheLastMesh) {
    // Two 1 m floor squares of 900 triangles; one triangle indexes past the vertices, one has no
    // normal: neither may be read.
    auto square = [](double h, double x0) {
        fq::MeshXYZ mesh;
        for (int i = 0; i <= 30; ++i)
            for (int j = 0; j <= 30; ++j) mesh.vertices.emplace_back(x0 + i / 30.0, h, j / 30.0);
        for (int i = 0; i < 30; ++i)
            for (int j = 0; j < 30; ++j) {
                // Vertices lie in rows of 31, so a + 1 is the next one in z and a + 31 the next
                // one in x. One triangle per cell makes 30 × 30 = 900.
                const int a = i * 31 + j;
                mesh.triangles.emplace_back(a, a + 1, a + 31);
                mesh.faceNormals.emplace_back(0, 1, 0);
            }
        return mesh;
    };
    std::vector<fq::MeshXYZ> meshes = {square(0.0, 0.0), square(0.8, 3.0)};
    // The square has 31 × 31 = 961 vertices, so index 5000 is out of bounds. This triangle does
    // get a normal, so only a check of its indices can reject it; the one after it has good
    // indices and lacks the normal.
    meshes[1].triangles.emplace_back(0, 1, 5000);
    meshes[1].faceNormals.emplace_back(0, 1, 0);
    meshes[1].triangles.emplace_back(0, 1, 2);  // no normal
    PlanesManager manager;
    manager.detect_tof(meshes);
    EXPECT_EQ(manager.tof_points.size(), 1800u);
    EXPECT_EQ(manager.tof_detector.horizontal_planes.size(), 2u);
    // The mesh path fills the detector's own surfaces but leaves the keyed map tof_planes alone.
    EXPECT_TRUE(manager.tof_planes.empty());
    manager.detect_tof(meshes);  // the last mesh only
    // Points accumulate over calls, one for each accepted triangle: 1800 from the first call, then
    // 900 more because only the last mesh is read again. Reading both would give 3600, and a
    // cleared list 900.
    EXPECT_EQ(manager.tof_points.size(), 2700u);
    // Another manager keeps its own mesh index.
    PlanesManager other;
    other.detect_tof(meshes);
    EXPECT_EQ(other.tof_points.size(), 1800u);
}

TEST(PlanesManager, ResetsAndMoveKeepEachSideApart) {
    PlanesManager manager;
    auto calibration = std::make_shared<CalibrationXModel>(1);
    const float t[3] = {0.5f, 0, 0};
    calibration->setT(0, t, 3);
    manager.setToFCalibration(calibration);
    manager.stereo_planes[0] = w::PlanarSurface();
    manager.stereo_ids.add(4);
    manager.tof_planes[0] = w::PlanarSurface();
    manager.tof_ids.add(5);
    manager.tof_detector.horizontal_outliers.emplace_back(1, 2, 3);
    manager.reset_stereo();
    EXPECT_TRUE(manager.stereo_planes.empty());
    EXPECT_TRUE(manager.stereo_ids.surface_to_key.empty());
    EXPECT_EQ(manager.tof_planes.size(), 1u);
    PlanesManager moved;
    moved = std::move(manager);
    EXPECT_EQ(moved.tof_planes.size(), 1u);
    EXPECT_EQ(moved.tof_extrinsic.t.x(), 0.5);
    moved.reset_tof();
    EXPECT_TRUE(moved.tof_planes.empty());
    EXPECT_TRUE(moved.tof_ids.key_to_surface.empty());
    EXPECT_TRUE(moved.tof_detector.horizontal_outliers.empty());
    // The reset drops planes, keys and outliers but keeps the calibration, which belongs to the
    // sensor and not to what it has seen.
    EXPECT_EQ(moved.tof_extrinsic.t.x(), 0.5);

    // An empty calibration brings the default model back, with a warning.
    SlamConsoleCapture log(fq::log::WARNING);
    moved.setToFCalibration(std::make_shared<CalibrationXModel>());
    EXPECT_NE(log.text().find("No ToF calibration found, using default values"), std::string::npos);
    EXPECT_EQ(moved.tof_extrinsic.t, Eigen::Vector3d::Zero());
    // Stops the test on a null model, since the next line dereferences it.
    ASSERT_TRUE(moved.tof_intrinsic.model_d());
    EXPECT_EQ(moved.tof_intrinsic.model_d()->width(), 224.0);
    EXPECT_EQ(moved.tof_intrinsic.type(), fq::CameraModelTypeCodes::PDM);
}

}  // namespace
