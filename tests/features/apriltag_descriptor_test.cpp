// fq::AprilTagDescriptor: the patch part is the upright patch descriptor; only the keys compare.
#include "slam/features/apriltag_descriptor.h"

#include "features_test_support.h"
#include "slam/features/ufacd.h"

#include <gtest/gtest.h>

namespace {

// Compares the descriptor once through its base type, where the patch counts, and then through its
// own compare, where only the two keys do.
TEST(AprilTagDescriptor, KeysAloneDecide) {
    const fqMat image = features_test::to_fq(features_test::texture_image(60, 60, 4));
    fq::AprilTagDescriptor a(image, 20, 25), b(image, 40, 30);
    EXPECT_EQ(static_cast<const w::DescriptorFACD&>(a), w::DescriptorFACD(image, 20, 25, w::UFACD::base(0.0f)));
    EXPECT_EQ(a.first_key, 0);
    a.first_key = b.first_key = 7;
    a.second_key = b.second_key = 2;
    // The keys are equal at this point, yet the base comparison still sees two different patches.
    // With the same keys 7 and 2, a.compare(b) gives exactly 1 below.
    EXPECT_LT(static_cast<const w::DescriptorFACD&>(a).compare(b), 0.99f);  // different patches
    struct Case {
        int a1, a2, b1, b2;
        float score;
    };
    // One differing key is enough for a score of 0, and there are no values in between.
    const Case cases[] = {{7, 2, 7, 2, 1.0f}, {7, 2, 8, 2, 0.0f}, {7, 2, 7, 3, 0.0f}, {-1, 0, -1, 0, 1.0f}};
    for (const Case& c : cases) {
        a.first_key = c.a1;
        a.second_key = c.a2;
        b.first_key = c.b1;
        b.second_key = c.b2;
        EXPECT_EQ(a.compare(b), c.score);
        // Descriptors built from keys alone, without an image, must score the same.
        EXPECT_EQ(fq::AprilTagDescriptor(c.a1, c.a2).compare(fq::AprilTagDescriptor(c.b1, c.b2)), c.score);
    }
    EXPECT_FALSE(fq::AprilTagDescriptor(1, 2).is_binary);
}

}  // namespace
