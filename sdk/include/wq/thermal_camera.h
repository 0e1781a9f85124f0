// `wq::ThermalCamera`: the thermal camera interface and its frame record (no device of the family
// streams it: every operation of the SDK's implementation throws).
#pragma once

#include <wq/camera.h>
#include <wq/color_image.h>
#include <wq/stream.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace wq {

// One thermal frame; nothing in the SDK fills it.
struct ThermalImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::shared_ptr<const std::uint8_t> data;
    std::int32_t dataSize = 0;
    double hostTimestamp = std::numeric_limits<double>::infinity();  // seconds
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();

    // Throws the "Not implemented" pointer (wq/not_implemented.h).
    RgbImage toRgb() const;
};

class ThermalCamera : public virtual Stream<const ThermalImage&>, public virtual Camera {
public:
    enum Mode : std::int32_t { TEMPERATURE = 0, GREY = 1 };

    ~ThermalCamera() override = default;

    virtual bool setMode(Mode mode) = 0;
};

}  // namespace wq
