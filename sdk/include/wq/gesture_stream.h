// `wq::GestureStream`: hand gestures and hand keypoints recognised on the device.
#pragma once

#include <wq/stream.h>

namespace wq {

struct GestureData;

class GestureStream : public virtual Stream<const GestureData&> {
public:
    ~GestureStream() override = default;
};

}  // namespace wq
