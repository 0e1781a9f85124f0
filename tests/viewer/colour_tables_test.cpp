/*
 * Checks the viewer's colour tables against literal rows and, for the depth table, also against a
 * hue that idealHue computes on its own. The hue ramp is compared at chosen indices, and the
 * keypoint palette by its ends and the distance between neighbours. The depth table is swept
 * between its first and last entries with a tolerance of one level per channel.
 */
#include "viewer/src/colour_tables.h"

#include <gtest/gtest.h>

#include <cmath>

using viewer::Rgb;

namespace {

// The fully saturated, full-value colour of a hue, each component in [0, 1].
std::array<double, 3> idealHue(double degrees) {
    // For 30 degrees, n = 5 gives k = 5.5 and a channel of 1, n = 3 gives k = 3.5 and 0.5, and n =
    // 1 gives k = 1.5 and 0: orange, {1, 0.5, 0}.
    const auto channel = [degrees](double n) {
        const double k = std::fmod(n + degrees / 60.0, 6.0);
        return 1.0 - std::max(0.0, std::min({k, 4.0 - k, 1.0}));
    };
    return {channel(5), channel(3), channel(1)};
}

}  // namespace

TEST(ColourTables, HueRampRowsAndItsFourEntriesOf191) {
    const std::pair<int, Rgb> rows[] = {
        {0, {0, 0, 0}},       {1, {255, 4, 0}},     {30, {255, 128, 0}},  {45, {255, 191, 0}},
        {60, {255, 255, 0}},  {75, {191, 255, 0}},  {90, {128, 255, 0}},  {120, {0, 255, 0}},
        {165, {0, 255, 191}}, {180, {0, 255, 255}}, {195, {0, 191, 255}}, {212, {0, 119, 255}},
        {240, {0, 0, 255}},   {255, {64, 0, 255}},
    };
    for (const auto& [i, colour] : rows)
        EXPECT_EQ(viewer::hueRampTable[i], colour) << i;
    const Rgb last = viewer::hueRampTable[255];
    EXPECT_EQ((last.r + last.g + last.b) / 3, 106);  // the IR grey level of the top entry
}

TEST(ColourTables, Palettes) {
    EXPECT_EQ(viewer::keypointPalette[0], (Rgb{0, 0, 255}));
    EXPECT_EQ(viewer::keypointPalette[12], (Rgb{255, 0, 0}));
    // Neighbours differ by 85 levels summed over the channels, a third of the full range of 255.
    for (int k = 1; k < 18; ++k) {
        const Rgb a = viewer::keypointPalette[k - 1];
        const Rgb b = viewer::keypointPalette[k];
        const int steps = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        EXPECT_EQ(steps, 85) << k;
    }
    EXPECT_EQ(viewer::planePalette[3], (Rgb{0, 130, 200}));
    // With 18 entries, 21 % 18 = 3, so an index past the end wraps round to the same colour.
    EXPECT_EQ(viewer::planePalette[21 % viewer::planePalette.size()], viewer::planePalette[3]);
}

TEST(ColourTables, DepthTableFollowsTheHueRamp) {
    const std::pair<int, Rgb> rows[] = {
        {0, {255, 12, 0}},   {1, {255, 4, 0}},     {15, {255, 64, 0}},   {30, {255, 128, 0}},
        {45, {255, 191, 0}}, {60, {255, 255, 0}},  {61, {251, 255, 0}},  {90, {128, 255, 0}},
        {120, {0, 255, 0}},  {150, {0, 255, 128}}, {180, {0, 255, 255}}, {210, {0, 128, 255}},
        {240, {0, 0, 255}},  {241, {4, 0, 255}},   {254, {59, 0, 255}},  {255, {0, 0, 255}},
    };
    for (const auto& [i, colour] : rows)
        EXPECT_EQ(viewer::depthColourTable[i], colour) << i;
    // Entries 0 and 255 are left out because their rows above, {255, 12, 0} and {0, 0, 255},
    // depart from the ideal hue by more than one level.
    for (int i = 1; i < 255; ++i) {
        const auto ideal = idealHue(i);
        const Rgb c = viewer::depthColourTable[i];
        EXPECT_LE(std::abs(c.r - 255 * ideal[0]), 1.0) << i;
        EXPECT_LE(std::abs(c.g - 255 * ideal[1]), 1.0) << i;
        EXPECT_LE(std::abs(c.b - 255 * ideal[2]), 1.0) << i;
    }
}
