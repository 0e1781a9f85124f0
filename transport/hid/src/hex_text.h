// Hex text of report bytes for log lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace FqSlam {

// Compact: "0x" then two lower-case hex digits per byte ("0x02fd66"). Otherwise each byte as
// "0x" and two digits, separated by "," ("0x02,0xfd,0x66").
std::string printable(const uint8_t* data, std::size_t length, bool compact);

// The first four bytes for the size error lines; 0 where the caller gave fewer (or no buffer).
std::array<int, 4> firstFourBytes(const uint8_t* data, int length);

}  // namespace FqSlam
