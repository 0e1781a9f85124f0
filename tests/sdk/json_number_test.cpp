// Calibration-file number texts: exact round trips through the files' JSON parse, integral values marked
// as floating, nothing written for values JSON cannot hold.
#include "sdk/core/json_number.h"

#include "sdk/core/json_document.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

double readBack(const std::string& text) {
  rapidjson::Document document;
  EXPECT_TRUE(wq::detail::parseJsonDocument(document, text)) << text;
  EXPECT_TRUE(document.IsDouble()) << text;
  return document.GetDouble();
}

TEST(JsonNumber, Texts) {
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-3.0, "-3.0"},
      {0.5, "0.5"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {9.806650161743164, "9.806650161743164"},
      {1e30, "1e+30"},
      {123456789012.0, "123456789012.0"},
      {1e-7, "1e-07"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(wq::detail::jsonNumberText(row.value), row.text);
  }
}

TEST(JsonNumber, NonFiniteGivesNoText) {
  EXPECT_EQ(wq::detail::jsonNumberText(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(wq::detail::jsonNumberText(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(wq::detail::jsonNumberText(-std::numeric_limits<double>::infinity()), "");
}

// Random floats of every magnitude (widened, as the calibration files write them) and random
// doubles read back bit-exact, at most two characters longer than the plain shortest text.
TEST(JsonNumber, RandomValuesRoundTripExactly) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::uint32_t> bits32;
  std::uniform_int_distribution<std::uint64_t> bits64;
  for (int i = 0; i < 100000; ++i) {
    float f;
    const std::uint32_t b = bits32(random);
    std::memcpy(&f, &b, sizeof(f));
    if (!std::isfinite(f)) continue;
    const std::string text = wq::detail::jsonNumberText(f);
    const double back = readBack(text);
    ASSERT_EQ(static_cast<float>(back), f) << text;
    ASSERT_EQ(back, static_cast<double>(f)) << text;
    char plain[40];
    const auto end = std::to_chars(plain, plain + sizeof(plain), static_cast<double>(f)).ptr;
    ASSERT_LE(text.size(), static_cast<std::size_t>(end - plain) + 2) << text;
  }
  for (int i = 0; i < 20000; ++i) {
    double d;
    const std::uint64_t b = bits64(random);
    std::memcpy(&d, &b, sizeof(d));
    if (!std::isfinite(d)) continue;
    const std::string text = wq::detail::jsonNumberText(d);
    ASSERT_EQ(readBack(text), d) << text;
  }
}

}  // namespace
