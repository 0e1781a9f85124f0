// Stereo rectification of a calibrated camera pair: two warp meshes onto virtual pinhole cameras
// with parallel axes on one horizontal line, their baseline, focal and poses, depth from disparity.
#pragma once

#include <wq/calibration.h>
#include <wq/camera_model.h>
#include <wq/fisheye_cameras.h>
#include <wq/image_warp_mesh.h>
#include <wq/transform.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace wq {

// The virtual cameras share one focal length; the left one has the first real camera's optical
// axis, turned by 180° about it when that camera lies on the +x side of the second; the right one
// sits one baseline along the left one's x axis. A virtual pixel (j, i) of a W × H mesh stands for
// the ray ((j − W/2) / focal, (i − H/2) / focal, 1). Poses map camera to device coordinates, the
// baseline is in the unit of the calibration translations. Complete once constructed; a failed
// constructor logs an error and leaves empty meshes, identity poses and rectify() gives two empty
// images.
class StereoRectificationMesh {
public:
    // Through the first unified models (useUcm: focal fx / (1 + xi) of the first camera) or the
    // first polynomial models (focal: the mean of both cameras' fx and fy) of the first two
    // calibrations that have one.
    StereoRectificationMesh(const std::vector<Calibration>& calibrations, bool useUcm);
    // Through the unified models with this focal and baseline; a negative one is computed.
    StereoRectificationMesh(const std::vector<Calibration>& calibrations, double focal, double baseline);
    // Through the first two camera models of width × height; the focal is estimated from them.
    StereoRectificationMesh(const std::vector<Calibration>& calibrations, std::size_t width, std::size_t height);
    // The first two unified calibrations onto the first two virtual cameras, each described by its
    // pose and first polynomial model (distortion not used). Focal: the left virtual fx and the
    // right virtual fy, averaged.
    StereoRectificationMesh(const std::vector<Calibration>& calibrations,
                            const std::vector<Calibration>& virtualCalibrations);

    StereoRectificationMesh(StereoRectificationMesh&&) noexcept = default;
    StereoRectificationMesh& operator=(StereoRectificationMesh&&) noexcept = default;

    std::pair<GrayScaleImage, GrayScaleImage> rectify(const GrayScaleImage& left, const GrayScaleImage& right) const;
    static std::pair<GrayScaleImage, GrayScaleImage> applyMesh(const GrayScaleImage& left,
                                                               const GrayScaleImage& right,
                                                               const ImageWarpMesh& leftMesh,
                                                               const ImageWarpMesh& rightMesh);

    // From each pixel of the two cameras' first unified models to its position in the rectified
    // images of the unified form; positions only, no interpolation tables. Pixels whose ray
    // cannot be traced or points away from the virtual camera keep (-1, -1).
    static std::pair<ImageWarpMesh, ImageWarpMesh> initInverse(const std::vector<Calibration>& calibrations);

    const ImageWarpMesh& leftWarp() const { return m_left; }
    const ImageWarpMesh& rightWarp() const { return m_right; }
    const Transform& leftVirtualPose() const { return m_leftVirtualPose; }
    const Transform& rightVirtualPose() const { return m_rightVirtualPose; }
    double baseline() const { return m_baseline; }
    double focal() const { return m_focal; }
    // focal · baseline / disparity (pixels): the depth in the unit of the baseline.
    double disparityToDepth(double disparity) const { return m_focal * m_baseline / disparity; }

private:
    using PosedModel = std::pair<Transform, std::shared_ptr<CameraModel>>;

    void init(const Calibration& left, const Calibration& right);
    void initPdcm(const Calibration& left, const Calibration& right);
    void init(const PosedModel& left, const PosedModel& right);
    void init(const Calibration& left, const Calibration& right, const Calibration& virtualLeft,
              const Calibration& virtualRight);

    ImageWarpMesh m_left;
    ImageWarpMesh m_right;
    double m_baseline = -1e9;
    double m_focal = -1e9;
    Transform m_leftVirtualPose;
    Transform m_rightVirtualPose;
};

}  // namespace wq
