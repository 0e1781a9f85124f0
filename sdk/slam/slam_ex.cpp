// The SLAM options, stored for the next start, and the defaults of the optional operations.
#include <wq/slam.h>

namespace wq {

// Like the other setters, this writes a member and touches no running session.
void SlamEx::setEnableOnlineLoopClosure(bool enable) { m_enableOnlineLoopClosure = enable; }

void SlamEx::setEnableSurfaceReconstruction(bool enable) { m_enableSurfaceReconstruction = enable; }

void SlamEx::setEnableSurfacePlanes(bool enable) { m_enableSurfacePlanes = enable; }

void SlamEx::setEnableSurfaceInstantReconstruction(bool enable) { m_enableSurfaceInstantReconstruction = enable; }

void SlamEx::setEnableSurfaceInstantPlanes(bool enable) { m_enableSurfaceInstantPlanes = enable; }

void SlamEx::setEnableSurfaceTexturing(bool enable) { m_enableSurfaceTexturing = enable; }

void SlamEx::setEnableSurfaceMultiResolutionMesh(bool enable) { m_enableSurfaceMultiResolutionMesh = enable; }

void SlamEx::setEnableSurfaceMobileObjects(bool enable) { m_enableSurfaceMobileObjects = enable; }

// Independent of setSurfaceUseFisheyeTexturing(): changing one flag leaves the other as it was.
void SlamEx::setSurfaceUseFisheyes(bool enable) { m_surfaceUseFisheyes = enable; }

void SlamEx::setSurfaceUseFisheyeTexturing(bool enable) { m_surfaceUseFisheyeTexturing = enable; }

// Stored as given, with no range check here; the same holds for the depth limits and the
// decimation factor.
void SlamEx::setSurfaceMinVoxelSize(double size) { m_surfaceMinVoxelSize = size; }

void SlamEx::setSurfaceNearDepthLimit(double limit) { m_surfaceNearDepthLimit = limit; }

void SlamEx::setSurfaceFarDepthLimit(double limit) { m_surfaceFarDepthLimit = limit; }

void SlamEx::setSurfacePointCloudDecimationFactor(int factor) { m_surfacePointCloudDecimationFactor = factor; }

void SlamEx::setUseAccel(bool use) { m_useAccel = use; }

// Answers false and leaves the caller's pose unchanged, whereas SlamBase::getLastVSlamPose()
// throws.
bool SlamEx::getLastVSlamPose(Pose&) { return false; }

// This default and the three below report an unavailable operation by returning false. The
// SlamBase methods of the same names throw instead, so callers at this level must look at the
// result.
bool SlamEx::startSurfaceReconstruction() { return false; }

bool SlamEx::stopSurfaceReconstruction() { return false; }

bool SlamEx::startPlaneDetection() { return false; }

bool SlamEx::stopPlaneDetection() { return false; }

}  // namespace wq
