// The gesture stream: its four callback registries and the platform setting.
#pragma once

#include <wq/callback_map.h>
#include <wq/gesture_stream.h>

#include <functional>
#include <memory>
#include <vector>

namespace wq {

class DeviceDriver;

// An identifier belongs to the registry that issued it and must go back through the unregister
// method that pairs with its register method. The registries are members, so the registrations end
// with the stream.
class GestureStreamImpl : public GestureStream {
public:
    explicit GestureStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~GestureStreamImpl() override;

    // Nothing to start: false.
    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const GestureData&)> callback) override;
    // False when the registry did not hold `id` (an empty registry included).
    bool unregisterCallback(int id) override;
    int registerDynamicGestureCallback(std::function<void(const GestureData&)> callback) override;
    bool UnregisterDynamicGestureCallback(int id) override;
    int registerKeypointsCallback(std::function<void(std::shared_ptr<const std::vector<keypoint>>)> callback) override;
    bool unregisterKeypointsCallback(int id) override;
    int registerSlamKeypointsCallback(std::function<void(std::shared_ptr<const HandPose>)> callback) override;
    bool unregisterSlamKeypointsCallback(int id) override;
    bool setPlatform(int platform, bool flag) override;

    // These two return the defaults, 3 and true, until setPlatform is called.
    int platform() const { return m_platform; }
    bool platformFlag() const { return m_platformFlag; }

private:
    std::shared_ptr<DeviceDriver> m_driver;
    CallbackMap<const GestureData&> m_gestureCallbacks;
    CallbackMap<const GestureData&> m_dynamicGestureCallbacks;
    // The shared pointer to const lets several callbacks receive one vector without copying it,
    // and lets a callback keep it after returning.
    CallbackMap<std::shared_ptr<const std::vector<keypoint>>> m_keypointsCallbacks;
    CallbackMap<std::shared_ptr<const HandPose>> m_slamKeypointsCallbacks;
    // Neither atomic nor locked: setPlatform must not run while another thread reads these two.
    int m_platform = 3;
    bool m_platformFlag = true;
};

}  // namespace wq
