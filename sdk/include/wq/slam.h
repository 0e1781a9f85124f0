// `wq::Slam` and `wq::SlamEx`: the device's SLAM stream of poses, its mode and the options of its
// host mapping back-ends; the records of the SLAM outputs (planes, map points, point matches,
// point clouds, surfaces) and of the tags a host SLAM tracks.
#pragma once

#include <wq/fisheye_cameras.h>
#include <wq/pose.h>
#include <wq/stream.h>
#include <wq/transform.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace wq {

// A plane found by SLAM: normal · p = distance for each point p of it (world frame, metres).
struct Plane {
    std::string id;
    std::array<double, 3> normal{0.0, 0.0, 0.0};
    double distance = 0.0;
    std::vector<std::array<double, 3>> points;    // border polygon
    std::vector<std::array<double, 3>> vertices;  // mesh of the plane
    std::vector<std::array<std::uint32_t, 3>> triangles;  // vertex indices
};

// The 3-D points of the SLAM map (world frame, metres).
struct SlamMap {
    std::vector<std::array<double, 3>> vertices;
};

// One feature of a frame matched to a map point.
struct Triple {
    std::array<std::uint16_t, 2> pixel{0, 0};  // x, y
    std::int64_t pointId = 0;
};

// The features of one fisheye frame matched to map points, one list per camera.
struct PointMatches {
    double hostTimestamp = std::numeric_limits<double>::infinity();  // seconds
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
    std::vector<GrayScaleImage> images;  // pixels shared with the frame
    std::int64_t id = 0;                 // the frame's identifier
    std::vector<std::vector<Triple>> matches;
};

// A tag a host SLAM looks for: family ("36h11" or "41h12"), identifier and side length (metres).
struct TagInfo {
    std::string family;
    int id = 0;
    double size = 0.0;
};

namespace ex {

// The tangent planes of one keyframe's depth: count × (point x, y, z, normal x, y, z) in the
// depth camera's frame.
struct PointCloud {
    std::int32_t version = 1;
    std::uint64_t id = 0;  // keyframe
    std::uint32_t count = 0;
    std::shared_ptr<const float[]> points;
    Transform pose;  // depth camera to world
};

using PointClouds = std::map<std::uint64_t, PointCloud>;

// The mesh of one block of the reconstruction (world frame, metres).
struct Surface {
    std::int32_t version = 1;
    std::uint64_t id = 0;
    std::uint32_t vertexCount = 0;
    std::shared_ptr<const float[]> vertices;       // vertexCount × 3
    std::shared_ptr<const float[]> vertexNormals;  // vertexCount × 3
    std::uint32_t triangleCount = 0;
    std::shared_ptr<const std::uint32_t[]> triangles;   // triangleCount × 3 vertex indices
    std::shared_ptr<const float[]> textureCoordinates;  // vertexCount × 2, or empty
    std::int32_t textureWidth = 0;
    std::int32_t textureHeight = 0;
    std::shared_ptr<const std::uint8_t[]> texture;  // width × height × RGBA
};

using Surfaces = std::map<std::uint64_t, Surface>;

}  // namespace ex

// A host SLAM back-end of a device.
class SlamBase;

class Slam : public virtual Stream<const Pose&> {
public:
    // 0 SLAM on the device, 1 mixed (host mapping fed by the device), 2 device poses fused on the
    // host.
    enum Mode : std::int32_t { Edge = 0, Mixed = 1, EdgeFusionOnHost = 2 };

    using Stream<const Pose&>::start;
    using PlanesCallback = std::function<void(std::shared_ptr<const std::vector<Plane>>)>;

    virtual Mode mode() const = 0;
    // Starts SLAM in `mode` (stopping the running one first). Under the process start modes 1 and
    // 2 a start with the running mode keeps it running and answers true.
    virtual bool start(Mode mode) = 0;
    // Back to the identity pose offset and, while the SLAM runs, a reset of its back-end; false
    // when it does not run.
    virtual bool reset() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    // The pose predicted `prediction` seconds ahead of now, or at host time `timestamp` (s); false
    // when the SLAM has none. The record is passed through the pose offset of poseReset in
    // either case.
    virtual bool getPose(Pose& pose, double prediction) = 0;
    virtual bool getPoseAt(Pose& pose, double timestamp) = 0;
    virtual int registerVisualPoseCallback(std::function<void(const Pose&)> callback) = 0;
    virtual bool unregisterVisualPoseCallback(int id) = 0;
    virtual int registerLostCallback(std::function<void()> callback) = 0;
    virtual bool unregisterLostCallback(int id) = 0;
    virtual int registerStereoPlanesCallback(PlanesCallback callback) = 0;
    virtual bool unregisterStereoPlanesCallback(int id) = 0;
    virtual bool clearStereoPlanes() = 0;
    virtual int registerTofPlanesCallback(PlanesCallback callback) = 0;
    virtual bool unregisterTofPlanesCallback(int id) = 0;
    virtual bool clearTofPlanes() = 0;
    virtual int registerMapCallback(std::function<void(std::shared_ptr<const SlamMap>)> callback) = 0;
    virtual bool unregisterMapCallback(int id) = 0;
    virtual bool loadMapAndSwitchToCslam(std::streambuf& map, std::function<void(int)> done,
                                         std::function<void(float)> localized) = 0;
    virtual bool saveMapAndSwitchToCslam(std::streambuf& map, std::function<void(int, int)> done,
                                         std::function<void(float)> localized) = 0;
    // A copy of `pose` with its translation scaled by 1.1123 (single precision).
    virtual Pose poseScaleCalibration(const Pose& pose) = 0;
    // The next pose delivered or queried becomes the origin: it reads as identity, later poses
    // relative to it.
    virtual void poseReset() = 0;

    ~Slam() override = default;
};

// The options only take effect at the next start of a host mapping back-end.
class SlamEx : public Slam {
public:
    ~SlamEx() override = default;

    virtual void setEnableOnlineLoopClosure(bool enable);
    virtual void setEnableSurfaceReconstruction(bool enable);
    virtual void setEnableSurfacePlanes(bool enable);
    virtual void setEnableSurfaceInstantReconstruction(bool enable);
    virtual void setEnableSurfaceInstantPlanes(bool enable);
    virtual void setEnableSurfaceTexturing(bool enable);
    virtual void setEnableSurfaceMultiResolutionMesh(bool enable);
    virtual void setEnableSurfaceMobileObjects(bool enable);
    virtual void setSurfaceUseFisheyes(bool enable);
    virtual void setSurfaceUseFisheyeTexturing(bool enable);
    virtual void setSurfaceMinVoxelSize(double size);  // m
    virtual void setSurfaceNearDepthLimit(double limit);  // m, negative: none
    virtual void setSurfaceFarDepthLimit(double limit);   // m, negative: none
    virtual void setSurfacePointCloudDecimationFactor(int factor);
    virtual void setUseAccel(bool use);

    virtual int registerLocal3dPointsCallback(
        std::function<void(std::shared_ptr<const std::vector<std::array<double, 3>>>)> callback) = 0;
    virtual bool unregister3dPointsCallback(int id) = 0;
    virtual bool getLastVSlamPose(Pose& pose);
    virtual bool startSurfaceReconstruction();
    virtual bool stopSurfaceReconstruction();
    virtual bool startPlaneDetection();
    virtual bool stopPlaneDetection();
    virtual void setTagsMap(const std::string& tagFamily, double tagSize, const std::vector<int>& tagIds,
                            const std::vector<Transform>& tagPoses) = 0;
    virtual bool getPoseInTagsMap(Pose& pose, double prediction) = 0;
    virtual int registerPointCloudCallback(std::function<void(std::shared_ptr<const ex::PointClouds>)> callback) = 0;
    virtual bool unregisterPointCloudCallback(int id) = 0;
    virtual bool getPointCloud(std::shared_ptr<const ex::PointClouds>& pointClouds) = 0;
    virtual int registerSurfaceCallback(std::function<void(std::shared_ptr<const ex::Surfaces>)> callback) = 0;
    virtual bool unregisterSurfaceCallback(int id) = 0;
    virtual bool getSurface(std::shared_ptr<const ex::Surfaces>& surfaces) = 0;
    virtual int registerPointMatchesCallback(std::function<void(std::shared_ptr<const PointMatches>)> callback) = 0;
    virtual bool unregisterPointMatchesCallback(int id) = 0;
    virtual bool addTags(const std::vector<TagInfo>& tags) = 0;
    virtual bool onTagUpdate(std::function<void(const std::string&, const Transform&, const double&)> callback) = 0;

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
