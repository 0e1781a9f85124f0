// The replay program's command line: every value read whole, counts refused rather than cast,
// lengths finite and non-negative, and the folder given once.
#include "replay_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using wq::replay::Parsed;

// Puts the program name at index 0, because parse_options receives a full argument vector with its
// count. The vector is taken by value, so the insertion leaves a caller's table row unchanged. The
// error string is overwritten on each call, and a reused one holds only the last call's messages.
Parsed parse(std::vector<const char*> args, wq::replay::Options& o, std::string& error) {
    args.insert(args.begin(), "wqslam-replay");
    std::ostringstream err;
    const Parsed p = wq::replay::parse_options(int(args.size()), args.data(), o, err);
    error = err.str();
    return p;
}

TEST(ReplayOptions, ValuesAreTakenExactly) {
    wq::replay::Options o;
    std::string error;
    // An assertion rather than an expectation, since the lines below dereference values that exist
    // only after a successful parse.
    ASSERT_EQ(parse({"rec", "--frames", "18446744073709551615", "--min-localised", "0", "--max-ate", "0.0125",
                     "--groundtruth", "gt.csv", "--trajectory", "out.tum", "--filter-trajectory", "fused.tum", "--verbose",
                     "--no-loop-closure", "--imu-bias"},
                    o, error),
              Parsed::run)
        << error;
    EXPECT_EQ(o.recording, "rec");
    // This is the largest unsigned 64-bit value. A detour through double or a signed type would
    // not keep it.
    EXPECT_EQ(*o.frames, 18446744073709551615u);
    // An explicit zero has to arrive as a given value, distinct from an option left out.
    EXPECT_EQ(*o.min_localised, 0u);
    EXPECT_EQ(*o.max_ate, 0.0125);
    EXPECT_EQ(o.groundtruth, "gt.csv");
    EXPECT_EQ(o.trajectory, "out.tum");
    EXPECT_EQ(o.filter_trajectory, "fused.tum");
    EXPECT_TRUE(o.verbose);
    EXPECT_FALSE(o.loop_closure);
    EXPECT_TRUE(o.imu_bias);
    EXPECT_EQ(error, "");
    // Fresh objects are used here because both switches were flipped in o above.
    EXPECT_FALSE(wq::replay::Options().imu_bias) << "off by default";
    EXPECT_TRUE(wq::replay::Options().loop_closure) << "on by default";
    wq::replay::Options h;
    // Help needs no recording folder, unlike --verbose alone, which the table below expects to be
    // refused.
    EXPECT_EQ(parse({"--help"}, h, error), Parsed::help);
}

TEST(ReplayOptions, RefusalsTable) {
    // Each message is only a fragment that the error text must contain. Among the rows,
    // 18446744073709551616 is one past the largest count and 1e999 is beyond the range of double.
    struct Case {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"rec", "--frames", "1e3"}, "--frames needs a whole number from 0 to 18446744073709551615, not \"1e3\""},
        {{"rec", "--frames", "-1"}, "not \"-1\""},
        {{"rec", "--frames", "2.5"}, "not \"2.5\""},
        {{"rec", "--frames", "18446744073709551616"}, "not \"18446744073709551616\""},
        {{"rec", "--frames", ""}, "not \"\""},
        {{"rec", "--frames", " 5"}, "not \" 5\""},
        {{"rec", "--min-localised", "0x10"}, "--min-localised needs a whole number"},
        {{"rec", "--max-ate", "nan"}, "--max-ate needs a finite non-negative number of metres, not \"nan\""},
        {{"rec", "--max-ate", "1e999"}, "not \"1e999\""},
        {{"rec", "--max-ate", "-0.01"}, "not \"-0.01\""},
        {{"rec", "--max-ate", "0.01m"}, "not \"0.01m\""},
        {{"rec", "--frames"}, "--frames needs a value"},
        {{"rec", "--fast"}, "unknown option --fast"},
        {{"rec", "other"}, "one recording folder only"},
        {{"--verbose"}, "no recording folder"},
    };
    for (const Case& c : cases) {
        // New options for each row, so that nothing parsed earlier can influence a refusal.
        wq::replay::Options o;
        std::string error;
        EXPECT_EQ(parse(c.args, o, error), Parsed::refused) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
