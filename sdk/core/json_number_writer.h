// A compact rapidjson writer whose doubles take the calibration files' number text (the shortest
// round trip, ".0" on integral values), so that a file read back gives the same doubles.
#pragma once

#include "sdk/core/json_number.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace wq::detail {

class JsonNumberWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
public:
    explicit JsonNumberWriter(rapidjson::StringBuffer& buffer) : rapidjson::Writer<rapidjson::StringBuffer>(buffer) {}
    // rapidjson finds this by name hiding, not by virtual dispatch. A value that is not finite
    // has no text and makes the write fail: callers refuse such values first.
    bool Double(double value) {
        const std::string text = jsonNumberText(value);
        if (text.empty()) return false;
        return RawValue(text.c_str(), text.size(), rapidjson::kNumberType);
    }
};

}  // namespace wq::detail
