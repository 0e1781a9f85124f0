// The static device configuration's 48-byte device block and its key/value text form.
#pragma once

#include "transport/hid/include/static_device_config.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace FqSlam::detail {

inline constexpr std::size_t kStaticConfigBlockSize = 48;
using StaticConfigBlock = std::array<uint8_t, kStaticConfigBlockSize>;

// Block (little-endian) to record: scaled fields rounded to their decimals, the top raw values
// of a scaled field rounded up to exactly one over its width (255/256 reads as 1.0).
StaticDeviceConfig decodeStaticDeviceConfig(const StaticConfigBlock& block);

// Record to block. False, with the key of the first field that does not fit in `badKey`, when
// an integer is negative or beyond its u8/u16 field, NON_MAX_SUPRESSION_RANGE is 16384 or more,
// or a scaled float is NaN, negative or more than one over its field once scaled (exactly one
// over is stored as the field's maximum).
bool encodeStaticDeviceConfig(const StaticDeviceConfig& config, StaticConfigBlock& block, std::string& badKey);

// One "KEY value" line per field in record order, joined by "\n", ending with
// "TEMPORARY_CONFIG_DATA 0" (no final line feed). Floats as a stream writes them (6 digits).
std::string staticDeviceConfigText(const StaticDeviceConfig& config);

// Reads a key word (not compared) and a value per field, in record order. False when the text
// ends early or a value does not parse whole (a switch other than 0 or 1 included); `config` is
// then unchanged.
bool parseStaticDeviceConfigText(std::istream& in, StaticDeviceConfig& config);

}  // namespace FqSlam::detail
