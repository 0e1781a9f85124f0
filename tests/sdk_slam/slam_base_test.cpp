// The back-end root: every slot's default on a bare back-end, and the forwarders between two
// callback sets.
#include "sdk/slam/slam_base.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace wq {
namespace {

// Turns the outcome of a call into text that can be compared. Only std::runtime_error is caught;
// any other exception leaves the helper and fails the running test. A call that returns normally
// yields a marker that matches neither expected message.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no exception)";
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size test has to come first: with a longer end the unsigned subtraction would wrap, and
    // compare would throw std::out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Slots fall into three groups: those throwing one fixed message, those throwing a message that
// names the slot, and those quietly returning false. A new default belongs in the table for the
// first two and in the closing checks for the third.
TEST(SlamBase, EverySlotHasItsDefault) {
    SlamBase base(nullptr);
    std::stringbuf buffer;
    Pose pose;
    CallbackMaps::PointCloudsPtr clouds;
    CallbackMaps::SurfacesPtr surfaces;
    const std::string kInvalid = "Invalid call, not implemented.";
    // Compared as an exact suffix, so it must stay letter for letter what the back-end throws.
    const std::string kNotYet = ": Not implementd yet.";
    // The lambdas capture base, buffer and the output variables by reference, so those have to be
    // declared before the table and outlive it.
    const struct {
        const char* slot;
        std::function<void()> call;
        bool invalid;  // else "not implemented yet", ending with the slot's name and parameters
        // Searched for anywhere in the message, so it may be a fragment: the onTagUpdate row stops
        // at the opening parenthesis and leaves the parameter unchecked. Rows with invalid set
        // leave it empty because it is not read for them.
        const char* signature;
    } throwing[] = {
        {"start", [&] { base.start(); }, true, ""},
        {"stop", [&] { base.stop(); }, true, ""},
        {"reset", [&] { base.reset(); }, true, ""},
        {"resume", [&] { base.resume(); }, true, ""},
        {"pause", [&] { base.pause(); }, true, ""},
        {"startCslam", [&] { base.startCslam(buffer, {}); }, true, ""},
        {"loadMapAndSwitchToCslam", [&] { base.loadMapAndSwitchToCslam(buffer, {}, {}); }, true, ""},
        {"saveMapAndSwitchToCslam", [&] { base.saveMapAndSwitchToCslam(buffer, {}, {}); }, true, ""},
        {"switchToCSlam", [&] { base.switchToCSlam({}, {}); }, true, ""},
        {"saveMap", [&] { base.saveMap(buffer, true); }, true, ""},
        {"getLastVSlamPose", [&] { base.getLastVSlamPose(pose); }, true, ""},
        {"getPointCloud", [&] { base.getPointCloud(clouds); }, true, ""},
        {"getSurface", [&] { base.getSurface(surfaces); }, true, ""},
        {"clearStereoPlanes", [&] { base.clearStereoPlanes(); }, false, "bool wq::SlamBase::clearStereoPlanes()"},
        {"clearTofPlanes", [&] { base.clearTofPlanes(); }, false, "bool wq::SlamBase::clearTofPlanes()"},
        {"startSurfaceReconstruction", [&] { base.startSurfaceReconstruction(); }, false,
         "bool wq::SlamBase::startSurfaceReconstruction()"},
        {"stopSurfaceReconstruction", [&] { base.stopSurfaceReconstruction(); }, false,
         "bool wq::SlamBase::stopSurfaceReconstruction()"},
        {"startPlaneDetection", [&] { base.startPlaneDetection(); }, false, "bool wq::SlamBase::startPlaneDetection()"},
        {"stopPlaneDetection", [&] { base.stopPlaneDetection(); }, false, "bool wq::SlamBase::stopPlaneDetection()"},
        {"addTags", [&] { base.addTags({}); }, false, "bool wq::SlamBase::addTags(const std::vector<wq::TagInfo>&)"},
        {"onTagUpdate", [&] { base.onTagUpdate({}); }, false, "bool wq::SlamBase::onTagUpdate("},
    };
    for (const auto& slot : throwing) {
        const std::string message = messageOf(slot.call);
        if (slot.invalid) {
            // Full equality, so a slot that returns normally fails here with "(no exception)", and
            // the streamed slot name tells which row it was.
            EXPECT_EQ(message, kInvalid) << slot.slot;
        } else {
            EXPECT_TRUE(endsWith(message, kNotYet)) << slot.slot << ": " << message;
            EXPECT_NE(message.find(slot.signature), std::string::npos) << slot.slot << ": " << message;
        }
    }
    // These defaults report failure through their result. They are called directly, without
    // messageOf, so an exception from one of them would fail the test.
    EXPECT_FALSE(base.getPose(pose, 0.0));
    EXPECT_FALSE(base.getPoseAt(pose, 1.0));
    EXPECT_FALSE(base.unregisterPointMatchesCallback());
}

TEST(SlamBase, RegistrationsGoToTheBackEndsOwnRegistries) {
    SlamBase base(nullptr);
    // A reference, not a copy: the registered lambdas below must see what base adds and removes
    // after this point.
    CallbackMaps& maps = base.callbackMaps();
    const struct {
        const char* slot;
        std::function<int()> add;
        std::function<bool(int)> remove;
        std::function<bool()> registered;
    } pairs[] = {
        {"pose", [&] { return base.registerCallback([](const Pose&) {}); },
         [&](int id) { return base.unregisterCallback(id); }, [&] { return maps.poseCallbackMap.hasRegistered(); }},
        {"visual pose", [&] { return base.registerVisualPoseCallback([](const Pose&) {}); },
         [&](int id) { return base.unregisterVisualPoseCallback(id); },
         [&] { return maps.visualPoseCallbackMap.hasRegistered(); }},
        {"lost", [&] { return base.registerLostCallback([] {}); }, [&](int id) { return base.unregisterLostCallback(id); },
         [&] { return maps.lostCallbackMap.hasRegistered(); }},
        {"stereo planes", [&] { return base.registerStereoPlanesCallback([](CallbackMaps::Planes) {}); },
         [&](int id) { return base.unregisterStereoPlanesCallback(id); },
         [&] { return maps.stereoPlanesCallbackMap.hasRegistered(); }},
        {"ToF planes", [&] { return base.registerTofPlanesCallback([](CallbackMaps::Planes) {}); },
         [&](int id) { return base.unregisterTofPlanesCallback(id); },
         [&] { return maps.tofPlanesCallbackMap.hasRegistered(); }},
        {"map", [&] { return base.registerMapCallback([](CallbackMaps::Map) {}); },
         [&](int id) { return base.unregisterMapCallback(id); }, [&] { return maps.mapCallbackMap.hasRegistered(); }},
        {"3-D points", [&] { return base.registerLocal3dPointsCallback([](CallbackMaps::Points) {}); },
         [&](int id) { return base.unregister3dPointsCallback(id); },
         [&] { return maps.local3dPointsCallbackMap.hasRegistered(); }},
        {"point clouds", [&] { return base.registerPointCloudCallback([](CallbackMaps::PointCloudsPtr) {}); },
         [&](int id) { return base.unregisterPointCloudCallback(id); },
         [&] { return maps.pointCloudCallbackMap.hasRegistered(); }},
        {"surfaces", [&] { return base.registerSurfaceCallback([](CallbackMaps::SurfacesPtr) {}); },
         [&](int id) { return base.unregisterSurfaceCallback(id); },
         [&] { return maps.surfaceCallbackMap.hasRegistered(); }},
    };
    // Every row expects identifier 0, which holds only if each registry numbers its own callbacks;
    // a shared counter would give the second row 1. Removing twice shows that an identifier
    // already released is refused, and the last check that the registry is empty again.
    for (const auto& pair : pairs) {
        EXPECT_EQ(pair.add(), 0) << pair.slot;
        EXPECT_TRUE(pair.registered()) << pair.slot;
        EXPECT_TRUE(pair.remove(0)) << pair.slot;
        EXPECT_FALSE(pair.remove(0)) << pair.slot;
        EXPECT_FALSE(pair.registered()) << pair.slot;
    }
    // Point matches stay out of the table because their unregister slot returns false by default,
    // so the row's first removal would fail. Registration itself still works and returns 0.
    EXPECT_EQ(base.registerPointMatchesCallback([](CallbackMaps::PointMatchesPtr) {}), 0);
    EXPECT_TRUE(maps.pointMatchesCallbackMap.hasRegistered());
}

TEST(CallbackMaps, ConnectingFromAnEmptySetRegistersNothing) {
    // Signals raised on back are meant to reach front. As back is declared second it is destroyed
    // first, so its forwarders never outlive the front set they serve.
    CallbackMaps front, back;
    front.connectSignalsTo(back);
    EXPECT_FALSE(back.poseCallbackMap.hasRegistered());
    EXPECT_FALSE(back.visualPoseCallbackMap.hasRegistered());
    EXPECT_FALSE(back.stereoPlanesCallbackMap.hasRegistered());
    EXPECT_FALSE(back.tofPlanesCallbackMap.hasRegistered());
    EXPECT_FALSE(back.mapCallbackMap.hasRegistered());
    EXPECT_FALSE(back.lostCallbackMap.hasRegistered());
    EXPECT_FALSE(back.local3dPointsCallbackMap.hasRegistered());
    EXPECT_FALSE(back.surfaceCallbackMap.hasRegistered());
    EXPECT_FALSE(back.pointCloudCallbackMap.hasRegistered());
}

TEST(CallbackMaps, OneLostCallbackGetsOneForwarderThatFiresOnce) {
    CallbackMaps front, back;
    int lost = 0;
    front.lostCallbackMap.registerCallback([&] { ++lost; });
    // Connecting has to follow the registration, since an empty front registry gets no forwarder.
    front.connectSignalsTo(back);
    // The forwarder took identifier 0 of the back-end's lost registry; no other registry got one.
    EXPECT_TRUE(back.lostCallbackMap.unregisterCallback(0));
    // Empty after a single removal, so exactly one forwarder had been added.
    EXPECT_FALSE(back.lostCallbackMap.hasRegistered());
    EXPECT_FALSE(back.poseCallbackMap.hasRegistered());
    // The first forwarder is already removed, so connecting again leaves one in place and a single
    // signal raises lost to 1, not 2.
    front.connectSignalsTo(back);
    back.lostCallbackMap.sendSignal();
    EXPECT_EQ(lost, 1);
}

TEST(CallbackMaps, PointMatchesAreNotForwardedAndPayloadsReachTheFront) {
    CallbackMaps front, back;
    Pose seen;
    front.poseCallbackMap.registerCallback([&](const Pose& p) { seen = p; });
    front.pointMatchesCallbackMap.registerCallback([](CallbackMaps::PointMatchesPtr) {});
    front.connectSignalsTo(back);
    // The front does have a point-matches callback here, so the empty back registry shows that
    // this kind is left out on purpose rather than for want of a listener.
    EXPECT_FALSE(back.pointMatchesCallbackMap.hasRegistered());
    Pose sent;
    // 3.5 is exact in binary floating point, so plain equality is enough to show that the payload
    // arrived unchanged.
    sent.hostTimestamp = 3.5;
    back.poseCallbackMap.sendSignal(sent);
    EXPECT_EQ(seen.hostTimestamp, 3.5);
}

TEST(CallbackMaps, RegisterAndForwardAddsOneForwarderForManyCallbacks) {
    CallbackMaps front, back;
    int calls = 0;
    // The result is the identifier in the front registry, which is why the second registration
    // returns 1 although the back-end gains nothing from it.
    EXPECT_EQ(CallbackMaps::registerAndForwardIfNeeded(front.mapCallbackMap, back.mapCallbackMap,
                                                       [&](CallbackMaps::Map) { ++calls; }),
              0);
    EXPECT_EQ(CallbackMaps::registerAndForwardIfNeeded(front.mapCallbackMap, back.mapCallbackMap,
                                                       [&](CallbackMaps::Map) { ++calls; }),
              1);
    // The lost registries are separate from the map ones, so numbering starts at 0 again; this
    // callback also takes no payload.
    EXPECT_EQ(CallbackMaps::registerAndForwardIfNeeded(front.lostCallbackMap, back.lostCallbackMap, [&] { ++calls; }),
              0);
    // One signal passes through one forwarder to two callbacks, making 2 calls; a forwarder per
    // callback would have made 4.
    back.mapCallbackMap.sendSignal(std::make_shared<const SlamMap>());
    EXPECT_EQ(calls, 2);  // one forwarder, two front callbacks
    back.lostCallbackMap.sendSignal();
    // The lost signal adds just one call to the 2 already counted, so it did not reach the map
    // callbacks.
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(back.mapCallbackMap.unregisterCallback(1));  // the second call added no forwarder
}

}  // namespace
}  // namespace wq
