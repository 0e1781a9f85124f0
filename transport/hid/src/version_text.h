// Parsing of the numbers and fields of version texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace FqSlam::detail {

// The integer at the start of `text`: leading blanks skipped, one sign allowed, digits up to the
// first other character. 0 when there is no number or it does not fit 32 bits.
int32_t leadingInt(std::string_view text);

// Splits at every `separator`, keeping empty fields ("a||b" has three fields; "" has one).
std::vector<std::string_view> splitFields(std::string_view text, char separator);

}  // namespace FqSlam::detail
