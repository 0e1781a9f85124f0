// The child runner of the housekeeping tests: its child is a fresh process, in which neither the
// state nor the locks an earlier test left behind exist, and each call of a test runs its own body.
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A lock held by a thread of the first test until the end of the program, and a mark it leaves.
struct LeftBehind {
    std::mutex held;
    std::mutex wake_lock;
    std::condition_variable wake;
    bool release = false;
    std::thread holder;
    int mark = 0;

    void start() {
        std::mutex started_lock;
        std::condition_variable started;
        bool locked = false;
        holder = std::thread([&] {
            std::lock_guard hold(held);
            {
                std::lock_guard guard(started_lock);
                locked = true;
            }
            started.notify_one();
            std::unique_lock guard(wake_lock);
            wake.wait(guard, [&] { return release; });
        });
        std::unique_lock guard(started_lock);
        started.wait(guard, [&] { return locked; });
    }
    ~LeftBehind() {
        if (!holder.joinable()) return;
        {
            std::lock_guard guard(wake_lock);
            release = true;
        }
        wake.notify_one();
        holder.join();
    }
};

LeftBehind& left_behind() {
    static LeftBehind state;
    return state;
}

TEST(RunInChild, AnEarlierTestLeavesALockHeldAndAMark) {
    left_behind().mark = 1;
    if (!left_behind().holder.joinable()) left_behind().start();
    EXPECT_FALSE(left_behind().held.try_lock());
}

TEST(RunInChild, TheChildHasNeitherTheLockNorTheMark) {
    const std::string failures = misc_test::run_in_child([] {
        std::string failed;
        if (left_behind().mark != 0) failed += "an earlier test's mark; ";
        if (!left_behind().held.try_lock()) failed += "a lock held by a thread the child does not have; ";
        else left_behind().held.unlock();
        return failed;
    });
    EXPECT_EQ(failures, "");
}

TEST(RunInChild, EachCallRunsItsOwnBody) {
    EXPECT_EQ(misc_test::run_in_child([] { return std::string("first"); }), "first");
    EXPECT_EQ(misc_test::run_in_child([] { return std::string("second"); }), "second");
    EXPECT_EQ(misc_test::run_in_child([]() -> std::string { throw std::runtime_error("thrown"); }),
              "exception: thrown");
}

}  // namespace
