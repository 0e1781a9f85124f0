// Undistortion meshes of one camera through its unified or polynomial model.
#include <wq/undistortion_mesh.h>

#include <wq/projection.h>

#include "sdk/core/logger.h"

namespace wq {
namespace {

// Fills the mesh from the pinhole ray ((j − u0)/fx, (i − v0)/fy, 1) of every pixel, then builds
// its tables.
template <typename Project>
ImageWarpMesh undistortionMesh(const PerspectiveCameraModel& pinhole, const Project& project) {
    ImageWarpMesh mesh(pinhole.w, pinhole.h);
    for (int i = 0; i < pinhole.h; ++i) {
        for (int j = 0; j < pinhole.w; ++j) {
            // The entry belongs to the undistorted pixel and stores the place in the camera image
            // to read. With u0 = 320 and fx = 400, column 480 gives x = 0.4.
            const std::array<double, 3> ray{(j - pinhole.u0) / pinhole.fx, (i - pinhole.v0) / pinhole.fy, 1.0};
            std::array<double, 2> px{};
            // If the ray does not project, the entry keeps the value the mesh was created with.
            if (project(ray, px)) mesh.pixel(j, i) = {float(px[0]), float(px[1])};
        }
    }
    // Has to follow the loop, so that the tables are built from finished entries.
    mesh.initBilinearInterpolate(mesh.width(), mesh.height());
    return mesh;
}

// The first model of width × height, calibrations then models in order; a warning when none.
template <typename Model>
const Model* findModel(const std::vector<Calibration>& calibrations, std::vector<Model> Calibration::*models,
                       std::uint16_t width, std::uint16_t height) {
    if (calibrations.empty()) {
        log::getLogger()->warn("Cannot create undistor warp because camera calibration is not found.");
        return nullptr;
    }
    for (const Calibration& c : calibrations)
        for (const Model& m : c.*models)
            if (m.w == width && m.h == height) return &m;
    log::getLogger()->warn("Cannot create undistor warp because camera calibration is not found for resolution {}x{}.",
                           width, height);
    return nullptr;
}

std::pair<ImageWarpMesh, PerspectiveCameraModel> pdcmMesh(const std::vector<Calibration>& calibrations,
                                                          std::uint16_t width, std::uint16_t height, double scale) {
    const PolynomialDistortionCameraModel* m = findModel(calibrations, &Calibration::pdcm, width, height);
    if (!m) return {};
    // One focal length for both axes gives square pixels, and the centre is the middle of the
    // image, not the model's own. With fx = 400, fy = 404 and scale 0.5, f is 201; a scale below 1
    // widens the view.
    const double f = (m->fx + m->fy) / 2.0 * scale;
    const PerspectiveCameraModel pinhole{width, height, f, f, width / 2.0, height / 2.0};
    return {undistortionMesh(pinhole,
                             [&](const std::array<double, 3>& p, std::array<double, 2>& px) {
                                 return fromCameraToImageFrame_(*m, p, px);
                             }),
            pinhole};
}

}  // namespace

std::pair<ImageWarpMesh, PerspectiveCameraModel> createImageWarpMeshWithUcm(std::vector<Calibration> calibrations,
                                                                          std::uint16_t width, std::uint16_t height,
                                                                          double scale) {
    // The pointer refers into this function's own copy of the calibrations. That suffices, because
    // the mesh is filled before returning and the pinhole holds plain values.
    const UnifiedCameraModel* m = findModel(calibrations, &Calibration::ucm, width, height);
    if (!m) return {};
    // Here the model's separate focal lengths and its own centre are kept. fx is not divided by 1
    // + xi, so the centre is enlarged by scale · (1 + xi): 1.5 times for xi = 0.5 and scale 1.
    const PerspectiveCameraModel pinhole{width, height, m->fx * scale, m->fy * scale, m->u0, m->v0};
    return {undistortionMesh(pinhole,
                             [&](const std::array<double, 3>& p, std::array<double, 2>& px) {
                                 return project(*m, p, px);
                             }),
            pinhole};
}

std::pair<ImageWarpMesh, PerspectiveCameraModel> createImageWarpMeshWithPdcm(std::vector<Calibration> calibrations,
                                                                           std::uint16_t width,
                                                                           std::uint16_t height, double scale) {
    return pdcmMesh(calibrations, width, height, scale);
}

std::pair<ImageWarpMesh, double> createImageWrapMeshWithPdcm_(std::vector<Calibration> calibrations,
                                                              std::uint16_t width, std::uint16_t height,
                                                              double scale) {
    auto [mesh, pinhole] = pdcmMesh(calibrations, width, height, scale);
    // A structured binding is not moved from implicitly, so std::move avoids copying the mesh. The
    // number is the scaled focal length, valid for both axes; without a matching model it comes
    // from a default pinhole.
    return {std::move(mesh), pinhole.fx};
}

}  // namespace wq
