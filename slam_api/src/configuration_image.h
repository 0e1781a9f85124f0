// The 552-byte image of fq::SlamConfiguration that a host session writes to prefix + id +
// "_cfg.bin": every value field at its fixed offset in native byte order, zeros in the padding and
// in the slots of the two texts and the three maps (which hold no meaning in the image).
#pragma once

#include "slam_api/include/fq/slam_configuration.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fq {

inline constexpr std::size_t kConfigurationImageSize = 552;

std::array<std::uint8_t, kConfigurationImageSize> configuration_image(const SlamConfiguration& configuration);
// Binary, truncated; false when the file cannot be written.
bool write_configuration_image(const std::string& path, const SlamConfiguration& configuration);

}  // namespace fq
