/*
 * Links callback registries so that a signal raised on one set is raised again on another. A
 * forwarder is an ordinary callback on the source registry that holds a reference to its target
 * and looks for listeners at each signal, so it stays registered but silent while the target is
 * empty.
 */
#include "sdk/slam/callback_maps.h"

namespace wq {
namespace {

template <typename Registry>
void forwardIfUsed(Registry& from, Registry& to) {
    // Tested once, at connection: a registry that is still empty gets no forwarder, and one filled
    // later needs registerAndForwardIfNeeded.
    if (from.hasRegistered()) {
        to.registerCallback(CallbackMaps::forwarderTo(from));
    }
}

}  // namespace

CallbackVoidMap::Function CallbackMaps::forwarderTo(CallbackVoidMap& target) {
    return [&target] {
        if (target.hasRegistered()) {
            target.sendSignal();
        }
    };
}

int CallbackMaps::registerAndForwardIfNeeded(CallbackVoidMap& front, CallbackVoidMap& back,
                                             CallbackVoidMap::Function callback) {
    // Must precede the registration below, which would make front non-empty and so suppress the
    // forwarder.
    if (!front.hasRegistered()) {
        back.registerCallback(forwarderTo(front));
    }
    return front.registerCallback(std::move(callback));
}

void CallbackMaps::connectSignalsTo(CallbackMaps& other) {
    forwardIfUsed(poseCallbackMap, other.poseCallbackMap);
    forwardIfUsed(visualPoseCallbackMap, other.visualPoseCallbackMap);
    forwardIfUsed(stereoPlanesCallbackMap, other.stereoPlanesCallbackMap);
    forwardIfUsed(tofPlanesCallbackMap, other.tofPlanesCallbackMap);
    forwardIfUsed(mapCallbackMap, other.mapCallbackMap);
    forwardIfUsed(lostCallbackMap, other.lostCallbackMap);
    forwardIfUsed(local3dPointsCallbackMap, other.local3dPointsCallbackMap);
    forwardIfUsed(surfaceCallbackMap, other.surfaceCallbackMap);
    forwardIfUsed(pointCloudCallbackMap, other.pointCloudCallbackMap);
}

}  // namespace wq
