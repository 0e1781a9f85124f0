// `wq::Slam` and `wq::SlamEx`: the device's SLAM stream of poses, its mode and the options of its
// host mapping back-ends.
#pragma once

#include <wq/pose.h>
#include <wq/stream.h>

#include <cstdint>

namespace wq {

// A host SLAM back-end of a device.
class SlamBase;

class Slam : public virtual Stream<const Pose&> {
public:
    // 0 SLAM on the device, 1 mixed (host mapping fed by the device), 2 device poses fused on the
    // host.
    enum Mode : std::int32_t { Edge = 0, Mixed = 1, EdgeFusionOnHost = 2 };

    ~Slam() override = default;

    virtual Mode mode() const = 0;
    // Back to the identity pose offset and, while the SLAM runs, a fresh start of its back-end;
    // false when it does not run.
    virtual bool reset() = 0;
};

// The options only take effect at the next start.
class SlamEx : public Slam {
public:
    ~SlamEx() override = default;

    virtual void setEnableOnlineLoopClosure(bool enable);
    virtual void setEnableSurfaceReconstruction(bool enable);
    virtual void setEnableSurfacePlanes(bool enable);
    virtual void setEnableSurfaceInstantReconstruction(bool enable);
    virtual void setEnableSurfaceInstantPlanes(bool enable);
    virtual void setEnableSurfaceTexturing(bool enable);
    virtual void setSurfaceUseFisheyes(bool enable);
    virtual void setSurfaceUseFisheyeTexturing(bool enable);

protected:
    bool m_enableOnlineLoopClosure = false;
    bool m_enableSurfaceReconstruction = false;
    bool m_enableSurfacePlanes = false;
    bool m_enableSurfaceInstantReconstruction = false;
    bool m_enableSurfaceInstantPlanes = false;
    bool m_enableSurfaceTexturing = false;
    bool m_enableSurfaceMultiResolutionMesh = false;
    bool m_enableSurfaceMobileObjects = false;
    bool m_surfaceUseFisheyes = false;
    bool m_surfaceUseFisheyeTexturing = true;
    double m_surfaceMinVoxelSize = 0.1;
    double m_surfaceNearDepthLimit = -1.0;
    double m_surfaceFarDepthLimit = -1.0;
    int m_surfacePointCloudDecimationFactor = 1;
    bool m_useAccel = true;
};

}  // namespace wq
