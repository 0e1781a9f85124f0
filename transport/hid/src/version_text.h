// Parsing of the numbers and fields of version texts.
#pragma once

#include "common/version_text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace FqSlam::detail {

using wq::version_text::leadingInt;

// Splits at every `separator`, keeping empty fields ("a||b" has three fields; "" has one).
std::vector<std::string_view> splitFields(std::string_view text, char separator);

}  // namespace FqSlam::detail
