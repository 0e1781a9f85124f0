// Bounded JSON parsing of outside input for the transports and the SDK: RapidJSON's iterative
// parser (no recursion on nesting) with a nesting limit, and every number read from its own text.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

namespace wq::json {

namespace bounded_detail {

// Forwards the reader's events to a document, refusing (returning false, which ends the parse)
// an object or array opened deeper than the limit and a number whose text does not convert whole.
// Numbers arrive as text (kParseNumbersAsStringsFlag) and keep the types RapidJSON gives them: an
// integer text that fits 64 bits is an integer (32-bit when it fits), anything else a double.
template <typename Handler>
class DepthLimitedHandler {
public:
    DepthLimitedHandler(Handler& handler, unsigned maxDepth) : m_handler(handler), m_maxDepth(maxDepth) {}

    bool Null() { return m_handler.Null(); }
    bool Bool(bool b) { return m_handler.Bool(b); }
    bool Int(int i) { return m_handler.Int(i); }
    bool Uint(unsigned u) { return m_handler.Uint(u); }
    bool Int64(std::int64_t i) { return m_handler.Int64(i); }
    bool Uint64(std::uint64_t u) { return m_handler.Uint64(u); }
    bool Double(double d) { return m_handler.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return number(std::string_view(text, length)); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return m_handler.String(text, length, copy); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_handler.Key(text, length, copy); }
    bool StartObject() { return enter() && m_handler.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --m_depth;
        return m_handler.EndObject(members);
    }
    bool StartArray() { return enter() && m_handler.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --m_depth;
        return m_handler.EndArray(elements);
    }

private:
    bool enter() {
        if (m_depth >= m_maxDepth) {
            return false;
        }
        ++m_depth;
        return true;
    }

    bool number(std::string_view text) {
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        if (text.find_first_of(".eE") == std::string_view::npos) {
            if (!text.empty() && text.front() == '-') {
                std::int64_t value = 0;
                const auto [ptr, ec] = std::from_chars(begin, end, value);
                if (ec == std::errc() && ptr == end) {
                    return value >= std::numeric_limits<int>::min() ? m_handler.Int(static_cast<int>(value))
                                                                    : m_handler.Int64(value);
                }
            } else {
                std::uint64_t value = 0;
                const auto [ptr, ec] = std::from_chars(begin, end, value);
                if (ec == std::errc() && ptr == end) {
                    return value <= std::numeric_limits<unsigned>::max() ? m_handler.Uint(static_cast<unsigned>(value))
                                                                         : m_handler.Uint64(value);
                }
            }
            // An integer beyond 64 bits reads as a double, as RapidJSON reads it.
        }
        double value = 0.0;
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        // Out of range (beyond ±1.8e308, or a non-zero value below the smallest subnormal) is refused.
        if (ec != std::errc() || ptr != end) {
            return false;
        }
        return m_handler.Double(value);
    }

    Handler& m_handler;
    unsigned m_maxDepth;
    unsigned m_depth = 0;
};

}  // namespace bounded_detail

// Parses `text` into `document`: iteratively, refusing a document nested deeper than `maxDepth`
// objects and arrays (a scalar document has depth 0, "[]" and "{}" depth 1), a parse error, and a
// number that does not convert whole to a double (std::from_chars: correctly rounded, no
// extended-precision path). Returns false on refusal, leaving `document` null.
inline bool parseBounded(rapidjson::Document& document, std::string_view text, unsigned maxDepth = 64) {
    bool parsed = false;
    auto generator = [&](rapidjson::Document& target) {
        bounded_detail::DepthLimitedHandler<rapidjson::Document> handler(target, maxDepth);
        rapidjson::MemoryStream memory(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
        rapidjson::Reader reader;
        parsed = !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, handler)
                      .IsError();
        return parsed;
    };
    document.SetNull();
    document.Populate(generator);
    if (!parsed) {
        document.SetNull();
    }
    return parsed;
}

}  // namespace wq::json
