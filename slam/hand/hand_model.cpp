/*
 * Builds the hand skeleton and turns its parameters into joint poses. Each pose is the parent's
 * pose times the scaled bone times the joint's articulation, chained from the wrist outward.
 * Parameters change through increments, either a full solver step or a nudge of one parameter for
 * a numeric derivative. Both must end by refreshing the joints that copy part of their parent's
 * bend, since those have no parameter of their own and would otherwise keep an old rotation.
 */
#include "slam/hand/hand_model.h"

#include "slam/core/rotation.h"

#include <Eigen/Geometry>

#include <array>
#include <cmath>

namespace hg {

namespace {

constexpr double kDeg = 0.017453292519943295;

Eigen::Matrix3d rot_z(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }
Eigen::Matrix3d rot_y(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).toRotationMatrix(); }

// Reads the rotation vector back out of a skew-symmetric matrix, where x sits at (2,1), y at (0,2)
// and z at (1,0).
Eigen::Vector3d log_vector(const Eigen::Matrix3d& R) {
    const Eigen::Matrix3d W = w::rotation_log(R);
    return {W(2, 1), W(0, 2), W(1, 0)};
}

constexpr double kBaseAngles[4] = {-20.0, 0.0, 18.0, 36.0};  // index, middle, ring, little, about the wrist's z

}  // namespace

// Keeps rounding from building up over many increments. A matrix 1 % too large, 1.01·I, becomes
// 1.01 · (3 - 1.0201) / 2 = 0.99985·I.
void re_orthonormalize(Eigen::Matrix3d& R) {
    R = R * (3.0 * Eigen::Matrix3d::Identity() - R.transpose() * R) * 0.5;
}

void Joint::incrementDof(std::uint64_t dof, double x) {
    if (dof < 3) {
        dofPose.t[static_cast<Eigen::Index>(dof)] += x;
    } else if (dof < 6) {
        Eigen::Vector3d v = Eigen::Vector3d::Zero();
        v[static_cast<Eigen::Index>(dof - 3)] = x;
        dofPose.R = dofPose.R * w::rotation_exp(w::skew_matrixd(v));
        re_orthonormalize(dofPose.R);
    }
}

// The three angles form one rotation vector, so the result differs from three incrementDof calls
// in a row when more than one angle is set.
void Joint::incrementDofs(const Vector6d& v) {
    dofPose.t += v.head<3>();
    dofPose.R = dofPose.R * w::rotation_exp(w::skew_matrixd(v.tail<3>()));
    re_orthonormalize(dofPose.R);
}

HandModel::HandModel(bool side) : joints(kJoints), dofs(kParameters) {
    // Mirrors the hand across the x-z plane: y offsets and turns about z change sign between right
    // and left.
    const double a = side ? -1.0 : 1.0;
    const auto limits = [&](std::size_t j, int dof, double lo_deg, double hi_deg) {
        joints[j].lowerLimits[dof] = lo_deg * kDeg;
        joints[j].upperLimits[dof] = hi_deg * kDeg;
    };

    joints[0].radius = 0.02f;

    // Thumb: base beside the wrist, then three bones along x.
    joints[1].parent = 0;
    // For a right hand this sends the thumb's own x axis to (0.71, -0.71, 0) in the wrist frame,
    // forward and outward; for a left hand to (0.71, 0.71, 0).
    joints[1].restPose = fq::Transform_<double>(rot_z(a * 45.0 * kDeg) * rot_y(90.0 * kDeg) * rot_z(-a * 90.0 * kDeg),
                                                Eigen::Vector3d(0.0, -a * 0.03, 0.0));
    limits(1, 3, -20.0, 20.0);
    limits(1, 4, -55.0, 10.0);
    if (side)
        limits(1, 5, -10.0, 80.0);
    else
        limits(1, 5, -80.0, 10.0);
    joints[1].radius = 0.02f;
    const double thumb_bones[3] = {0.06, 0.035, 0.025};
    const double thumb_lower[3] = {-45.0, -90.0, 0.0};
    for (std::size_t j = 2; j <= 4; ++j) {
        joints[j].parent = j - 1;
        joints[j].restPose.t = Eigen::Vector3d(thumb_bones[j - 2], 0.0, 0.0);
        // The last entry is 0, so joint 4, the thumb's tip, keeps zero limits and stays unbent.
        if (thumb_lower[j - 2] != 0.0) limits(j, 4, thumb_lower[j - 2], 0.0);
        joints[j].radius = 0.01f;
    }

    // Fingers: a base on the wrist turned about z, a middle joint, an end joint that follows the
    // middle one, a tip.
    const double middle_bones[4] = {0.045, 0.05, 0.0425, 0.035};
    const double end_bones[4] = {0.03, 0.03, 0.03, 0.02};
    const float base_radius[4] = {0.015f, 0.015f, 0.015f, 0.01f};
    for (std::size_t f = 0; f < 4; ++f) {
        const std::size_t b = 5 + 4 * f;
        const Eigen::Matrix3d Rb = rot_z(a * kBaseAngles[f] * kDeg);
        joints[b].parent = 0;
        // The offset is expressed in the wrist's frame, so it needs the finger's turn too. The
        // right index base lands at about (0.070, -0.026, 0).
        joints[b].restPose = fq::Transform_<double>(Rb, Rb * Eigen::Vector3d(0.075, 0.0, 0.0));
        limits(b, 4, -90.0, 0.0);
        limits(b, 5, -15.0, 15.0);
        joints[b].radius = base_radius[f];
        joints[b + 1].parent = b;
        joints[b + 1].restPose.t = Eigen::Vector3d(middle_bones[f], 0.0, 0.0);
        limits(b + 1, 4, -90.0, 0.0);
        joints[b + 1].radius = 0.01f;
        joints[b + 2].parent = b + 1;
        joints[b + 2].restPose.t = Eigen::Vector3d(end_bones[f], 0.0, 0.0);
        joints[b + 2].radius = 0.0075f;
        joints[b + 3].parent = b + 2;
        joints[b + 3].restPose.t = Eigen::Vector3d(0.02, 0.0, 0.0);
        joints[b + 3].radius = 0.0075f;
    }

    // Finger tips and joints 7, 11, 15 and 19 have no entry, so the solver never moves them
    // directly.
    static constexpr Dof kDofs[kParameters] = {
        {0, 0},  {0, 1},  {0, 2},  {0, 3},  {0, 4},  {0, 5},  {1, 4},  {1, 5},  {2, 4},  {3, 4},  {5, 4}, {5, 5},
        {6, 4},  {9, 4},  {9, 5},  {10, 4}, {13, 4}, {13, 5}, {14, 4}, {17, 4}, {17, 5}, {18, 4}, {1, 3}};
    for (std::size_t k = 0; k < kParameters; ++k) dofs[k] = kDofs[k];

    // Joint 6 starts at 0.4 · -90 + 0.6 · 0 = -36 degrees about y. The dependent joints must come
    // afterwards, as they read these rotations.
    for (std::size_t j = 1; j < kJoints; ++j)
        joints[j].incrementDofs(0.4 * joints[j].lowerLimits + 0.6 * joints[j].upperLimits);
    updateDependentDofs();
}

fq::Transform_<double> HandModel::jointPose(std::size_t k, double scale) const {
    const Joint& joint = joints[k];
    // The root's placement is a position in the common frame, not a bone length, so scaling it
    // would shift the whole hand.
    if (joint.parent == Joint::kNoParent) return joint.restPose * joint.dofPose;
    const fq::Transform_<double> bone(joint.restPose.R, joint.restPose.t * scale);
    return jointPose(static_cast<std::size_t>(joint.parent), scale) * bone * joint.dofPose;
}

std::vector<fq::Transform_<double>> HandModel::computeJointsPositions(double scale) const {
    std::vector<fq::Transform_<double>> W(joints.size());
    W[0] = joints[0].restPose * joints[0].dofPose;
    // Level by level, so that every parent is done before its children.
    static constexpr std::size_t kOrder[20] = {1, 5, 9, 13, 17, 2, 6, 10, 14, 18, 3, 7, 11, 15, 19, 4, 8, 12, 16, 20};
    for (std::size_t k : kOrder) {
        const Joint& joint = joints[k];
        const fq::Transform_<double> bone(joint.restPose.R, joint.restPose.t * scale);
        W[k] = W[static_cast<std::size_t>(joint.parent)] * bone * joint.dofPose;
    }
    return W;
}

std::uint64_t HandModel::dependentOf(std::uint64_t k) {
    return (k == 6 || k == 10 || k == 14 || k == 18) ? k + 1 : Joint::kNoParent;
}

// Ignoring other indices lets callers pass the kNoParent that dependentOf returns without a check.
void HandModel::updateDependentJoint(std::uint64_t index) {
    if (index != 7 && index != 11 && index != 15 && index != 19) return;
    const Eigen::Vector3d v = log_vector(joints[index - 1].dofPose.R);
    // Scaling the logarithm keeps the axis and shrinks the angle: a parent at -36 degrees gives
    // -25.2.
    joints[index].dofPose.R = w::rotation_exp(w::skew_matrixd(0.7 * v));
}

void HandModel::updateDependentDofs() {
    for (std::uint64_t j : {7, 11, 15, 19}) updateDependentJoint(j);
}

}  // namespace hg

namespace lma {

// Increments are gathered per joint first, because a joint may own several parameters and its
// angles must enter one exponential. values needs one entry for each element of dofs.
void apply_increment(hg::HandModel& model, const double* values, Adl) {
    for (std::size_t k = 0; k < model.dofs.size(); ++k)
        model.joints[model.dofs[k].joint].pendingIncrement[static_cast<Eigen::Index>(model.dofs[k].dof)] += values[k];
    for (hg::Joint& joint : model.joints) {
        joint.incrementDofs(joint.pendingIncrement);
        joint.pendingIncrement.setZero();
    }
    model.updateDependentDofs();
}

void apply_small_parameter_increment(hg::HandModel& model, int k, double h) {
    const hg::HandModel::Dof& d = model.dofs[static_cast<std::size_t>(k)];
    model.joints[d.joint].incrementDof(d.dof, h);
    // Without this the derivative would miss the follower's motion: parameter 12 bends joint 6,
    // and joint 7 has to turn with it.
    model.updateDependentJoint(hg::HandModel::dependentOf(d.joint));
}

}  // namespace lma
