// An edge channel on a HID channel of an emulated device, with the exact requests it sent, the
// pairing of each request with its reply read, and what it wrote on standard output and error.
#pragma once

#include "tests/hid/hid_fixture.h"
#include "transport/edge/include/edge.h"

#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace wq::test {

// The float edge values the commands must refuse.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Requests the HID channel sends for its mode bytes (6-DoF off after bring-up, UVC mode 1).
inline const Bytes kModeImuOnly = report({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x01});
inline const Bytes kImuStream = report({0x02, 0xBD, 0xDF, 0x01});
inline const Bytes kMode6Dof = report({0x02, 0x19, 0x95, 0x01, 0x01, 0x00, 0x00, 0x00});
inline Bytes sixDofStream(uint8_t rotationOutput) { return report({0x02, 0xA2, 0x33, 0x01, rotationOutput, 0x00}); }

// Takes over an iostream's buffer for its lifetime.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream) : m_stream(stream), m_saved(stream.rdbuf(m_text.rdbuf())) {}
    ~StreamCapture() { m_stream.rdbuf(m_saved); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string text() const { return m_text.str(); }
    void clear() { m_text.str({}); }

private:
    std::ostream& m_stream;
    std::ostringstream m_text;
    std::streambuf* m_saved;
};

class EdgeFixture : public HidFixture {
protected:
    DeviceId device = 0;
    std::shared_ptr<FqSlam::HID> hidChannel;
    std::unique_ptr<FqSlam::Edge> edge;

    void TearDown() override {
        closeEdge();
        for (auto& channel : m_extraChannels) {
            channel->detachUsb();
        }
        m_extraChannels.clear();
        HidFixture::TearDown();
    }

    static EmulatedHidSpec spec(const std::string& firmware, const EmulatedEdgeAnswers& answers) {
        EmulatedHidSpec s;
        s.versionText = firmware + "|GRAYFINCH|x|V1.3";
        s.edge = answers;
        return s;
    }

    // A device on a port of its own, its HID channel up, an edge channel on it; calls cleared.
    void openEdge(const std::string& firmware = "V1.3P3", const EmulatedEdgeAnswers& answers = {}) {
        closeEdge();
        device = plug({m_nextPort++}, spec(firmware, answers));
        hidChannel = channel(device);
        edge = std::make_unique<FqSlam::Edge>(hidChannel);
        hid.clearCalls(device);
    }
    void closeEdge() {
        edge.reset();
        if (hidChannel) {
            hidChannel->detachUsb();
            hidChannel.reset();
        }
    }
    // Another device and its HID channel (calls cleared), closed at the end of the test.
    std::pair<DeviceId, std::shared_ptr<FqSlam::HID>> otherDevice(const std::string& firmware = "V1.3P3",
                                                                  const EmulatedEdgeAnswers& answers = {}) {
        const DeviceId id = plug({m_nextPort++}, spec(firmware, answers));
        std::shared_ptr<FqSlam::HID> created = channel(id);
        m_extraChannels.push_back(created);
        hid.clearCalls(id);
        return {id, created};
    }

    // The requests written to `id` since the last clear. Each written request must be followed by
    // exactly one reply read, and a request that failed by none (the reader thread's reads aside).
    std::vector<Bytes> sent(DeviceId id) {
        std::vector<HidCall> calls;
        for (const HidCall& call : hid.calls(id)) {
            if (call.kind != HidCall::ReadTimeout) {
                calls.push_back(call);
            }
        }
        std::vector<Bytes> requests;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].kind != HidCall::Write) {
                ADD_FAILURE() << "call " << i << " is a read without a request of its own";
                continue;
            }
            requests.push_back(calls[i].bytes);
            const bool readFollows = i + 1 < calls.size() && calls[i + 1].kind == HidCall::GetInputReport;
            EXPECT_EQ(readFollows, calls[i].result >= 0) << "request " << requests.size() - 1;
            if (readFollows) {
                ++i;
            }
        }
        return requests;
    }
    std::vector<Bytes> sent() { return sent(device); }

private:
    uint8_t m_nextPort = 1;
    std::vector<std::shared_ptr<FqSlam::HID>> m_extraChannels;
};

}  // namespace wq::test
