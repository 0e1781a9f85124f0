// `wq::Display`: the head-mounted display of a headset.
#pragma once

namespace wq {

class Display {
public:
    virtual ~Display() = default;
};

}  // namespace wq
