// The SDK's bounded JSON parse, the one the transports use.
#include "sdk/core/json_document.h"

#include "common/json/bounded_document.h"

namespace wq::detail {

bool parseJsonDocument(rapidjson::Document& document, std::string_view text, unsigned maxDepth) {
    return json::parseBounded(document, text, maxDepth);
}

}  // namespace wq::detail
