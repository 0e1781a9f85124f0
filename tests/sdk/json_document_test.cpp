// The bounded JSON parse of files and descriptions: nesting up to the limit and no deeper, parse
// errors, and numbers converted from their text: the zero forms, subnormals, the ends of the
// double range, integers of every width and 17-digit round trips.
#include "sdk/core/json_document.h"

#include "sdk/core/json_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace wq::test {
namespace {

using detail::parseJsonDocument;

// Builds JSON texts, feeds them to parseJsonDocument and checks both its verdict and the document
// it leaves behind. Two helpers make nested containers of a chosen depth for the limit test. The
// number tests pass one text at a time through a third helper, which wraps it in an array, parses
// it and hands back the double. The round-trip test also sends doubles out through jsonNumberText,
// so writer and parser are checked against each other.
std::string arrays(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string objects(std::size_t depth) {
    std::string text;
    // The innermost 0 is a scalar and adds no level: objects(2) is {"a":{"a":0}}, which needs a
    // limit of 2.
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "0";
    return text + std::string(depth, '}');
}

TEST(JsonDocument, NestingUpToTheLimitParsesAndOneLevelMoreIsRefused) {
    const struct {
        std::string text;
        // The limit counts containers open at the same time, not containers in total. In
        // [[],[],[[]]] the closed siblings do not add up, so the depth is 3, and a bare 7 has
        // depth 0 and passes a limit of 0.
        unsigned limit;
        bool parses;
    } rows[] = {
        {arrays(64, "1"), 64, true},
        {arrays(65, "1"), 64, false},
        {objects(64), 64, true},
        {objects(65), 64, false},
        {"{\"a\":[{\"b\":[1]}]}", 4, true},
        {"{\"a\":[{\"b\":[1]}]}", 3, false},
        {"[[],[],[[]]]", 3, true},
        {"[[],[],[[[]]]]", 3, false},
        {"7", 0, true},
        {"[]", 0, false},
        // About 10^5 levels in a 200 KB file: refused at level 65, never recursing.
        {arrays(100000), 64, false},
        {objects(40000), 64, false},
    };
    for (const auto& row : rows) {
        // Clipped to 40 characters because the deepest array text is 200000 characters long.
        SCOPED_TRACE(row.text.substr(0, 40) + " limit " + std::to_string(row.limit));
        rapidjson::Document document;
        EXPECT_EQ(parseJsonDocument(document, row.text, row.limit), row.parses);
        if (!row.parses) {
            EXPECT_TRUE(document.IsNull());
        }
    }
}

TEST(JsonDocument, ParseErrorsAreRefusedAndLeaveTheDocumentNull) {
    for (const char* text : {"", "{", "{\"a\":1,}", "[1] 2", "{\"a\":1}x", "[01]", "[1.]", "[-]", "[NaN]", "[1e400]",
                             "[-1e400]", "[1e-400]", "['a']"}) {
        SCOPED_TRACE(text);
        rapidjson::Document document;
        // A new Document is already null, so it is made an object first; otherwise the null check
        // below would pass even if the parse never touched it.
        document.SetObject();
        EXPECT_FALSE(parseJsonDocument(document, text));
        EXPECT_TRUE(document.IsNull());
    }
    // The text's length counts, not a terminating zero.
    rapidjson::Document document;
    EXPECT_TRUE(parseJsonDocument(document, std::string_view("[1]garbage", 3)));
}

double only(const std::string& text) {
    rapidjson::Document document;
    EXPECT_TRUE(parseJsonDocument(document, "[" + text + "]")) << text;
    // An ASSERT cannot be used in a function that returns a value, so the shape is tested by hand.
    // The order matters: Size needs an array and document[0] needs an element. The NaN returned
    // compares unequal to any expected value.
    if (!document.IsArray() || document.Size() != 1 || !document[0].IsNumber()) {
        ADD_FAILURE() << text;
        return std::nan("");
    }
    return document[0].GetDouble();
}

TEST(JsonDocument, NumbersAreTheNearestDoubleOfTheirText) {
    const double denormMin = std::numeric_limits<double>::denorm_min();
    const struct {
        std::string text;
        // 2.2250738585072009e-308 is the largest subnormal and 2.2250738585072014e-308 the
        // smallest normal double, so these neighbours show a parse that is off by one step.
        double value;
    } rows[] = {
        {"0.00000000000000000000", 0.0},
        {"0.000000000000000000000000000000000000000", 0.0},
        {"0.00000e-070", 0.0},
        {"-0.0", -0.0},
        {"-0.00000e-070", -0.0},
        {"4.9406564584124654e-324", denormMin},
        {"5e-324", denormMin},
        {"2.2250738585072009e-308", 2.2250738585072009e-308},
        {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
        {"1e308", 1e308},
        {"-1e308", -1e308},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"0.1", 0.1},
        {"9.806650161743164", 9.806650161743164},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    for (const auto& row : rows) {
        const double read = only(row.text);
        EXPECT_EQ(read, row.value) << row.text;
        // -0.0 == 0.0 holds, so only the sign bit tells the two zeros apart.
        EXPECT_EQ(std::signbit(read), std::signbit(row.value)) << row.text;
    }
}

TEST(JsonDocument, IntegerTextsKeepRapidJsonsIntegerTypes) {
    rapidjson::Document document;
    // The values sit on either side of the type limits. -0 without a fraction is the integer 0 and
    // loses its sign, while 1.0 and 1e2 become doubles although their values are whole.
    ASSERT_TRUE(parseJsonDocument(document, "[0, -0, 2147483647, 2147483648, 4294967296, -2147483648, -2147483649, "
                                            "18446744073709551615, 18446744073709551616, 1.0, 1e2]"));
    const auto& a = document.GetArray();
    EXPECT_TRUE(a[0].IsInt() && a[0].GetInt() == 0);
    EXPECT_TRUE(a[1].IsInt() && a[1].GetInt() == 0);
    EXPECT_TRUE(a[2].IsInt() && a[2].GetInt() == 2147483647);
    EXPECT_TRUE(!a[3].IsInt() && a[3].IsUint() && a[3].GetUint() == 2147483648u);
    EXPECT_TRUE(!a[4].IsUint() && a[4].IsInt64() && a[4].GetInt64() == 4294967296);
    EXPECT_TRUE(a[5].IsInt() && a[5].GetInt() == std::numeric_limits<int>::min());
    EXPECT_TRUE(!a[6].IsInt() && a[6].IsInt64() && a[6].GetInt64() == -2147483649LL);
    EXPECT_TRUE(a[7].IsUint64() && a[7].GetUint64() == std::numeric_limits<std::uint64_t>::max());
    // 2^64 is one more than a uint64 can hold, so the text falls back to double.
    EXPECT_TRUE(a[8].IsDouble() && a[8].GetDouble() == 18446744073709551616.0);
    EXPECT_TRUE(a[9].IsDouble() && a[9].GetDouble() == 1.0);
    EXPECT_TRUE(a[10].IsDouble() && a[10].GetDouble() == 100.0);
}

// The calibration writers' texts (shortest round trip) and the full 17 significant digits both
// read back bit-exact, for random doubles of every magnitude.
TEST(JsonDocument, SeventeenDigitTextsRoundTripExactly) {
    std::mt19937_64 random(20261218);
    for (int i = 0; i < 20000; ++i) {
        double d;
        const std::uint64_t bits = random();
        // Random bits spread the values over the exponents, where a uniform range of doubles would
        // hardly give a small one.
        std::memcpy(&d, &bits, sizeof(d));
        if (!std::isfinite(d)) continue;
        char text[40];
        // One digit before the point and 16 after make 17. The longest text, with sign and a
        // three-digit exponent, has 24 characters and fits the buffer.
        std::snprintf(text, sizeof(text), "%.16e", d);
        ASSERT_EQ(only(text), d) << text;
        const std::string shortest = detail::jsonNumberText(d);
        ASSERT_EQ(only(shortest), d) << shortest;
    }
}

}  // namespace
}  // namespace wq::test
