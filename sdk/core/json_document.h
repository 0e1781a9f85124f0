// The SDK's parse of JSON from files and callers (calibration files, the device description):
// iterative, bounded in depth, numbers read from their text.
#pragma once

#include <rapidjson/document.h>

#include <string_view>

namespace wq::detail {

// Parses `text` into `document` without recursion; false (document null) on a parse error, a
// document nested deeper than `maxDepth` objects and arrays, or a number that does not convert
// whole to a double. Numbers are converted by std::from_chars, exact to the nearest double.
bool parseJsonDocument(rapidjson::Document& document, std::string_view text, unsigned maxDepth = 64);

}  // namespace wq::detail
