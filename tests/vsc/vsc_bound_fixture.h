// A `FqSlam::VSC` channel whose engine is bound to the emulated device of the VSC fixture, for the
// operations of the channel object itself (map exchange, speaker playback).
#pragma once

#include "tests/vsc/vsc_fixture.h"
#include "transport/vsc/include/vsc.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace wq::test {

// Reaches the channel's engine, to bind it and to connect callbacks.
class BoundVsc : public FqSlam::VSC {
public:
    BoundVsc() : VSC(false) {}
    FqSlam::VSC_Private& core() const { return *engine(); }
};

class BoundVscFixture : public VscFixture {
protected:
    std::unique_ptr<BoundVsc> vsc;

    void SetUp() override {
        VscFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        engine.reset();
        vsc = std::make_unique<BoundVsc>();
        vsc->core().bind(device.context, device.device, device.handle, nullptr);
    }

    void TearDown() override {
        vsc.reset();
        VscFixture::TearDown();
    }

    // The control transfers sent to request index `index`, in order.
    std::vector<ControlRecord> requestsTo(uint16_t index) const {
        std::vector<ControlRecord> selected;
        for (const ControlRecord& record : bus.controlTransfers()) {
            if (record.index == index) {
                selected.push_back(record);
            }
        }
        return selected;
    }

    // The backend calls made on the device's handle from now on, among `names`.
    std::vector<std::string> callsSince(std::size_t mark, const std::vector<std::string>& names) const {
        const std::vector<std::string> all = bus.stats(bus.pluggedDevices().front()).calls;
        std::vector<std::string> selected;
        for (std::size_t i = mark; i < all.size(); ++i) {
            if (std::find(names.begin(), names.end(), all[i]) != names.end()) {
                selected.push_back(all[i]);
            }
        }
        return selected;
    }
    std::size_t callMark() const { return bus.stats(bus.pluggedDevices().front()).calls.size(); }
};

}  // namespace wq::test
