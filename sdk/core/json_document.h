// Bounded JSON parsing: a text from outside is parsed iteratively (no recursion on the stack)
// and refused when it nests deeper than a limit.
#pragma once

#include <rapidjson/document.h>

#include <string_view>

namespace wq::detail {

// Parses `text` into `document`. False, with the document left null, when the text is not JSON or
// nests objects and arrays more than `maxDepth` deep (a root scalar is depth 0, "[]" depth 1).
bool parseJsonDocument(rapidjson::Document& document, std::string_view text, unsigned maxDepth = 64);

}  // namespace wq::detail
