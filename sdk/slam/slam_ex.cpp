// The SLAM options: stored for the next start.
#include <wq/slam.h>

namespace wq {

void SlamEx::setEnableOnlineLoopClosure(bool enable) { m_enableOnlineLoopClosure = enable; }

void SlamEx::setEnableSurfaceReconstruction(bool enable) { m_enableSurfaceReconstruction = enable; }

void SlamEx::setEnableSurfacePlanes(bool enable) { m_enableSurfacePlanes = enable; }

void SlamEx::setEnableSurfaceInstantReconstruction(bool enable) { m_enableSurfaceInstantReconstruction = enable; }

void SlamEx::setEnableSurfaceInstantPlanes(bool enable) { m_enableSurfaceInstantPlanes = enable; }

void SlamEx::setEnableSurfaceTexturing(bool enable) { m_enableSurfaceTexturing = enable; }

void SlamEx::setSurfaceUseFisheyes(bool enable) { m_surfaceUseFisheyes = enable; }

void SlamEx::setSurfaceUseFisheyeTexturing(bool enable) { m_surfaceUseFisheyeTexturing = enable; }

}  // namespace wq
