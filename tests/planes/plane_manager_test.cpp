// The public plane manager: the stereo and ToF identifier rules through the interface, refused
// inputs, resets, copies sharing one state, the public record, and one manager shared by a stereo,
// a ToF and a reader thread.
#include "fq/plane_manager.h"
#include "slam/planes/planar_surface_lite.h"
#include "slam_api/src/api_conversions.h"
#include "tests/planes/tof_planes_fixtures.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace tof_planes_test;
using wq::test::SlamConsoleCapture;

// Scattered floor points of a 1 m square at height h with identifiers from first.
void floor_points(double h, double x0, std::uint64_t first, std::vector<fq::Array<double, 3>>& points,
                  std::vector<std::uint64_t>& ids, std::mt19937& rng) {
    // The points lie exactly at height h, and x0 shifts the square along x. Points and identifiers
    // are appended, never cleared, so a caller's vectors keep earlier entries; first = 1 adds the
    // identifiers 1 to 100.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 100; ++i) {
        points.push_back(fq::Array<double, 3>{{x0 + u(rng), h, u(rng)}});
        ids.push_back(first++);
    }
}

// Renders a bare floor, z up, from a fixed sensor 1.5 m above it that looks at a point 1.5 m
// ahead, so 45° down. Every frame shares this one pose; the index passed to frame() is the only
// thing that varies.
struct FloorFrames {
    TofRenderer renderer{single(TofPrimitive::plane(Eigen::Vector3d::UnitZ(), 0.0)), default_tof_model(),
                         TofNoise{0.005, 0.005, 0.01, false, 7.5, 0.1, 0.0, 1}};
    fq::Transform_<double> T = look_at({0, 0, 1.5}, {1.5, 0, 0});
    std::shared_ptr<fq::ToF> frame(std::uint32_t i) const {
        return std::make_shared<fq::ToF>(renderer.render(T, i).asTof());
    }
    fq::Pose pose() const { return api_pose(detection_pose(T)); }
};

TEST(PlaneManagerApi, StereoIdentifiersAndRefusals) {
    fq::PlaneManager manager;
    // The lists are valid pointers even before the first update, so readers need no null check.
    ASSERT_TRUE(manager.stereoPlanes());
    ASSERT_TRUE(manager.tofPlanes());
    EXPECT_TRUE(manager.stereoPlanes()->empty());
    EXPECT_TRUE(manager.tofPlanes()->empty());

    std::mt19937 rng(2);
    std::vector<fq::Array<double, 3>> points;
    std::vector<std::uint64_t> ids;
    // Empty input is no update.
    EXPECT_FALSE(manager.updateStereoPlanes(points, ids));
    floor_points(0.9, 0.0, 1, points, ids, rng);
    ASSERT_TRUE(manager.updateStereoPlanes(points, ids));
    // The same identifiers again bring nothing new, so the second call reports false although the
    // plane is still held.
    EXPECT_FALSE(manager.updateStereoPlanes(points, ids));
    auto planes = manager.stereoPlanes();
    ASSERT_EQ(planes->size(), 1u);
    EXPECT_EQ(planes->front().id, "0");
    EXPECT_NEAR(planes->front().distance, 0.9, 1e-5);

    // The surface grows under the same id; copies see the same state.
    fq::PlaneManager copy = manager;
    std::vector<fq::Array<double, 3>> more;
    std::vector<std::uint64_t> more_ids;
    // Identifiers 1000 to 1099 do not overlap the first hundred, so these count as new points.
    // They go in through the copy and are read back through the original.
    floor_points(0.9, 0.0, 1000, more, more_ids, rng);
    ASSERT_TRUE(copy.updateStereoPlanes(more, more_ids));
    planes = manager.stereoPlanes();
    ASSERT_EQ(planes->size(), 1u);
    EXPECT_EQ(planes->front().id, "0");

    // Fewer points than identifiers: refused, nothing changes.
    std::vector<fq::Array<double, 3>> short_points;
    std::vector<std::uint64_t> fresh_ids;
    floor_points(2.0, 0.0, 5000, short_points, fresh_ids, rng);
    // Leaves 10 points against 100 identifiers.
    short_points.resize(10);
    {
        SlamConsoleCapture log(fq::log::ERROR);
        EXPECT_FALSE(manager.updateStereoPlanes(short_points, fresh_ids));
        EXPECT_NE(log.text().find("Fewer stereo points than identifiers"), std::string::npos);
    }
    EXPECT_EQ(manager.stereoPlanes()->size(), 1u);

    // The reset keeps the last identifiers seen.
    manager.resetStereoPlanes();
    EXPECT_TRUE(manager.stereoPlanes()->empty());
    // 1000 to 1099 was the last accepted set and is still remembered after the reset, so it is
    // refused again. It also shows that the refused call with 5000 and up did not replace it.
    EXPECT_FALSE(manager.updateStereoPlanes(more, more_ids));
}

TEST(PlaneManagerApi, TofFramesAndTheirRefusals) {
    std::srand(1);  // the detector's shuffles, whatever ran before
    FloorFrames floor;
    fq::PlaneManager manager;
    // Before any plane a refused frame reports false.
    {
        SlamConsoleCapture log(fq::log::ERROR);
        EXPECT_FALSE(manager.updateTofPlanes(nullptr, floor.pose()));
        EXPECT_NE(log.text().find(" ToF pointer undefined"), std::string::npos);
    }
    bool any = false;
    // The update stands left of ||, so it runs for each frame; the other way round, the first true
    // would stop the remaining frames from being fed.
    for (std::uint32_t i = 0; i < 3; ++i) any = manager.updateTofPlanes(floor.frame(i), floor.pose()) || any;
    ASSERT_TRUE(any);
    auto planes = manager.tofPlanes();
    ASSERT_EQ(planes->size(), 1u);
    const fq::Plane& p = planes->front();
    EXPECT_EQ(p.id, "0");
    // The scene is rendered z up but the manager's planes are y up, so the floor's normal is in
    // element 1, and it is exact.
    EXPECT_EQ(p.normal[1], 1.0);
    EXPECT_NEAR(p.distance, 0.0, 0.02);
    // The border is closed, so even a triangle has four entries.
    EXPECT_GE(p.points.size(), 4u);
    EXPECT_EQ(p.points.front(), p.points.back());

    // Refused frames still report the planes held.
    auto wide = std::make_shared<fq::ToF>();
    wide->width = 1001;
    wide->height = 10;
    // The buffer has all 4 bytes per pixel, so only the dimensions can cause the refusal. Memory
    // from new[] needs the array deleter; the default one for this pointer type would call plain
    // delete.
    wide->data = std::shared_ptr<const std::uint8_t>(new std::uint8_t[1001 * 10 * 4](),
                                                     std::default_delete<std::uint8_t[]>());
    {
        SlamConsoleCapture log(fq::log::ERROR);
        EXPECT_TRUE(manager.updateTofPlanes(wide, floor.pose()));
        EXPECT_NE(log.text().find(" Bad Tof image size 10 1001"), std::string::npos);
    }
    EXPECT_TRUE(manager.updateTofPlanes(nullptr, floor.pose()));
    EXPECT_EQ(manager.tofPlanes()->size(), 1u);
    // A frame whose buffer is a byte short of its 224 x 172 floats is refused before a pixel is
    // read; its exact size goes through.
    for (const std::size_t bytes : {std::size_t(224 * 172 * 4 - 1), std::size_t(100)}) {
        SCOPED_TRACE(bytes);
        // A good rendered frame in which only the buffer and its size are swapped, so its
        // dimensions pass the earlier check.
        std::shared_ptr<fq::ToF> shorter = floor.frame(6);
        shorter->data = std::shared_ptr<const std::uint8_t>(new std::uint8_t[bytes](), std::default_delete<std::uint8_t[]>());
        shorter->size = bytes;
        SlamConsoleCapture log(fq::log::ERROR);
        EXPECT_TRUE(manager.updateTofPlanes(shorter, floor.pose()));
        EXPECT_NE(log.text().find("PlaneManager::updateTofPlanes: 224x172 image of 4-byte elements in a buffer of " +
                                  std::to_string(bytes) + " bytes dropped"),
                  std::string::npos)
            << log.text();
    }
    {
        std::shared_ptr<fq::ToF> whole = floor.frame(7);
        whole->size = 224 * 172 * 4;
        SlamConsoleCapture log(fq::log::ERROR);
        EXPECT_TRUE(manager.updateTofPlanes(whole, floor.pose()));
        // Looks only for the absence of the refusal message; other log text would not fail the
        // test.
        EXPECT_EQ(log.text().find("dropped"), std::string::npos) << log.text();
    }
    EXPECT_EQ(manager.tofPlanes()->size(), 1u);

    // Stereo and ToF keys are separate sequences.
    std::mt19937 rng(4);
    std::vector<fq::Array<double, 3>> points;
    std::vector<std::uint64_t> ids;
    floor_points(0.5, 0.0, 1, points, ids, rng);
    ASSERT_TRUE(manager.updateStereoPlanes(points, ids));
    // The ToF floor holds "0" at the same time.
    EXPECT_EQ(manager.stereoPlanes()->front().id, "0");

    // After the reset the ToF planes are numbered from "0" again, under a new surface.
    manager.resetTofPlanes();
    EXPECT_TRUE(manager.tofPlanes()->empty());
    // With no planes held, a refused frame reports false again, as it did at the start.
    EXPECT_FALSE(manager.updateTofPlanes(nullptr, floor.pose()));
    for (std::uint32_t i = 3; i < 6; ++i) manager.updateTofPlanes(floor.frame(i), floor.pose());
    planes = manager.tofPlanes();
    ASSERT_EQ(planes->size(), 1u);
    EXPECT_EQ(planes->front().id, "0");
    // Resetting the ToF side leaves the stereo plane alone.
    EXPECT_EQ(manager.stereoPlanes()->size(), 1u);
}

TEST(PlaneManagerApi, PublicRecordOfAHorizontalSurface) {
    // Four corners and the centre; the centre is inside the hull and must not appear in the
    // border.
    w::PlanePoints3d square = {{0, 1.5, 0}, {1, 1.5, 0}, {1, 1.5, 1}, {0, 1.5, 1}, {0.5, 1.5, 0.5}};
    const w::PlanarSurface surface{w::HPlanarSurfaceLite(square)};
    // The public identifier is the key passed here, not the surface's own identifier.
    const fq::Plane plane = fq::core_to_api(surface, 7);
    EXPECT_EQ(plane.id, "7");
    EXPECT_EQ(plane.normal, (fq::Array<double, 3>{{0, 1, 0}}));
    // The public form is n·p = d, so the distance is the height itself, with the opposite sign of
    // the equation's fourth coefficient.
    EXPECT_EQ(plane.distance, 1.5);
    EXPECT_EQ(plane.origin[1], 1.5);
    ASSERT_EQ(plane.points.size(), 5u);  // four corners, the first repeated
    EXPECT_EQ(plane.points.front(), plane.points.back());
    for (const auto& q : plane.points) EXPECT_EQ(q[1], 1.5);
    EXPECT_TRUE(plane.vertices.empty());
    EXPECT_TRUE(plane.triangles.empty());
}

TEST(PlaneManagerApi, OneManagerSharedByStereoToFAndReaderThreads) {
    FloorFrames floor;
    std::vector<std::shared_ptr<fq::ToF>> frames;
    // Rendered before any thread starts, so the threads share the finished frames and never the
    // renderer.
    for (std::uint32_t i = 0; i < 8; ++i) frames.push_back(floor.frame(i));
    const fq::Pose pose = floor.pose();
    fq::PlaneManager manager;
    // Counts the two writers. It starts at 2 before any thread exists, so the reader cannot see 0
    // and leave before a writer has begun.
    std::atomic<int> running{2};
    std::atomic<int> stereo_true{0}, tof_true{0};
    // Each thread owns a copy of the manager that refers to the shared state. The lambda is
    // mutable because a captured copy is otherwise const and could not be updated.
    std::thread stereo([copy = manager, &running, &stereo_true]() mutable {
        std::mt19937 rng(6);
        for (int k = 0; k < 40; ++k) {
            std::vector<fq::Array<double, 3>> points;
            std::vector<std::uint64_t> ids;
            // Round k uses identifiers k · 1000 to k · 1000 + 99, never seen before, so all 40
            // updates must return true, the one after the reset included.
            floor_points(0.7, 0.1 * (k % 10), std::uint64_t(k) * 1000, points, ids, rng);
            if (copy.updateStereoPlanes(points, ids)) ++stereo_true;
            // Nineteen rounds follow this reset, so the list is filled again by the final check.
            if (k == 20) copy.resetStereoPlanes();
        }
        --running;
    });
    std::thread tof([copy = manager, &frames, &pose, &running, &tof_true]() mutable {
        for (std::size_t k = 0; k < frames.size(); ++k) {
            if (copy.updateTofPlanes(frames[k], pose)) ++tof_true;
            // Frames 5 to 7 remain after this reset to bring the floor back before the test ends.
            if (k == 4) copy.resetTofPlanes();
        }
        --running;
    });
    // Needs no atomic: only the reader thread writes it, and the test reads it after join.
    std::size_t reads = 0;
    std::thread reader([copy = manager, &running, &reads] {
        while (running.load() > 0) {
            // Kept in a named variable on purpose: looping over *copy.stereoPlanes() directly
            // could destroy the temporary pointer, and the list with it, before the loop body
            // runs.
            const auto stereo_list = copy.stereoPlanes();
            for (const fq::Plane& p : *stereo_list) EXPECT_FALSE(p.id.empty());
            const auto tof_list = copy.tofPlanes();
            for (const fq::Plane& p : *tof_list) EXPECT_FALSE(p.id.empty());
            ++reads;
        }
    });
    stereo.join();
    tof.join();
    reader.join();
    EXPECT_EQ(stereo_true.load(), 40);
    EXPECT_GT(tof_true.load(), 0);
    EXPECT_GT(reads, 0u);
    EXPECT_FALSE(manager.stereoPlanes()->empty());
    EXPECT_FALSE(manager.tofPlanes()->empty());
}

}  // namespace
