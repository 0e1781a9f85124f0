// `wq::ExternalStream`: poses of an external positioning source, fed by the application.
#pragma once

#include <wq/pose.h>
#include <wq/stream.h>

namespace wq {

// One sample of an external positioning source.
struct ExternalData;

class ExternalStream : public virtual Stream<const Pose&> {
public:
    ~ExternalStream() override = default;
};

}  // namespace wq
