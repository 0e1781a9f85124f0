// `wq::CallbackMaps`: the ten output registries of a SLAM object or of one of its back-ends, and
// the forwarders that connect the registries of one set to those of another.
#pragma once

#include <wq/callback_map.h>
#include <wq/pose.h>
#include <wq/slam.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace wq {

struct CallbackMaps {
    using Planes = std::shared_ptr<const std::vector<Plane>>;
    using Map = std::shared_ptr<const SlamMap>;
    using Points = std::shared_ptr<const std::vector<std::array<double, 3>>>;
    using SurfacesPtr = std::shared_ptr<const ex::Surfaces>;
    using PointCloudsPtr = std::shared_ptr<const ex::PointClouds>;
    using PointMatchesPtr = std::shared_ptr<const PointMatches>;

    CallbackMaps() = default;
    CallbackMaps(const CallbackMaps&) = delete;
    CallbackMaps& operator=(const CallbackMaps&) = delete;

    // For each of the first nine registries of this set (point matches excepted) that holds a
    // callback, registers on the same registry of `other` a forwarder that emits on this set's
    // registry. The forwarders refer to this set without owning it: `other` must die first, or
    // its forwarders must be removed before this set dies.
    void connectSignalsTo(CallbackMaps& other);

    // A forwarder from `back` to `front` when `front` holds no callback yet (so at most one
    // forwarder per pair exists while callers keep to that rule), then `callback` on `front`;
    // returns the identifier on `front`.
    template <typename T>
    static int registerAndForwardIfNeeded(CallbackMap<T>& front, CallbackMap<T>& back,
                                          typename CallbackMap<T>::Function callback) {
        if (!front.hasRegistered()) {
            back.registerCallback(forwarderTo(front));
        }
        return front.registerCallback(std::move(callback));
    }
    static int registerAndForwardIfNeeded(CallbackVoidMap& front, CallbackVoidMap& back,
                                          CallbackVoidMap::Function callback);

    // A callback that emits its payload on `target` while `target` holds a callback.
    template <typename T>
    static typename CallbackMap<T>::Function forwarderTo(CallbackMap<T>& target) {
        return [&target](T payload) {
            if (target.hasRegistered()) {
                target.sendSignal(std::forward<T>(payload));
            }
        };
    }
    static CallbackVoidMap::Function forwarderTo(CallbackVoidMap& target);

    CallbackMap<const Pose&> poseCallbackMap;
    CallbackMap<const Pose&> visualPoseCallbackMap;
    CallbackMap<Planes> stereoPlanesCallbackMap;
    CallbackMap<Planes> tofPlanesCallbackMap;
    CallbackMap<Map> mapCallbackMap;
    CallbackVoidMap lostCallbackMap;
    CallbackMap<Points> local3dPointsCallbackMap;
    CallbackMap<SurfacesPtr> surfaceCallbackMap;
    CallbackMap<PointCloudsPtr> pointCloudCallbackMap;
    CallbackMap<PointMatchesPtr> pointMatchesCallbackMap;
};

}  // namespace wq
