// The input loader against the delivery threads: samples and frames pushed from two threads while
// the library binds and clears its inputs and while loaders come and go, and the calibration
// cache built from two threads at once.
#include "sdk/slam/slam_inputs_loader.h"

#include "tests/sdk_slam/loader_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace wq::test {
namespace {

class LoaderThreads : public VirtualDeviceFixture {
protected:
    void SetUp() override {
        VirtualDeviceFixture::SetUp();
        logs.reset();  // pushes log from several threads
        log::getLogger()->set_level(spdlog::level::warn);
    }
};

TEST_F(LoaderThreads, LoadersComeAndGoWhileItemsFlow) {
    std::atomic<bool> done{false};
    const FisheyeImages images = imageSet(2, 640, 400);
    std::thread imuThread([&] {
        Imu imu;
        imu.hostTimestamp = 1.0;
        while (!done) device->pushImu(imu, false, false);
    });
    std::thread fisheyeThread([&] {
        while (!done) device->pushStereo(images);
    });
    for (int round = 0; round < 40; ++round) {
        auto loader = std::make_unique<SlamInputsLoader>(device, false, true, true, false, false);
        auto delivered = std::make_shared<std::atomic<int>>(0);
        loader->imuInput = [delivered](std::shared_ptr<fq::Imu>) { ++*delivered; };
        loader->fisheyesInput = [delivered](std::shared_ptr<fq::GrayscaleImages>) { ++*delivered; };
        while (*delivered < 4) std::this_thread::yield();
        if (round % 2 == 0) {
            loader->imuInput.reset();
            loader->fisheyesInput.reset();
        }
        loader.reset();  // waits for a running handler; none runs afterwards
        const int seen = *delivered;
        std::this_thread::yield();
        EXPECT_EQ(*delivered, seen);
    }
    done = true;
    imuThread.join();
    fisheyeThread.join();
}

TEST_F(LoaderThreads, CalibrationCacheBuiltFromTwoThreadsIsOne) {
    for (int round = 0; round < 20; ++round) {
        SlamInputsLoader loader(device, false, false, true, false, false);
        std::shared_ptr<fq::CalibrationModels> a, b;
        std::thread first([&] { a = loader.fisheyesCalibration(); });
        std::thread second([&] { b = loader.fisheyesCalibration(); });
        first.join();
        second.join();
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
        EXPECT_EQ(loader.fisheyesCalibration(), a);
    }
}

}  // namespace
}  // namespace wq::test
