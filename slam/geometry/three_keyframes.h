// Relative motion of a rigid multi-camera rig over three keyframes from bearing tracks: per-camera
// eight-point motion merged with per-camera scales, triangulation, refinement of keyframe 3 and the
// points, keyframe 2 by multi-camera MLPnP, then a joint refinement.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <utility>
#include <vector>

using RigBearings = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
using RigRotations = std::vector<Eigen::Matrix3d, Eigen::aligned_allocator<Eigen::Matrix3d>>;

// Poses are (t, R), rig → world: p_world = R·p_rig + t. Camera j maps into the rig as
// p_rig = camera_rotations[j]·p_cam + camera_translations[j]; the number of cameras is the number
// of rotations. observations[j] holds three equally long bearing lists of camera j, for keyframes
// 1, 2 and 3, entry k of each being the same feature. Given the keyframe-1 pose, writes the
// keyframe-2 and keyframe-3 poses, per camera the inlier track indices and the world point of each
// inlier (points[j][k] belongs to inliers[j][k]). False, outputs untouched, with one ERROR line
// when the lists do not have that shape or there is no camera; false with the outputs as far as
// the completed steps wrote them when a camera keeps fewer than 5 triangulated inliers, when the
// keyframe-2 pose cannot be found or when a refinement fails. With one camera the scale is 0; when
// a scale comes out negative every scale is set to 1 and the motion is only known up to scale.
bool mcs_3keyframes(const std::vector<std::vector<RigBearings>>& observations, const RigBearings& camera_translations,
                    const RigRotations& camera_rotations, const Eigen::Vector3d& t1, const Eigen::Matrix3d& R1,
                    Eigen::Vector3d& t2, Eigen::Matrix3d& R2, Eigen::Vector3d& t3, Eigen::Matrix3d& R3,
                    std::vector<std::vector<std::uint32_t>>& inliers, std::vector<RigBearings>& points);

// The two-camera form: the scales from the 3×2 system in camera 0's frame, the refinements with
// automatic initial damping and up to 100 iterations; writes "\nFRAMES: 1 and 3" to standard output
// on every call.
bool tcs_3keyframes(const std::pair<std::vector<RigBearings>, std::vector<RigBearings>>& observations,
                    const std::pair<Eigen::Vector3d, Eigen::Vector3d>& camera_translations,
                    const std::pair<Eigen::Matrix3d, Eigen::Matrix3d>& camera_rotations, const Eigen::Vector3d& t1,
                    const Eigen::Matrix3d& R1, Eigen::Vector3d& t2, Eigen::Matrix3d& R2, Eigen::Vector3d& t3,
                    Eigen::Matrix3d& R3, std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>& inliers,
                    std::pair<RigBearings, RigBearings>& points);
