// Runs in its own process: the identifiers are process-wide and start at 1.
#include "slam/map/anchor3d.h"

#include <gtest/gtest.h>

TEST(AnchorIdentifiers, FirstTwoInAFreshProcess) {
    EXPECT_EQ(Anchor3D::gen_id(), 1);
    EXPECT_EQ(Anchor3D::gen_id(), 2);
}
