// The meshing tests' view into sr::SurfaceReconstruction: the meshing step itself, its voxel grid,
// block meshes and the exposure optimisers it calls.
#pragma once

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
    static int blockVoxels(const SurfaceReconstruction& s) { return s.config.blockVoxels; }
    static void optimisers(SurfaceReconstruction& s, Optimiser colour, Optimiser grey) {
        s.colourOptimiser = std::move(colour);
        s.greyOptimiser = std::move(grey);
    }
};
}  // namespace sr
