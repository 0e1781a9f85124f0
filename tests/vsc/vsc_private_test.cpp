// The VSC engine's threads on the emulated bus: the reader's claim, transfer and release, its
// failures and retries, the publisher's delivery and idle pauses, the stereo block reader, and
// calls from inside callbacks.
#include "tests/support/stereo_frames.h"
#include "tests/vsc/vsc_fixture.h"

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <future>

namespace wq::test {
namespace {

using namespace wq::test::vsc;
using FqSlam::stereo;

// OS names of this process's threads.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    // If the directory could not be opened the condition is null at once and the result is an
    // empty list.
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // A thread can end between the listing and this open. The read then fails and an empty
        // name is stored, which matches no name the tests look for.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    if (tasks) {
        closedir(tasks);
    }
    return names;
}

// Compares whole names, because "wq_sdk_vsc" is also the beginning of "wq_sdk_vsc_pub" and a
// prefix match would count the publisher as a reader.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const std::string& n : threadNames()) {
        count += n == name ? 1 : 0;
    }
    return count;
}

// Builds a complete stereo payload whose device time follows from its number, so frame 42 must
// arrive with time 5042 and a mix-up of frames shows.
Bytes fisheyeWithKeypoints(uint32_t frameNumber) {
    frames::BlockSpec block;
    block.frameNumber = frameNumber;
    block.deviceTime = 5000 + frameNumber;
    // Begin and end for each of the two images: image 0 takes keypoints 0 and 1, image 1 takes
    // keypoint 0. The ranges may overlap.
    block.ranges = {0, 2, 0, 1};
    // The second point is the last pixel of a 640 by 400 image, so a bound that is off by one
    // would drop it.
    block.keypoints = {{0, 10, 20}, {1, 639, 399}};
    block.pointCount = 2;
    block.points = {{1, 2, 3}, {4, 5, 6}};
    block.ids = {7, 8};
    return fisheye(14, 640, 800, 3, frames::stereoBlock(block), frameNumber, 123);
}

// Follows one payload the whole way: completed on the bus, unpacked by the reader, handed over to
// the publisher thread and delivered to the connected slots.
TEST_F(VscFixture, StereoPayloadsReachTheCallbackWithImagesBlockKeypointsAndDeviceTime) {
    Collector<std::shared_ptr<const stereo>> received;
    std::atomic<bool> onPublisher{false};
    engine->m_stereo_signal.connect(received.slot());
    engine->m_stereo_signal.connect([&](auto) {
        // Linux limits a thread name to 16 bytes with its terminator, so this buffer holds any
        // name.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        onPublisher = std::string(name) == "wq_sdk_vsc_pub";
    });
    startStreaming();
    deliver({fisheyeWithKeypoints(42)});
    // Delivery happens on another thread, so the test polls. The ASSERT also protects the access
    // to the first value below.
    ASSERT_TRUE(eventually([&] { return received.size() == 1; }));
    const auto packet = received.values()[0];
    EXPECT_EQ(packet->images.size(), 2u);
    EXPECT_EQ(packet->images.at(0).width, 640u);
    EXPECT_EQ(packet->dataSize, 65336u);
    EXPECT_EQ(packet->frameNumber, 42);
    EXPECT_EQ(packet->edgeTimestamp, 5042);
    EXPECT_TRUE(packet->timestampValid);
    ASSERT_EQ(packet->images.at(0).keypoints.size(), 2u);
    EXPECT_EQ(packet->images.at(0).keypoints[1].x, 639);
    // Descriptors are generated from section and position, so this shows that keypoint 1 got its
    // own descriptor and not that of a neighbour.
    EXPECT_EQ(packet->images.at(0).keypoints[1].descriptor, frames::descriptorOf(0, 1));
    EXPECT_EQ(packet->images.at(1).keypoints.size(), 1u);
    ASSERT_TRUE(packet->points);
    EXPECT_EQ(packet->points->ids, (std::vector<uint64_t>{7, 8}));
    // The naming slot runs after the collecting one, so the packet can be seen before it has run.
    EXPECT_TRUE(eventually([&] { return onPublisher.load(); }));
    EXPECT_EQ(bus.eventThreadName(), "wq_sdk_usb_e");
    EXPECT_TRUE(eventually([] { return threadsNamed("wq_sdk_vsc") == 1; }));
    EXPECT_TRUE(eventually([] { return threadsNamed("wq_sdk_vsc_pub") == 1; }));
}

// One full cycle of taking and giving back the interface. The statistics are counters, so this
// checks that each step happened once, not the order of the steps.
TEST_F(VscFixture, AnActiveKernelDriverIsDetachedForTheClaimAndReattachedOnStop) {
    bus.setKernelDriverActive(true);
    ASSERT_TRUE(engine->start());
    InterfaceStats stats = bus.interfaces();
    EXPECT_EQ(stats.detaches, 1);
    EXPECT_EQ(stats.claims, 1);
    // Interface 2 comes from the configuration descriptor. The fallback without a readable
    // descriptor would be 0.
    EXPECT_EQ(stats.claimed, std::set<int>{2});
    engine->stop();
    // The first value was a snapshot, so the counters have to be fetched again after the stop.
    stats = bus.interfaces();
    EXPECT_EQ(stats.releases, 1);
    EXPECT_EQ(stats.attaches, 1);
    EXPECT_TRUE(stats.claimed.empty());
    EXPECT_EQ(bus.allocatedTransfers(), 0);
}

// The reader keeps trying while start() waits, and start() gives up in the end. A detach that
// fails does not prevent the claim from being tried: both errors are logged.
TEST_F(VscFixture, ClaimAndDescriptorFailuresRetryOncePerVirtualSecond) {
    bus.failClaim(kAlways);
    bus.setKernelDriverActive(true);
    bus.failDetach(kAlways);
    EXPECT_FALSE(engine->start());
    const InterfaceStats stats = bus.interfaces();
    EXPECT_GE(stats.claimCalls, 3);
    EXPECT_EQ(stats.claimCalls, clock.sleepCount(1s));  // one pause after each failed pass
    EXPECT_TRUE(logs.contains(spdlog::level::err, "libusb_claim_interface() error: LIBUSB_ERROR_BUSY (-6)"));
    EXPECT_TRUE(logs.contains(spdlog::level::err, "libusb_detach_kernel_driver() error: LIBUSB_ERROR_ACCESS (-3)"));
    EXPECT_TRUE(logs.contains(spdlog::level::err, "Failed to claim interface"));

    // Without a readable descriptor the reader falls back to interface 0.
    bus.failClaim(0);
    // The detach failure is still armed, so the driver is made inactive to leave the unreadable
    // descriptor as the one fault of this part.
    bus.setKernelDriverActive(false);
    bus.failConfigDescriptor(kAlways);
    // The same engine is started again, so the failed start must have left it in a state from
    // which it can run.
    ASSERT_TRUE(engine->start());
    EXPECT_EQ(bus.interfaces().claimed, std::set<int>{0});
    EXPECT_TRUE(logs.contains(spdlog::level::warn,
                              "Interface type LIBUSB_CLASS_VENDOR_SPEC not found, using default interface 0"));
}

// A lost device ends the reader without a call to stop(), unlike failed claims or submissions,
// which lead to another pass. The interface and the transfer must be given back on this path too.
TEST_F(VscFixture, ANoDeviceCompletionEndsTheReaderAndReleasesTheInterface) {
    startStreaming();
    bus.unplug(1);
    // The reader finishes on its own thread, so running() turns false some time after the unplug.
    ASSERT_TRUE(eventually([&] { return !engine->running(); }));
    EXPECT_TRUE(bus.interfaces().claimed.empty());
    EXPECT_TRUE(logs.contains(spdlog::level::warn,
                              "VSC device disconnected, transfer status: LIBUSB_TRANSFER_NO_DEVICE (5)"));
    EXPECT_EQ(bus.allocatedTransfers(), 0);
    EXPECT_FALSE(engine->stopStereoStreaming());  // not running: refused
}

// The bus swallows the cancellation, so stop() must bound its wait: ten attempts, then an error.
// The interface is released all the same, but the transfer must stay allocated because libusb
// still refers to it.
TEST_F(VscFixture, ACancellationThatNeverCompletesGivesUpAfterTenPasses) {
    startStreaming();
    bus.setCancelNeverCompletes(true);
    engine->stop();
    EXPECT_EQ(logs.count(spdlog::level::info, "Canceling VSC transfer..."), 10);
    EXPECT_TRUE(logs.contains(spdlog::level::err, "Cannot cancel VSC transfer, libusb_close() may hang or crash"));
    EXPECT_TRUE(bus.interfaces().claimed.empty());
    // The transfer is kept, not freed while in flight; once it completes the engine frees it.
    EXPECT_EQ(bus.allocatedTransfers(), 1);
    // Lets the cancellation complete while the engine still exists; the test with a late
    // completion after destruction covers the other order.
    bus.setCancelNeverCompletes(false);
    ASSERT_TRUE(eventually([&] { return bus.submittedTransfers() == 0; }));
    // The bus marks the transfer done before its callback runs: the engine has seen the completion
    // only once the delivery is over.
    ASSERT_TRUE(bus.waitIdle());
    engine.reset();
    EXPECT_EQ(bus.allocatedTransfers(), 0);
}

// Repeats start and stop a hundred times to catch rare interleavings of the cancellation, its
// completion and the reader's exit.
TEST_F(VscFixture, StoppingWithATransferPendingCancelsItAndReturnsEveryTime) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        startStreaming();
        // Waits for the submission, so that stop() really meets a pending transfer and not a
        // reader that has yet to submit one.
        ASSERT_TRUE(eventually([&] { return bus.submittedTransfers() == 1; }));
        engine->stop();
        EXPECT_FALSE(engine->running());
        EXPECT_EQ(bus.submittedTransfers(), 0);
        EXPECT_TRUE(bus.interfaces().claimed.empty());
        // Lets the completion's delivery finish, so the allocation count is final and nothing from
        // this round runs into the next.
        ASSERT_TRUE(bus.waitIdle());
        EXPECT_EQ(bus.allocatedTransfers(), 0);
    }
    EXPECT_EQ(logs.count(spdlog::level::err, "Cannot cancel VSC transfer, libusb_close() may hang or crash"), 0);
}

// The order matters here: stop() gives up, the engine is destroyed, and then the completion
// arrives. Whatever the completion callback uses must therefore outlive the engine.
TEST_F(VscFixture, ATransferStillInFlightAtDestructionIsFreedByItsLateCompletion) {
    startStreaming();
    bus.setCancelNeverCompletes(true);
    engine->stop();
    engine.reset();
    EXPECT_TRUE(logs.contains(spdlog::level::err, "VSC transfer still in flight at destruction; left to libusb"));
    EXPECT_EQ(bus.allocatedTransfers(), 1);
    // The completion arrives after the engine is gone: it must not call into it, and it frees
    // what nobody else can free any more.
    bus.setCancelNeverCompletes(false);
    ASSERT_TRUE(eventually([&] { return bus.submittedTransfers() == 0; }));
    ASSERT_TRUE(bus.waitIdle());
    EXPECT_EQ(bus.allocatedTransfers(), 0);
    EXPECT_TRUE(logs.contains(spdlog::level::info,
                              "Abandoned VSC transfer completed: LIBUSB_TRANSFER_CANCELLED (3), freed"));
    // The late completion must not be handled like one of a live engine, which could log a
    // disconnect.
    EXPECT_EQ(logs.countPrefix("VSC device disconnected"), 0);
}

// A completion makes the engine submit its transfer again. When that fails ten times the pass
// ends, the interface is released, and after one pause a new pass claims it: two claims and one
// release in total.
TEST_F(VscFixture, TenFailedResubmissionsEndThePassAndTheReaderStartsOverAfterASecond) {
    startStreaming();
    // Starting may already have paused, so the pauses are counted from here.
    const int pausesBefore = clock.sleepCount(1s);
    // The failures have to be armed before the completion is queued, because the completion sets
    // off the resubmission.
    bus.failSubmit(10, LIBUSB_ERROR_IO);
    bus.queueStatus(LIBUSB_TRANSFER_TIMED_OUT);
    // Waits for the second claim and the new submission together. The claim alone comes too early:
    // the payload below needs a transfer that can carry it.
    ASSERT_TRUE(eventually([&] { return bus.interfaces().claims == 2 && bus.submittedTransfers() == 1; }));
    EXPECT_EQ(logs.count(spdlog::level::err, "Too much VSC transfer errors"), 1);
    EXPECT_TRUE(logs.contains(spdlog::level::warn, "VSC transfer status: LIBUSB_TRANSFER_TIMED_OUT (2)"));
    EXPECT_EQ(clock.sleepCount(1s), pausesBefore + 1);
    EXPECT_EQ(bus.interfaces().releases, 1);

    // Streaming again: payloads flow.
    Collector<std::shared_ptr<const FqSlam::stereo>> received;
    engine->m_stereo_signal.connect(received.slot());
    deliver({fisheyeWithKeypoints(1)});
    EXPECT_TRUE(eventually([&] { return received.size() == 1; }));
}

// Passes one and two each claim, fail to submit and release; pass three succeeds. That gives three
// claims, two releases and one allocated transfer, so the failed passes leave none behind. The
// counters are read without polling, so start() must not return before the good pass.
TEST_F(VscFixture, SubmitErrorsAtTheStartOfAPassRetryAfterASecond) {
    bus.failSubmit(2, LIBUSB_ERROR_NO_MEM);
    ASSERT_TRUE(engine->start());
    EXPECT_EQ(logs.count(spdlog::level::err, "libusb_submit_transfer() error: LIBUSB_ERROR_NO_MEM (-11)"), 2);
    EXPECT_EQ(bus.interfaces().claims, 3);
    EXPECT_EQ(bus.interfaces().releases, 2);
    EXPECT_EQ(bus.allocatedTransfers(), 1);
}

// Records without a slot stay queued, and the publisher must pause between looks instead of
// spinning on a queue that is not empty.
TEST_F(VscFixture, ParkedRecordsWithoutACallbackLetThePublisherSleepAndAreDeliveredOnConnect) {
    startStreaming();
    for (uint64_t t = 1; t <= 3; ++t) {
        auto record = std::make_shared<FqSlam::rgb>();
        record->deviceTimestamp = t;
        engine->m_rgb_queue.push(record);
    }
    const int before = clock.sleepCount(1ms);
    // More than twenty further pauses while the records are parked show that the publisher keeps
    // sleeping.
    EXPECT_TRUE(eventually([&] { return clock.sleepCount(1ms) > before + 20; }));
    // Three records went in and two remain: the queue drops the oldest, so the timestamps
    // delivered below are 2 and 3.
    EXPECT_EQ(engine->m_rgb_queue.size(), 2u);

    Collector<std::shared_ptr<const FqSlam::rgb>> received;
    engine->m_rgb_signal.connect(received.slot());
    ASSERT_TRUE(eventually([&] { return received.size() == 2; }));
    EXPECT_EQ(received.values()[0]->deviceTimestamp, 2u);
    EXPECT_EQ(received.values()[1]->deviceTimestamp, 3u);
    EXPECT_EQ(engine->numSlots(), 1);
}

// The record is queued before the first start and has no slot during that run, so neither start()
// nor stop() may clear the queue.
TEST_F(VscFixture, QueuedRecordsSurviveStopAndAreDeliveredAfterTheNextStart) {
    Collector<std::shared_ptr<const FqSlam::audio>> received;
    auto record = std::make_shared<FqSlam::audio>();
    engine->m_audio_queue.push(record);
    ASSERT_TRUE(engine->start());
    engine->stop();
    // Connecting while the engine is stopped delivers nothing by itself; the publisher of the next
    // run has to do it.
    engine->m_audio_signal.connect(received.slot());
    EXPECT_EQ(received.size(), 0u);
    ASSERT_TRUE(engine->start());
    EXPECT_TRUE(eventually([&] { return received.size() == 1; }));
}

// The slot runs on the publisher thread, which cannot join itself. stop() must therefore return
// from there without waiting for that thread, and start() must refuse, since it would have to join
// the old threads first.
TEST_F(VscFixture, ACallbackThatStopsTheEngineEndsCleanlyAndStartFromItIsRefused) {
    std::atomic<int> calls{0};
    // Begins as true, so that false can come only from the refused start.
    std::atomic<bool> startResult{true};
    engine->m_stereo_signal.connect([&](auto) {
        startResult = engine->start();
        engine->stop();
        // Counted last, so once the test sees 1 the result of start() has been stored and stop()
        // has returned.
        ++calls;
    });
    startStreaming();
    deliver({fisheyeWithKeypoints(1)});
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_FALSE(startResult);
    EXPECT_TRUE(logs.contains(spdlog::level::err, "VSC_Private::start called from a VSC callback: refused"));
    // The threads end after the callback has returned, so the state is polled.
    EXPECT_TRUE(eventually([&] { return !engine->running(); }));
    EXPECT_TRUE(bus.interfaces().claimed.empty());
    // Another thread's start joins the ended threads and runs again.
    ASSERT_TRUE(engine->start());
    EXPECT_TRUE(eventually([] { return threadsNamed("wq_sdk_vsc") == 1; }));
}

// The second start succeeds without creating another pair of threads.
TEST_F(VscFixture, TwoStartsLeaveOneReaderAndOnePublisher) {
    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(engine->start());
    // The id may be set a little after start() returns, so the test waits until it is positive
    // before building a path from it.
    ASSERT_TRUE(eventually([&] { return engine->getVscThreadId() > 0; }));
    EXPECT_TRUE(eventually([] { return threadsNamed("wq_sdk_vsc") == 1; }));
    EXPECT_TRUE(eventually([] { return threadsNamed("wq_sdk_vsc_pub") == 1; }));
    // The id is a kernel task id, so it can be looked up under /proc. The name found there shows
    // that it belongs to the publisher and not to the reader.
    std::ifstream comm("/proc/self/task/" + std::to_string(engine->getVscThreadId()) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "wq_sdk_vsc_pub");
    engine->stop();
    // A joined thread leaves the process's task list a moment after the join returns (the kernel
    // wakes the joiner before it releases the task), so the count is read until it settles.
    EXPECT_TRUE(eventually([] { return threadsNamed("wq_sdk_vsc") == 0; }));
    EXPECT_TRUE(eventually([] { return threadsNamed("wq_sdk_vsc_pub") == 0; }));
}

// Sets the flags directly, without requests or threads. The first one is cleared before the second
// is set, so each must count on its own.
TEST_F(VscFixture, ThermalAndEdgeLocalisationCountAsEnabledStreams) {
    EXPECT_FALSE(engine->anyStreamEnabled());
    engine->m_thermal_enabled = true;
    EXPECT_TRUE(engine->anyStreamEnabled());
    engine->m_thermal_enabled = false;
    engine->m_edge_loc_enabled = true;
    EXPECT_TRUE(engine->anyStreamEnabled());
}

// Runs payloads, slot changes and stream changes against each other. The number of deliveries
// depends on timing and is not checked; the test looks for crashes, hangs, refused commands and an
// interface left claimed.
TEST_F(VscFixture, PayloadStormWhileCallbacksAndStreamsChange) {
    startStreaming();
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const Bytes payload = fisheyeWithKeypoints(3);
        const Bytes colour = withShortHeader(1, 1, pattern(460800, 1));
        while (!done) {
            // Keeps the backlog small. Without the limit the feeder could outrun the reader and
            // the queue would grow without bound.
            if (bus.queuedCompletions() < 4) {
                bus.queuePayload(payload);
                bus.queuePayload(colour);
            }
            std::this_thread::yield();
        }
    });
    std::atomic<int> delivered{0};
    for (int round = 0; round < 30; ++round) {
        auto a = engine->m_stereo_signal.connect([&](auto) { ++delivered; });
        auto b = engine->m_rgb_signal.connect([&](auto) { ++delivered; });
        EXPECT_TRUE(engine->startRgbStreaming(1, 1, 0));
        std::this_thread::sleep_for(1ms);
        // One slot goes while the colour stream is on and the other after it was stopped, so both
        // orders occur in each round.
        a.disconnect();
        EXPECT_TRUE(engine->stopRgbStreaming(0));
        b.disconnect();
        // In rounds 9, 19 and 29 the colour stream is already off, so stopping stereo stops the
        // last stream. The threads must end and start again while the feeder goes on.
        if (round % 10 == 9) {
            EXPECT_TRUE(engine->stopStereoStreaming());
            EXPECT_FALSE(engine->running());
            EXPECT_TRUE(engine->startStereoStreaming());
        }
    }
    done = true;
    // The feeder is joined before the engine stops and before the locals it refers to go out of
    // scope.
    feeder.join();
    engine->stop();
    EXPECT_TRUE(bus.interfaces().claimed.empty());
}

// ---- the publisher's block reader ----------------------------------------------------------------

std::shared_ptr<stereo> packetWith(const frames::BlockSpec& spec, int images, uint32_t width, uint32_t height) {
    // Builds a packet as the block reader receives it, so the reader can be called without a bus
    // or threads. A count other than 4 gives the two images 0 and 1. Width and height may be 0 for
    // frames that carry no image.
    auto packet = std::make_shared<stereo>();
    const std::vector<int> positions = images == 4 ? std::vector<int>{0, 1, 3, 2} : std::vector<int>{0, 1};
    for (const int position : positions) {
        packet->images[position].width = width;
        packet->images[position].height = height;
    }
    const Bytes block = frames::stereoBlock(spec);
    packet->data = FqSlam::copyToByteBuffer(block.data(), block.size());
    // The length is kept apart from the buffer, so both must be set from the same block.
    packet->dataSize = static_cast<uint32_t>(block.size());
    return packet;
}

TEST(VscBlockReader, FourCamerasReadTheirTimeAt71124AndTheSecondSectionAtPositionsThreeAndTwo) {
    frames::BlockSpec spec;
    // The four-camera time lies at offset 71124, beyond the 65336 bytes of the two-camera block
    // used above, so the block must be longer.
    spec.size = 93000;
    spec.frameNumber = 9;
    spec.deviceTime = 1;  // the two-camera offset: not used with four images
    spec.deviceTime4 = 777;
    spec.ranges = {0, 1, 0, 0};
    // The first pair belongs to image 3 and the second to image 2. Image 3 thus gets two keypoints
    // and image 2 gets one, and both start with x = 7 because both ranges begin at 0.
    spec.ranges2 = {0, 2, 0, 1};
    spec.keypoints = {{0, 5, 6}};
    spec.keypoints2 = {{0, 7, 8}, {1, 9, 10}};
    auto packet = packetWith(spec, 4, 640, 400);
    FqSlam::readVscStereoBlock(*packet, 640, 400);
    EXPECT_EQ(packet->edgeTimestamp, 777);
    EXPECT_EQ(packet->frameNumber, 9);
    EXPECT_EQ(packet->images.at(0).keypoints.size(), 1u);
    ASSERT_EQ(packet->images.at(3).keypoints.size(), 2u);
    EXPECT_EQ(packet->images.at(3).keypoints[0].x, 7);
    EXPECT_EQ(packet->images.at(3).keypoints[0].descriptor, frames::descriptorOf(1, 0));
    ASSERT_EQ(packet->images.at(2).keypoints.size(), 1u);
    EXPECT_EQ(packet->images.at(2).keypoints[0].x, 7);
}

// The sign of a range's end is a flag and its magnitude the limit: -2 reads keypoints 0 and 1. One
// negative end marks image 0 as well, although its own end is positive.
TEST(VscBlockReader, ANegativeEndMarksEveryTouchedImageAndIsReadAsItsAbsoluteValue) {
    frames::BlockSpec spec;
    spec.frameNumber = 1;
    spec.deviceTime = 2;
    spec.ranges = {0, 1, 0, -2};
    spec.keypoints = {{0, 5, 6}, {1, 7, 8}};
    auto packet = packetWith(spec, 2, 640, 400);
    FqSlam::readVscStereoBlock(*packet, 640, 400);
    EXPECT_TRUE(packet->images.at(0).subpixel);
    EXPECT_TRUE(packet->images.at(1).subpixel);
    EXPECT_EQ(packet->images.at(1).keypoints.size(), 2u);

    // The same ranges with a positive end are the counter-check: no image is marked. The packet is
    // built anew because the reader writes its results into it.
    spec.ranges = {0, 1, 0, 2};
    packet = packetWith(spec, 2, 640, 400);
    FqSlam::readVscStereoBlock(*packet, 640, 400);
    EXPECT_FALSE(packet->images.at(0).subpixel);
    EXPECT_FALSE(packet->images.at(1).subpixel);
}

// Sub-pixel coordinates count in 1/32 pixel: the image bounds them in that unit, not in pixels.
TEST(VscBlockReader, SubPixelKeypointsAreBoundedInTheirOwnUnit) {
    frames::BlockSpec spec;
    spec.frameNumber = 1;
    spec.deviceTime = 2;
    // Image 0 takes keypoints 0 to 2 and image 1 takes keypoint 3. The negative end switches both
    // to sub-pixel units.
    spec.ranges = {0, 3, 3, -4};
    // The limits are 640 * 32 = 20480 and 400 * 32 = 12800, both exclusive: 20479 and 12799 stay.
    // Bounds in plain pixels would drop 3200 as well.
    spec.keypoints = {{0, 3200, 3200}, {1, 20480, 0}, {2, 0, 12800}, {3, 20479, 12799}};
    auto packet = packetWith(spec, 2, 640, 400);
    FqSlam::readVscStereoBlock(*packet, 640, 400);
    ASSERT_EQ(packet->images.at(0).keypoints.size(), 1u) << "(100, 100) px kept; x = 640 px and y = 400 px dropped";
    EXPECT_EQ(packet->images.at(0).keypoints[0].x, 3200);
    ASSERT_EQ(packet->images.at(1).keypoints.size(), 1u);
    EXPECT_EQ(packet->images.at(1).keypoints[0].y, 12799);
}

// With image sizes of 0 every keypoint would be out of bounds, so the size passed as arguments has
// to serve. Of the three points, x = 640 and y = 400 lie just outside and are dropped.
TEST(VscBlockReader, DataOnlyFramesBoundKeypointsByTheHeadersSize) {
    frames::BlockSpec spec;
    spec.frameNumber = 1;
    spec.deviceTime = 2;
    spec.ranges = {0, 3, 0, 0};
    spec.keypoints = {{0, 639, 399}, {1, 640, 0}, {2, 0, 400}};
    auto packet = packetWith(spec, 2, 0, 0);  // format 2: images without size
    FqSlam::readVscStereoBlock(*packet, 640, 400);
    ASSERT_EQ(packet->images.at(0).keypoints.size(), 1u);
    EXPECT_EQ(packet->images.at(0).keypoints[0].x, 639);
}

// Number 0 stands for no number. The device time of 55 must then be ignored as well and reported
// as -1, while the log still shows it.
TEST(VscBlockReader, AFrameWithoutNumberGetsMinusOneAndNoFlag) {
    LogCapture logs{wq::vsc::log::getLogger()};
    // The two expected lines are at trace and debug level, so the level is lowered for this call
    // and raised again right after it.
    wq::vsc::log::logger().set_level(spdlog::level::trace);
    frames::BlockSpec spec;
    spec.frameNumber = 0;
    spec.deviceTime = 55;
    spec.aux = 1.5f;
    auto packet = packetWith(spec, 2, 640, 400);
    // Set beforehand, so that false at the end shows the reader clearing it.
    packet->timestampValid = true;
    FqSlam::readVscStereoBlock(*packet, 640, 400);
    wq::vsc::log::logger().set_level(spdlog::level::info);
    EXPECT_EQ(packet->frameNumber, -1);
    EXPECT_EQ(packet->edgeTimestamp, -1);
    EXPECT_FALSE(packet->timestampValid);
    EXPECT_TRUE(logs.contains(spdlog::level::trace, "No frame No"));
    EXPECT_TRUE(logs.contains(spdlog::level::debug, "Fisheye image without timestamp (n:0, t:55, m:1.5)"));
}

TEST(VscBlockReader, EveryBlockLengthIsReadWithoutReadingPastIt) {
    frames::BlockSpec spec;
    spec.size = 93000;
    spec.frameNumber = 1;
    spec.deviceTime = 2;
    spec.deviceTime4 = 3;
    // Ranges and point count ask for far more data than a short block holds, so the reader has to
    // check them against the real length.
    spec.ranges = {0, 768, 0, 768};
    spec.ranges2 = {0, 768, 0, 768};
    spec.pointCount = 1152;
    const Bytes full = frames::stereoBlock(spec);
    // Cuts the block at 0, 331, 662 and so on. The step is odd, so the cuts fall at changing
    // positions within the fields. There are no expectations inside: a read past the end shows as
    // a crash or in a memory checker.
    for (std::size_t n = 0; n <= full.size(); n += 331) {
        for (const int images : {2, 4}) {
            auto packet = std::make_shared<stereo>();
            for (int p = 0; p < images; ++p) {
                packet->images[p].width = 640;
                packet->images[p].height = 400;
            }
            // Copies just the first n bytes, so what lies behind the cut is not block data that a
            // wrong read could use unnoticed.
            packet->data = FqSlam::copyToByteBuffer(full.data(), n);
            packet->dataSize = static_cast<uint32_t>(n);
            FqSlam::readVscStereoBlock(*packet, 640, 400);
        }
    }
}

}  // namespace
}  // namespace wq::test
