// Checks every callback registry's tests share: removing a callback returns only once its running
// call has returned, and a callback that removes itself neither waits for itself nor runs again.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace wq::test {

// The registry under test, seen through three operations:
//   add(std::function<void()>) -> int   registers a callback that runs the given function
//   remove(int) -> bool                 unregisters it
//   fire()                              makes the registry call its callbacks once, on this thread
struct RegistryOps {
    std::function<int(std::function<void()>)> add;
    std::function<bool(int)> remove;
    std::function<void()> fire;
};

// A call runs on a firing thread and is still busy when another thread removes the callback; the
// removal must not return before the call has. Each round's call keeps going for a while after
// the remover has started, so a removal that does not wait returns first nearly every round.
inline void expectRemovalWaitsForRunningCall(const RegistryOps& ops, int rounds) {
    int returnedEarly = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<bool> entered{false};
        std::atomic<bool> removing{false};
        std::atomic<bool> finished{false};
        const int id = ops.add([&] {
            if (entered.exchange(true)) return;  // only the first call of the round is watched
            while (!removing.load()) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) std::this_thread::yield();
            finished.store(true);
        });
        ASSERT_GE(id, 0);
        std::thread firing([&] { ops.fire(); });
        while (!entered.load()) std::this_thread::yield();
        removing.store(true);
        EXPECT_TRUE(ops.remove(id));
        if (!finished.load()) ++returnedEarly;
        firing.join();
    }
    EXPECT_EQ(returnedEarly, 0) << "removal returned while the callback was still running";
}

// The callback removes itself on its first call: the removal returns (no deadlock), reports
// success, and later fires do not call it.
inline void expectSelfRemovalReturnsAtOnce(const RegistryOps& ops) {
    std::atomic<int> calls{0};
    std::atomic<int> id{-1};
    std::atomic<bool> removed{false};
    id = ops.add([&] {
        ++calls;
        removed = ops.remove(id.load());
    });
    ASSERT_GE(id.load(), 0);
    ops.fire();
    EXPECT_TRUE(removed.load());
    ops.fire();
    ops.fire();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace wq::test
