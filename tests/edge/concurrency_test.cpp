// Queries on two threads while a third moves the edge channel between devices: each query gets
// its own reply from one device or fails cleanly. Run under ThreadSanitizer by scripts/test.sh.
#include "tests/edge/edge_fixture.h"

#include <atomic>
#include <thread>

namespace wq::test {
namespace {

class EdgeConcurrency : public EdgeFixture {};

EmulatedEdgeAnswers answersWith(uint8_t temperature, uint32_t timeBase) {
    EmulatedEdgeAnswers answers;
    for (std::size_t i = 0; i < answers.temperature.size(); ++i) {
        answers.temperature[i] = static_cast<uint8_t>(temperature + i);
    }
    answers.timeBase = timeBase;
    return answers;
}

FqSlam::temperature temperatureFrom(uint8_t first) {
    FqSlam::temperature t;
    for (int i = 0; i < 5; ++i) {
        t.values[i] = first + i;
    }
    return t;
}

TEST_F(EdgeConcurrency, QueriesRaceDetachAndAttach) {
    constexpr int kRounds = 200;
    openEdge("V1.3P3", answersWith(1, 10));
    const std::shared_ptr<FqSlam::HID> first = hidChannel;
    auto [secondDevice, second] = otherDevice("V1.3P3", answersWith(101, 20));

    std::atomic<int> ready{0};
    const auto startTogether = [&ready] {
        ++ready;
        while (ready.load() < 3) {
            std::this_thread::yield();
        }
    };
    std::atomic<int> badTemperatures{0};
    std::atomic<int> badTimes{0};
    std::atomic<int> answered{0};
    std::thread temperatures([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            const FqSlam::temperature t = edge->getTemperature();
            if (t == temperatureFrom(1) || t == temperatureFrom(101)) {
                ++answered;
            } else if (!(t == FqSlam::temperature{})) {
                ++badTemperatures;
            }
        }
    });
    std::thread times([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            const int32_t t = edge->getTimeBase();
            if (t == 320 || t == 640) {
                ++answered;
            } else if (t != -1) {
                ++badTimes;
            }
            edge->aecControl().setDampingFactor(static_cast<float>(i % 2));
            edge->imuSensor().getCaibrationAccuracy();
        }
    });
    std::thread mover([&, second = second] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            edge->detachUsb();
            edge->attachUsb(i % 2 ? first : second);
        }
    });
    temperatures.join();
    times.join();
    mover.join();

    EXPECT_EQ(badTemperatures.load(), 0) << "a query took another exchange's reply";
    EXPECT_EQ(badTimes.load(), 0) << "a query took another exchange's reply";
    // The last attach was the first device; every command reaches it again.
    EXPECT_EQ(edge->getTemperature(), temperatureFrom(1));
    EXPECT_EQ(edge->getTimeBase(), 320);
    // Each request on either device was followed by exactly one reply read.
    sent(device);
    sent(secondDevice);
    RecordProperty("answered", answered.load());
}

}  // namespace
}  // namespace wq::test
