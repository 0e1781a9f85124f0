/*
 * Checks the equality of ranges and their text forms: operator<< writes (pose,camera)[first,end],
 * while disp writes first, end and the length.
 */
#include "slam/map/range_print.h"

#include "slam/impl/log/couleur.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using misc_test::StreamCapture;

TEST(RangePrint, EqualityComparesAllFourFields) {
    const w::Range r(3, 1, 120, 180);
    EXPECT_TRUE(r == w::Range(3, 1, 120, 180));
    for (const w::Range& other : {w::Range(4, 1, 120, 180), w::Range(3, 0, 120, 180), w::Range(3, 1, 121, 180),
                                  w::Range(3, 1, 120, 181)})
        EXPECT_FALSE(r == other);
}

TEST(RangePrint, StreamAndConsoleForms) {
    // The colour switch is global, so it is forced on for the expected escape codes and put back
    // at the end for other tests.
    const bool saved = Couleur::color_is_enabled;
    Couleur::color_is_enabled = true;
    const std::vector<w::Range> ranges{{3, 1, 120, 180}, {4, 0, 180, 180}};
    std::ostringstream os;
    os << ranges[0];
    EXPECT_EQ(os.str(), "(3,1)[120,180]");
    // Without this reset the next output would be appended to the first.
    os.str("");
    os << ranges;
    EXPECT_EQ(os.str(), "\x1b[1m(3,1)[120,180](4,0)[180,180]\x1b[0m");
    {
        StreamCapture out(std::cout);
        w::disp(ranges[0]);
        EXPECT_EQ(out.text(), "[120->180=60];");
    }
    {
        StreamCapture out(std::cout);
        w::disp(ranges);
        EXPECT_EQ(out.text(), "\x1b[1m[120->180=60];[180->180=0];\x1b[0m\n");
    }
    {
        StreamCapture out(std::cout);
        // With 1 as second argument the two ranges get different colours, codes 31 and 32.
        w::disp(ranges, 1);
        EXPECT_EQ(out.text(), "\x1b[1m\x1b[31m[120->180=60];\x1b[32m[180->180=0];\x1b[0m\n");
    }
    Couleur::color_is_enabled = saved;
}

}  // namespace
