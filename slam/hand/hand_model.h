// hg::HandModel: the 21-joint articulated hand skeleton whose joint poses follow from 23 parameters
// and one length scale, and its hooks as a 23-parameter block of the least-squares solver.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/adapters.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace hg {

using Vector6d = Eigen::Matrix<double, 6, 1>;

// Degrees of freedom of a joint: 0, 1, 2 translation along the joint's own x, y, z; 3, 4, 5
// rotation about them. Lengths in metres, angles in radians.
struct Joint {
    static constexpr std::uint64_t kNoParent = std::uint64_t(-1);

    fq::Transform_<double> restPose;  // the bone: placement in the parent's frame (joint 0: the hand in the common frame)
    fq::Transform_<double> dofPose;   // the articulation, identity when every degree of freedom is 0
    Vector6d lowerLimits = Vector6d::Zero();
    Vector6d upperLimits = Vector6d::Zero();
    std::uint64_t parent = kNoParent;
    float radius = 0.0f;  // finger thickness around the joint at model scale 1, metres
    Vector6d pendingIncrement = Vector6d::Zero();  // gathered by a solver step, zero between operations

    // dof 0-2: added to the translation; 3-5: R ← R·exp(x·[e]×) in the joint's own frame, then
    // re-orthonormalised. Other numbers change nothing.
    void incrementDof(std::uint64_t dof, double x);
    // Translation += v[0..2]; R ← R·exp([v[3..5]]×) as one exponential, then re-orthonormalised.
    void incrementDofs(const Vector6d& v);
};

// Joint k is compared with detected keypoint k: 0 wrist, 1-4 thumb, 5-8 index, 9-12 middle,
// 13-16 ring, 17-20 little finger, each from its base to its tip. In the wrist frame x runs toward
// the fingers and the fingers bend toward +z (the palm side); in a finger joint's frame the next
// bone lies along +x and a bend is a negative rotation about y.
class HandModel {
public:
    struct Dof {
        std::uint64_t joint;
        std::uint64_t dof;
    };

    static constexpr std::size_t kJoints = 21;
    static constexpr std::size_t kParameters = 23;

    std::vector<Joint> joints;  // 21
    std::vector<Dof> dofs;      // 23: solver parameter k is degree of freedom dofs[k].dof of joint dofs[k].joint

    // side false: right hand (thumb on −y with the palm facing +z); true: left hand (thumb on +y).
    // Every finger joint starts 60 % of the way from its lower to its upper limits; joint 0 stays
    // at the identity until the fitting places it.
    explicit HandModel(bool side);

    // The 21 joint poses in the common frame with every bone length times `scale` (joint 0 is not
    // scaled): entry k is the pose of joint k, its translation the joint's position.
    std::vector<fq::Transform_<double>> computeJointsPositions(double scale) const;
    // The pose of joint k alone, by the same products as computeJointsPositions; k < 21.
    fq::Transform_<double> jointPose(std::size_t k, double scale) const;

    // Joints 7, 11, 15, 19 bend 0.7 times as far as their parents: R = exp(0.7·log(R_parent)).
    void updateDependentDofs();
    // Recomputes `index` when it is one of 7, 11, 15, 19; any other index changes nothing.
    void updateDependentJoint(std::uint64_t index);

    // The joint that depends on joint k (7 for 6, 11 for 10, 15 for 14, 19 for 18), or kNoParent.
    static std::uint64_t dependentOf(std::uint64_t k);
};

// R·(3I − RᵀR)/2: the nearest rotation to a matrix that is orthonormal up to rounding (one step
// of the polar iteration, quadratic near a rotation).
void re_orthonormalize(Eigen::Matrix3d& R);

}  // namespace hg

namespace lma {

template <>
struct Size<hg::HandModel> {
    static constexpr int value = 23;
};

// One solver step: values[k] goes to the pending increment of degree of freedom dofs[k]; then
// every joint applies and clears its pending increment and the dependent joints follow.
void apply_increment(hg::HandModel& model, const double* values, Adl);

// Numeric derivative of parameter K: incrementDof of that degree of freedom by h, then the joint
// that depends on the moved one, if any.
void apply_small_parameter_increment(hg::HandModel& model, int k, double h);
template <int K>
void apply_small_increment(hg::HandModel& model, double h, numeric_tag<K>, Adl) {
    static_assert(K >= 0 && K < 23);
    apply_small_parameter_increment(model, K, h);
}

}  // namespace lma
