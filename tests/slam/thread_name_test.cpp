// Thread names through the operating system: set and read on the calling thread and on another
// thread, the 15-byte cut of Linux, and thread objects without a thread.
#include "slam/impl/threads/thread_name.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets thread names and reads them back through the operating system, running one table of names
// on the calling thread and on a second, then trying a thread object that has no thread.
struct NameCase {
    std::string given;
    std::string read_back;
};

// The cut can drop a distinguishing suffix, as with the index of wq_slam_detection_0. The last
// name needs its explicit length of 6 to carry the embedded NUL, where the name then ends.
const std::vector<NameCase> kNames = {
    {"wq_slam_map", "wq_slam_map"},
    {"wq_slam_detection_0", "wq_slam_detecti"},
    {"wq_slam_fusion_filter", "wq_slam_fusion_"},
    {"abcdefghijklmno", "abcdefghijklmno"},  // exactly 15 bytes
    {"abcdefghijklmnop", "abcdefghijklmno"},
    {"", ""},
    {std::string("wq_a\0b", 6), "wq_a"},
};

TEST(ThreadName, SetAndGetOnTheCallingThread) {
    // Restored at the end, since this is the test runner's own thread.
    const std::string saved = get_current_thread_name();
    ASSERT_NE(saved, "");
    for (const NameCase& c : kNames) {
        EXPECT_TRUE(set_current_thread_name(c.given)) << c.given;
        EXPECT_EQ(get_current_thread_name(), c.read_back) << c.given;
    }
    EXPECT_TRUE(set_current_thread_name(saved));
}

TEST(ThreadName, SetAndGetOnAnotherThread) {
    for (const NameCase& c : kNames) {
        std::promise<void> named;
        std::promise<std::string> seen;
        std::thread t([&] {
            // Keeps the thread alive until it has been named from outside.
            named.get_future().wait();
            seen.set_value(get_current_thread_name());
        });
        EXPECT_TRUE(set_thread_name(t, c.given)) << c.given;
        EXPECT_EQ(get_thread_name(t), c.read_back) << c.given;
        named.set_value();
        EXPECT_EQ(seen.get_future().get(), c.read_back) << c.given;
        t.join();
    }
}

TEST(ThreadName, ThreadObjectWithoutAThread) {
    std::thread none;
    EXPECT_FALSE(set_thread_name(none, "wq_none"));
    EXPECT_EQ(get_thread_name(none), "");
}

}  // namespace
