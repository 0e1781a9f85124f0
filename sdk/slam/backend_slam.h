// `wq::BackendSlam`: a SLAM stream over one host back-end that a device holds beside its SLAM
// objects (the host-only back-end), so that an application drives it like the device's own.
#pragma once

#include <wq/slam.h>

#include <memory>

namespace wq {

class SlamBase;

// Every call goes straight to the back-end: callbacks land on its own registries and stay across
// its starts, exceptions of the back-end reach the caller. There is no pose reset offset: poseReset
// logs that it is not supported. The mode is always Mixed.
class BackendSlam : public Slam {
public:
    explicit BackendSlam(std::shared_ptr<SlamBase> backend);
    ~BackendSlam() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterCallback(int id) override;

    Mode mode() const override;
    // Only Mixed starts; another mode logs that it is not supported and answers false.
    bool start(Mode mode) override;
    bool reset() override;
    bool pause() override;
    bool resume() override;
    bool getPose(Pose& pose, double prediction) override;
    bool getPoseAt(Pose& pose, double timestamp) override;
    int registerVisualPoseCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterVisualPoseCallback(int id) override;
    int registerLostCallback(std::function<void()> callback) override;
    bool unregisterLostCallback(int id) override;
    int registerStereoPlanesCallback(PlanesCallback callback) override;
    bool unregisterStereoPlanesCallback(int id) override;
    bool clearStereoPlanes() override;
    int registerTofPlanesCallback(PlanesCallback callback) override;
    bool unregisterTofPlanesCallback(int id) override;
    bool clearTofPlanes() override;
    int registerMapCallback(std::function<void(std::shared_ptr<const SlamMap>)> callback) override;
    bool unregisterMapCallback(int id) override;
    bool loadMapAndSwitchToCslam(std::streambuf& map, std::function<void(int)> done,
                                 std::function<void(float)> localized) override;
    bool saveMapAndSwitchToCslam(std::streambuf& map, std::function<void(int, int)> done,
                                 std::function<void(float)> localized) override;
    Pose poseScaleCalibration(const Pose& pose) override;
    void poseReset() override;

private:
    std::shared_ptr<SlamBase> m_backend;
};

}  // namespace wq
