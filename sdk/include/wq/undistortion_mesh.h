// Undistortion meshes of one camera: the warp from a calibrated camera's image to an ordinary
// pinhole image of the same size, with the pinhole model of the result.
#pragma once

#include <wq/calibration.h>
#include <wq/image_warp_mesh.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace wq {

// Pinhole model of an undistorted image: size, focal lengths and principal point in pixels.
struct PerspectiveCameraModel {
    std::uint16_t w{};
    std::uint16_t h{};
    double fx{};
    double fy{};
    double u0{};
    double v0{};
};

// The first unified model of width × height (calibrations, then models, in order): the pinhole
// model keeps its principal point, its focal lengths times scale. Without calibrations or without
// a model of that size: a warning, an empty mesh and an all-zero model.
std::pair<ImageWarpMesh, PerspectiveCameraModel> createImageWarpMeshWithUcm(std::vector<Calibration> calibrations,
                                                                          std::uint16_t width, std::uint16_t height,
                                                                          double scale);
// The same over the polynomial models; the pinhole model has the focal f = (fx + fy) / 2 · scale
// in both directions and its principal point at (width / 2, height / 2).
std::pair<ImageWarpMesh, PerspectiveCameraModel> createImageWarpMeshWithPdcm(std::vector<Calibration> calibrations,
                                                                           std::uint16_t width,
                                                                           std::uint16_t height, double scale);
// As createImageWarpMeshWithPdcm, with f in place of the model (0 when no model matches).
std::pair<ImageWarpMesh, double> createImageWrapMeshWithPdcm_(std::vector<Calibration> calibrations,
                                                              std::uint16_t width, std::uint16_t height,
                                                              double scale);

}  // namespace wq
