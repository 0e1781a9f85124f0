// The calibration lock: one thread replaces the calibration and switches the resolution while
// others take snapshots and read the offset; every snapshot is one whole list.
#include "tests/sdk/fisheye_fixture.h"
#include "tests/support/hid_reports.h"

#include <atomic>
#include <thread>

namespace wq::test {
namespace {

TEST_F(FisheyeFixture, SnapshotsSeeWholeListsWhileTheCalibrationIsReplaced) {
    bringUpWith(fourFisheyeBlock(1, 2, 2000, {ucmFlash(), ucmFlash(0.06f)}));
    hid.setReply(id, {0xCA, 0x13, 0x00},
                 reports::fisheyeResolutions({{640, 400, 7}, {1280, 800, 1}}));
    const auto fisheye = cameras();
    ASSERT_EQ(fisheye->calibrationEx().size(), 2u);
    const auto four = calibrationsOf({ucmFlash(), ucmFlash(0.06f), ucmFlash(0.07f), ucmFlash(0.08f)});

    std::atomic<bool> done{false};
    std::atomic<int> badSnapshots{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                const auto [list, offset] = fisheye->calibrationSnapshot();
                // Lists of 2 cameras (the device's, at 640 or 1280) or the 4 set below, each whole.
                const bool whole = (list.size() == 2 && list[0].ucm.front().w == list[1].ucm.front().w) ||
                                   list.size() == 4;
                const bool offsetKnown = offset == 2000 * 1e-6 || offset == 1000 * 1e-6;
                if (!whole || !offsetKnown) {
                    ++badSnapshots;
                }
                fisheye->getImuFisheyeTimestampOffset();
                fisheye->defaultcalibration();
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        fisheye->setCalibration(four, 1000 * 1e-6);
        EXPECT_TRUE(fisheye->setResolutionMode(i % 2 ? FisheyeCamerasEx::RESOLUTION_MEDIUM
                                                     : FisheyeCamerasEx::RESOLUTION_HIGH));
        fisheye->setCalibration(fisheye->calibrationsPerResolution().at(FisheyeCamerasEx::RESOLUTION_MEDIUM),
                                2000 * 1e-6);
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(badSnapshots, 0);
}

}  // namespace
}  // namespace wq::test
