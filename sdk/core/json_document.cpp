/*
 * Parses JSON text in two passes over the same bytes. The first runs a SAX reader into DepthCheck,
 * which counts open objects and arrays and stops at the limit; the second builds the document, and
 * runs only if the first succeeded.
 */
#include "sdk/core/json_document.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace wq::detail {
namespace {

constexpr unsigned kFlags = rapidjson::kParseIterativeFlag;

// Counts the nesting and stops the reader at the first level beyond the limit.
struct DepthCheck : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthCheck> {
    unsigned maxDepth = 0;
    unsigned depth = 0;
    bool tooDeep = false;

    // Reached for scalars and object keys, which add no depth.
    bool Default() { return true; }
    bool open() {
        // With maxDepth 1, "[[]]" is refused at the second bracket: depth becomes 2, and returning
        // false makes the reader report an error.
        if (++depth > maxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }
    bool StartObject() { return open(); }
    bool StartArray() { return open(); }
    bool EndObject(rapidjson::SizeType) {
        --depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth;
        return true;
    }
};

using Stream = rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream>;

}  // namespace

bool parseJsonDocument(rapidjson::Document& document, std::string_view text, unsigned maxDepth) {
    document.SetNull();
    // The depth is checked first, without building anything.
    DepthCheck check;
    check.maxDepth = maxDepth;
    {
        rapidjson::MemoryStream memory(text.data(), text.size());
        Stream stream(memory);
        rapidjson::Reader reader;
        if (reader.Parse<kFlags>(stream, check).IsError()) return false;
    }
    // The first pass consumed its stream, so the second needs a new one.
    rapidjson::MemoryStream memory(text.data(), text.size());
    Stream stream(memory);
    document.ParseStream<kFlags, rapidjson::UTF8<>>(stream);
    if (document.HasParseError()) {
        document.SetNull();
        return false;
    }
    return true;
}

}  // namespace wq::detail
