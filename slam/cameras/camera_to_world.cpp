/*
 * Poses a rig camera in the world; camera must outlive the result.
 */
#include "slam/cameras/camera_to_world.h"

#include "slam/cameras/legacy_rig.h"

CameraPose camera_to_world(const fq::Transform_<double>& body, const Camera& camera) {
    return CameraPose(camera_to_world(body, camera.extrinsic()), &camera.ucm);
}
