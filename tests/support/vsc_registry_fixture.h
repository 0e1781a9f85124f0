// The registry fixture for devices whose streams come over the VSC channel: the channel's idle
// pauses held so that each publisher pass is a step of the test, bulk payloads delivered one pass
// at a time, and the control requests the device received.
#pragma once

#include "tests/support/registry_fixture.h"
#include "tests/vsc/vsc_device_fixture.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace wq::test {

class VscRegistryFixture : public RegistryFixture {
protected:
    // The device `serial` as getDevices returns it with `description`, the channel's pauses then
    // held; empty, with a failure added, when getDevices does not return it.
    std::shared_ptr<Device> deviceFromGetDevices(const std::string& serial, const std::string& description) {
        const auto devices = getDevices(5.0, description);
        if (devices.count(serial) != 1) {
            ADD_FAILURE() << "getDevices did not return " << serial;
            return nullptr;
        }
        holdChannelPauses();
        return devices.at(serial);
    }

    // The channel's idle pauses would run the shared clock on by themselves, and with it the host
    // times of IMU samples and frames: the reader's 100 ms wait while it streams, the publisher's
    // 1 ms pause when it has nothing to hand out. Held, the reader waits for good and each pass of
    // the publisher is a step of the test. Before the channel starts, after getDevices (whose
    // poll is a 100 ms pause too).
    void holdChannelPauses() {
        clock.hold(std::chrono::milliseconds(100));
        clock.hold(std::chrono::milliseconds(1));
    }

    // The engine stops when its last stream stops, joining its reader and publisher, which must
    // not be parked then: before such a stop, and in tests that only send requests, their pauses
    // run freely.
    void releaseChannelPauses() {
        clock.unhold(std::chrono::milliseconds(100));
        clock.unhold(std::chrono::milliseconds(1));
    }

    // Until the channel's threads rest in their held pauses (each moves the clock once on its way
    // in): from then on the clock moves only where the test moves it.
    void waitChannelIdle() {
        ASSERT_TRUE(clock.waitParked(std::chrono::milliseconds(100)));
        ASSERT_TRUE(clock.waitParked(std::chrono::milliseconds(1)));
    }

    // Hands a payload to the event thread, waits until the channel has demultiplexed it (so that
    // the host clock read for it is the one set before), then lets the publisher run one pass:
    // when this returns, every callback of the payload has returned.
    void deliver(const Bytes& payload) {
        bus.queuePayload(payload);
        ASSERT_TRUE(bus.waitCompletionsDelivered());
        ASSERT_TRUE(clock.step(std::chrono::milliseconds(1)));
    }

    std::vector<Request> requests() const {
        std::vector<Request> sent;
        for (const ControlRecord& r : bus.controlTransfers()) {
            sent.push_back({r.requestType, r.request, r.value, r.index, r.data});
        }
        return sent;
    }

    bool sent(const Request& request) const {
        const auto all = requests();
        return std::find(all.begin(), all.end(), request) != all.end();
    }
};

}  // namespace wq::test
