// The audio interfaces of a headset: the microphone stream with its record, and the speaker (no
// device of the family offers them yet: every operation of the SDK's implementations throws).
#pragma once

#include <wq/stream.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace wq {

// One block of microphone audio; nothing in the SDK fills it.
struct MicData {
    std::shared_ptr<const std::uint8_t> data;
    std::int32_t dataSize = 0;
    double hostTimestamp = std::numeric_limits<double>::infinity();  // seconds
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
};

class MicStream : public virtual Stream<const MicData&> {
public:
    ~MicStream() override = default;
};

class Speaker {
public:
    virtual bool enable() = 0;
    virtual bool disable() = 0;
    // Bytes sent, or a negative error.
    virtual int send(const std::uint8_t* data, int size) = 0;
    virtual bool play(const std::uint8_t* data, int size) = 0;
    virtual bool play(const std::string& file) = 0;
    virtual bool isPlaying() = 0;
    virtual int registerPlayEndCallback(std::function<void()> callback) = 0;
    virtual bool unregisterPlayEndCallback(int id) = 0;
    virtual ~Speaker() = default;
};

}  // namespace wq
