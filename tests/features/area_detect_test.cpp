// AreaDetect: bounds given as fractions or pixels, and the fallbacks with their ERROR lines.
#include "features_test_support.h"

#include "slam/features/area_detect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace features_test;

// Runs each row through the constructor for a 640 x 400 image and checks both the resulting pixels
// and the log.
TEST(AreaDetect, BoundsToPixels) {
    struct Case {
        double min_x, max_x, min_y, max_y;
        int e_min_x, e_max_x, e_min_y, e_max_y;
        const char* error;
    };
    // A bound of -1 selects the image edge. Values from 0 to 1 are fractions, so 0.25 of 640 gives
    // 160 and a maximum of 1 means the full side. Larger values are pixels with the fraction cut
    // off: 600.9 gives 600. A minimum equal to the side, a maximum beyond it or a NaN falls back
    // to the edge.
    const Case cases[] = {
        {-1, -1, -1, -1, 0, 640, 0, 400, nullptr},
        {0.25, 0.75, 0.5, 1, 160, 480, 200, 400, nullptr},
        {0, 1, 0, 1, 0, 640, 0, 400, nullptr},
        {1.5, 600.9, 1.5, 399.9, 1, 600, 1, 399, nullptr},
        {640, -1, -1, -1, 0, 640, 0, 400, " Bad value for detector min_x: 640 / 640"},
        {-1, 700, -1, -1, 0, 640, 0, 400, " Bad value for detector max_x: 700 / 640"},
        {-1, -1, 400, -1, 0, 640, 0, 400, " Bad value for detector min_y 400 / 400"},
        {-1, -1, -1, 1e9, 0, 640, 0, 400, "*Bad value for detector max_y: 1e+09 / 400"},
        {NAN, -1, -1, -1, 0, 640, 0, 400, " Bad value for detector min_x: nan / 640"},
    };
    for (const Case& c : cases) {
        AreaDetect a;
        const Captured cap = capture(fq::log::WARNING, [&] {
            a = AreaDetect(c.min_x, c.max_x, c.min_y, c.max_y, 640, 400);
        });
        EXPECT_EQ(a.min_x, c.e_min_x);
        EXPECT_EQ(a.max_x, c.e_max_x);
        EXPECT_EQ(a.min_y, c.e_min_y);
        EXPECT_EQ(a.max_y, c.e_max_y);
        if (c.error) {
            // The whole line must appear exactly once, so a repeated report fails too.
            EXPECT_EQ(count_of(cap.log, std::string("ERROR: ") + c.error + "\n"), 1) << cap.log;
        } else {
            EXPECT_EQ(cap.log, "");
        }
    }
}

TEST(AreaDetect, ClippedToTheImage) {
    AreaDetect a;
    a.min_x = -5;
    a.max_x = 900;
    a.min_y = 30;
    a.max_y = 10;
    // Here -5 is raised to 0 and 900 lowered to 640. The inverted rows 30 to 10 become the empty
    // range 30 to 30, so the maximum does not stay below the minimum.
    const AreaDetect c = a.clipped(640, 400);
    EXPECT_EQ(c.min_x, 0);
    EXPECT_EQ(c.max_x, 640);
    EXPECT_EQ(c.min_y, 30);
    EXPECT_EQ(c.max_y, 30);
    // A zero or negative image size gives a maximum of 0.
    const AreaDetect z = a.clipped(0, -3);
    EXPECT_EQ(z.max_x, 0);
    EXPECT_EQ(z.max_y, 0);
}

}  // namespace
