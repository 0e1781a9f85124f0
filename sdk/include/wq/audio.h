// The audio interfaces of a headset: the microphone stream and the speaker.
#pragma once

#include <wq/stream.h>

namespace wq {

struct MicData;

class MicStream : public virtual Stream<const MicData&> {
public:
    ~MicStream() override = default;
};

class Speaker {
public:
    virtual ~Speaker() = default;
};

}  // namespace wq
