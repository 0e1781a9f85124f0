// The gesture stream's registries: what each unregister answers and logs, and the platform.
#include "sdk/streams/gesture_stream_impl.h"

#include "sdk/core/logger.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace wq {
namespace {

// One script runs against four registries of a single stream: remove from empty, add two, remove
// the first twice, then remove the second. Each pass leaves its registry empty.
TEST(GestureStream, EachRegistryRemovesOnlyWhatItHoldsAndLogsTheResult) {
    GestureStreamImpl stream(nullptr);
    struct Registry {
        // Type erasure lets registrations with different callback signatures share one loop; the
        // lambdas hold the stream by reference, so the table must not outlive it.
        std::function<int()> add;
        std::function<bool(int)> remove;
        spdlog::level::level_enum level;
        std::string line;
    };
    const Registry registries[] = {
        {[&] { return stream.registerCallback([](const GestureData&) {}); },
         [&](int id) { return stream.unregisterCallback(id); }, spdlog::level::info,
         "sdkgesture unregisterCallback result = "},
        {[&] { return stream.registerDynamicGestureCallback([](const GestureData&) {}); },
         [&](int id) { return stream.UnregisterDynamicGestureCallback(id); }, spdlog::level::info,
         "sdkgesture UnregisterDynamicGestureCallback result = "},
        {[&] { return stream.registerKeypointsCallback([](std::shared_ptr<const std::vector<keypoint>>) {}); },
         [&](int id) { return stream.unregisterKeypointsCallback(id); }, spdlog::level::info,
         "sdkgesture unregisterKeypointsCallback result = "},
        {[&] { return stream.registerSlamKeypointsCallback([](std::shared_ptr<const HandPose>) {}); },
         [&](int id) { return stream.unregisterSlamKeypointsCallback(id); }, spdlog::level::debug,
         "sdkgesture unregisterSlamKeypointsCallback result = "},
    };
    // The SLAM keypoints result is expected at debug, which an info threshold would drop before
    // the capture sees it.
    log::getLogger()->set_level(spdlog::level::trace);
    for (const Registry& r : registries) {
        test::LogCapture logs(log::getLogger());
        EXPECT_FALSE(r.remove(0)) << r.line;  // empty registry
        EXPECT_TRUE(logs.contains(r.level, r.line + "false")) << r.line;
        const int a = r.add();
        const int b = r.add();
        EXPECT_NE(a, b);
        EXPECT_TRUE(r.remove(a)) << r.line;
        // The only earlier removal in this capture answered false, so a "true" line can only come
        // from removing a.
        EXPECT_TRUE(logs.contains(r.level, r.line + "true")) << r.line;
        EXPECT_FALSE(r.remove(a)) << r.line;  // already removed, the other still held
        // Succeeds only if the failed repeat removal of a left b registered.
        EXPECT_TRUE(r.remove(b)) << r.line;
    }
    // The expectations above don't abort the test, so a mismatch still reaches this reset to info.
    log::getLogger()->set_level(spdlog::level::info);
    EXPECT_FALSE(stream.start());
    EXPECT_FALSE(stream.stop());
}

TEST(GestureStream, PlatformDefaultsAndSetting) {
    GestureStreamImpl stream(nullptr);
    EXPECT_EQ(stream.platform(), 3);
    EXPECT_TRUE(stream.platformFlag());
    // Both arguments differ from the defaults (5 against 3, false against true), so ignoring
    // either one fails a check below.
    EXPECT_TRUE(stream.setPlatform(5, false));
    EXPECT_EQ(stream.platform(), 5);
    EXPECT_FALSE(stream.platformFlag());
}

}  // namespace
}  // namespace wq
