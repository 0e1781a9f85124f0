/*
 * Builds the surface reconstruction settings from the SLAM configuration in one constructor. It
 * keeps a copy of the whole configuration, rejects an unusable voxel size before any other setting
 * is taken over, then copies the switches and adjusts the depth and decimation values. Members
 * without a key keep the defaults of their declarations.
 */
#include "slam/surface/reconstruction_config.h"

#include "slam/impl/log/logger.h"

#include <cmath>
#include <stdexcept>

namespace sr {

SurfaceReconstructionConfig::SurfaceReconstructionConfig(const Config& config) : slamConfig(config) {
    if (!(std::isfinite(config.surface_min_voxel_size) && config.surface_min_voxel_size > 0.0))
        throw std::invalid_argument("surface_min_voxel_size must be positive");
    useFisheyes = config.surface_use_fisheyes;
    voxelSize = config.surface_min_voxel_size;
    multiresolutionMesh = config.surface_enable_multiresolution_mesh;
    mobileObjects = config.surface_enable_mobile_objects;
    texturing = config.surface_enable_texturing;
    fisheyeTexturing = config.surface_use_fisheyes_texturing;
    enablePlanes = config.surface_enable_planes;
    enableInstantReconstruction = config.surface_enable_instant_reconstruction;
    enableInstantPlanes = config.surface_enable_instant_planes;
    cameras.cameras.reserve(4);
    if (config.surface_min_depth > 0.0) tof.tofMinDepth = multiview.minDepth = float(config.surface_min_depth);
    // A surface_max_depth of 6 sets both maxima to 6, while 0 leaves 7 for ToF and 5 for
    // multiview.
    if (config.surface_max_depth > 0.0) tof.tofMaxDepth = multiview.maxDepth = float(config.surface_max_depth);
    tof.tofDecimation = config.surface_point_cloud_decimation_factor;
    if (tof.tofDecimation < 1) {
        FQ_LOG(fq::log::WARNING) << "Surface: surface_point_cloud_decimation_factor " << tof.tofDecimation
                                 << " below 1, 1 is used";
        tof.tofDecimation = 1;
    }
}

}  // namespace sr
