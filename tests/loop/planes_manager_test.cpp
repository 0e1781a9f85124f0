// The loop's plane manager as far as this build has it: stable keys of the identifier mappings,
// move assignment, the two resets and the one warning of the missing detection.
#include "slam/config/calibration.h"
#include "slam/planes/planes_manager.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

namespace {

// A known identifier gets its old key back and a new one gets the next free number: 7, −3, 7, 12
// give 0, 1, 0, 2. Negative identifiers are as good as others.
TEST(PlanesManager, IdMappingGivesKeysInFirstSeenOrder) {
    PlanesManager::IdMapping ids;
    EXPECT_EQ(ids.add(7), 0u);
    EXPECT_EQ(ids.add(-3), 1u);
    EXPECT_EQ(ids.add(7), 0u);
    EXPECT_EQ(ids.add(12), 2u);
    EXPECT_EQ(ids.key_to_surface.at(1), -3);
    EXPECT_EQ(ids.surface_to_key.at(12), 2u);
    PlanesManager::IdMapping other;
    // Here 99 has key 0. After the move it is unknown to the target and gets 3, so the moved
    // entries and the numbering both came along.
    other.add(99);
    other = std::move(ids);
    EXPECT_EQ(other.surface_to_key.size(), 3u);
    EXPECT_EQ(other.add(99), 3u);  // the target's own entries went first
    // The source must be left empty by the move, not merely valid.
    EXPECT_TRUE(ids.key_to_surface.empty());
}

TEST(PlanesManager, ResetsAndMoveKeepEachSideApart) {
    PlanesManager manager;
    auto calibration = std::make_shared<CalibrationXModel>();
    manager.setToFCalibration(calibration);
    manager.stereo_planes[0] = w::PlanarSurface();
    manager.stereo_ids.add(4);
    manager.tof_planes[0] = w::PlanarSurface();
    manager.tof_ids.add(5);
    // Clears the stereo planes together with their identifiers, so numbering starts afresh, and
    // leaves the ToF side alone.
    manager.reset_stereo();
    EXPECT_TRUE(manager.stereo_planes.empty());
    EXPECT_TRUE(manager.stereo_ids.surface_to_key.empty());
    EXPECT_EQ(manager.tof_planes.size(), 1u);
    PlanesManager moved;
    moved = std::move(manager);
    EXPECT_EQ(moved.tof_planes.size(), 1u);
    EXPECT_EQ(moved.tof_calibration(), calibration);
    moved.reset_tof();
    EXPECT_TRUE(moved.tof_planes.empty());
    EXPECT_TRUE(moved.tof_ids.key_to_surface.empty());
    // The calibration belongs to the sensor and not to the detected planes: it survives the move
    // and the ToF reset.
    EXPECT_EQ(moved.tof_calibration(), calibration);
}

// Three calls on the first manager give one line and the fresh manager gives the second, so the
// warning is remembered per object and shared by update and detect_tof.
TEST(PlanesManager, DetectionNotBuiltWarnsOncePerManager) {
    wq::test::SlamConsoleCapture log(fq::log::WARNING);
    PlanesManager manager;
    EXPECT_FALSE(manager.update({}, {}));
    manager.detect_tof(nullptr, w::PoseT());
    EXPECT_FALSE(manager.update({}, {}));
    PlanesManager fresh;
    fresh.detect_tof(nullptr, w::PoseT());
    const std::string text = log.text();
    int lines = 0;
    for (auto at = text.find("plane detection is not built"); at != std::string::npos;
         at = text.find("plane detection is not built", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2);
    EXPECT_TRUE(manager.stereo_planes.empty());
    EXPECT_TRUE(manager.tof_planes.empty());
}

}  // namespace
