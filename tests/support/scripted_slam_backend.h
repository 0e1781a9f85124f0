// A SLAM back-end for tests of the SDK's SLAM object and of the streams built on SLAM poses: it
// records the calls it gets, answers them from a script, and emits what a test hands it on its
// registries. Header only; the test area links wqsdk.
#pragma once

#include "sdk/core/device_impl.h"
#include "sdk/slam/slam_base.h"
#include "sdk/slam/slam_impl.h"

#include <wq/pose.h>
#include <wq/slam.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wq::test {

// What every scripted back-end built under one ScopedScriptedSlam answers and records. Results
// may be changed at any time; a back-end reads them at each call.
struct SlamScript {
    std::mutex mutex;
    bool startResult = true;
    bool stopResult = true;
    bool resetResult = true;
    // The pose at now + prediction / at a host time; empty function or empty result: false.
    std::function<std::optional<Pose>(double prediction)> pose;
    std::function<std::optional<Pose>(double hostTimestamp)> poseAt;
    // "<back-end number>:<call>", e.g. "0:start", "1:destroyed"; back-ends count from 0.
    std::vector<std::string> calls;
    std::vector<Slam::Mode> modes;  // the mode each back-end was built for

    void record(int backend, const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::to_string(backend) + ":" + call);
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

class ScriptedSlamBackend : public SlamBase {
public:
    ScriptedSlamBackend(std::shared_ptr<DeviceDriver> driver, std::shared_ptr<SlamScript> script, int number)
        : SlamBase(std::move(driver)), m_script(std::move(script)), m_number(number) {}
    ~ScriptedSlamBackend() override { m_script->record(m_number, "destroyed"); }

    bool start() override { return answer("start", &SlamScript::startResult); }
    bool stop() override { return answer("stop", &SlamScript::stopResult); }
    bool reset() override { return answer("reset", &SlamScript::resetResult); }
    bool getPose(Pose& pose, double prediction) override { return lookUp("getPose", &SlamScript::pose, pose, prediction); }
    bool getPoseAt(Pose& pose, double hostTimestamp) override {
        return lookUp("getPoseAt", &SlamScript::poseAt, pose, hostTimestamp);
    }
    bool clearStereoPlanes() override { return answer("clearStereoPlanes", &SlamScript::stopResult); }
    bool addTags(const std::vector<TagInfo>& tags) override {
        m_script->record(m_number, "addTags " + std::to_string(tags.size()));
        return true;
    }

    // Outputs as a back-end's delivering thread emits them.
    void emitPose(const Pose& pose) { callbackMaps().poseCallbackMap.sendSignal(pose); }
    void emitVisualPose(const Pose& pose) { callbackMaps().visualPoseCallbackMap.sendSignal(pose); }
    void emitLost() { callbackMaps().lostCallbackMap.sendSignal(); }
    void emitPoints(CallbackMaps::Points points) { callbackMaps().local3dPointsCallbackMap.sendSignal(std::move(points)); }

    int number() const { return m_number; }

private:
    bool answer(const char* call, bool SlamScript::*result) {
        m_script->record(m_number, call);
        std::lock_guard lock(m_script->mutex);
        return (*m_script).*result;
    }
    bool lookUp(const char* call, std::function<std::optional<Pose>(double)> SlamScript::*source, Pose& pose,
                double argument) {
        m_script->record(m_number, call);
        std::function<std::optional<Pose>(double)> f;
        {
            std::lock_guard lock(m_script->mutex);
            f = (*m_script).*source;
        }
        const std::optional<Pose> found = f ? f(argument) : std::nullopt;
        if (found) pose = *found;
        return found.has_value();
    }

    std::shared_ptr<SlamScript> m_script;
    int m_number;
};

// While it lives, every SLAM object's start builds a ScriptedSlamBackend for whatever mode it
// starts in (the "Start ..." lines are still logged; an unsupported mode still builds nothing).
class ScopedScriptedSlam {
public:
    ScopedScriptedSlam() {
        detail::setSlamBackendFactory([script = m_script, built = m_built](Slam::Mode mode,
                                                                            const std::shared_ptr<DeviceDriver>& driver) {
            std::lock_guard lock(built->mutex);
            {
                std::lock_guard scriptLock(script->mutex);
                script->modes.push_back(mode);
            }
            auto backend = std::make_unique<ScriptedSlamBackend>(driver, script, static_cast<int>(built->list.size()));
            built->list.push_back(backend.get());
            return std::unique_ptr<SlamBase>(std::move(backend));
        });
    }
    ~ScopedScriptedSlam() { detail::setSlamBackendFactory(nullptr); }
    ScopedScriptedSlam(const ScopedScriptedSlam&) = delete;
    ScopedScriptedSlam& operator=(const ScopedScriptedSlam&) = delete;

    SlamScript& script() { return *m_script; }
    // Back-ends built so far (destroyed ones included: only the SLAM object's current back-end,
    // `SlamImpl::backend()`, may be used).
    int builtCount() const {
        std::lock_guard lock(m_built->mutex);
        return static_cast<int>(m_built->list.size());
    }
    // The current back-end of a SLAM object as a scripted one (null when it has none).
    static ScriptedSlamBackend* of(SlamImpl& slam) { return dynamic_cast<ScriptedSlamBackend*>(slam.backend()); }

private:
    struct Built {
        mutable std::mutex mutex;
        std::vector<ScriptedSlamBackend*> list;
    };
    std::shared_ptr<SlamScript> m_script = std::make_shared<SlamScript>();
    std::shared_ptr<Built> m_built = std::make_shared<Built>();
};

namespace scripted_detail {
struct VisionOnlyField : DeviceImpl {
    static constexpr auto field = &VisionOnlyField::m_slamVisionOnly;  // a member of DevicePrivate
};
}  // namespace scripted_detail

// Puts `backend` in place of the device's vision-only back-end (what bring-up creates under start
// mode 1), for tests that script it.
inline void setVisionOnlyBackend(DeviceImpl& device, std::shared_ptr<SlamBase> backend) {
    device.*scripted_detail::VisionOnlyField::field = std::move(backend);
}

}  // namespace wq::test
