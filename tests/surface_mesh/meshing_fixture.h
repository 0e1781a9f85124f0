// The meshing tests' view into sr::SurfaceReconstruction (the meshing step, its voxel grid, block
// meshes and exposure optimisers) and the pinhole calibrations of their texture cameras.
#pragma once

#include "slam/config/calibration.h"
#include "slam/surface/surface_reconstruction.h"

#include <functional>
#include <memory>
#include <set>
#include <unordered_map>

namespace sr {
struct SurfaceReconstructionAccess {
    using Optimiser = std::function<void(const MeshingData&, const std::set<int>&, const TextureModels&, float&)>;
    static void mesh(SurfaceReconstruction& s, MeshingData& item) { s.updateMeshIncremental(item); }
    static VoxelGrid& grid(SurfaceReconstruction& s) { return s.voxelGrid; }
    static const std::unordered_map<std::uint64_t, std::shared_ptr<Surface>>& blocks(const SurfaceReconstruction& s) {
        return s.blockMeshes;
    }
    static void optimisers(SurfaceReconstruction& s, Optimiser colour, Optimiser grey) {
        s.colourOptimiser = std::move(colour);
        s.greyOptimiser = std::move(grey);
    }
};
}  // namespace sr

namespace mesh_test {

// One pinhole camera w × h with focal f and the principal point at the centre, camera = body.
inline std::shared_ptr<CalibrationXModel> pinholeCalibration(int w, int h, float f) {
    auto c = std::make_shared<CalibrationXModel>(1);
    const float k[6] = {float(w), float(h), f, f, (float(w) - 1) / 2, (float(h) - 1) / 2};
    c->setK(0, int(fq::CameraModelTypeCodes::PINHOLE), k, 6);
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float T[3] = {0, 0, 0};
    c->setR(0, R, 9);
    c->setT(0, T, 3);
    return c;
}

}  // namespace mesh_test
