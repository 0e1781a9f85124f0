// The articulated hand model: rest pose against the joint table and an independent chain of
// angle-axis products, side mirroring and scale, solver steps and single-parameter perturbations
// keeping the dependent joints, and the perturbation hook against central differences of steps.
#include "slam/hand/hand_model.h"

#include "slam/core/rotation.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <utility>

namespace {

// Two independent computations of the same quantity are compared throughout, so an error has to
// occur in both to go unnoticed. reference_chain rebuilds the 21 joint poses with plain Eigen and
// its own copy of the geometry, while the tests obtain them from computeJointsPositions. Steps
// through apply_increment are checked against apply_small_parameter_increment and the tagged hook,
// first on joint rotations and then on joint positions. expect_dependent_joints_follow is run
// after construction, after steps and after perturbations, because each of them has to leave
// joints 7, 11, 15 and 19 tied to the joint before them.
constexpr double kDeg = M_PI / 180.0;

// Rotation vector of R: the unit axis times an angle in [0, π]. Identity gives the zero vector, so
// unbent joints compare without a special case.
Eigen::Vector3d log_of(const Eigen::Matrix3d& R) {
    const Eigen::AngleAxisd aa(R);
    return aa.angle() * aa.axis();
}

// The forward kinematics written out from the tables with Eigen only: rest rotation and bone per
// joint, initial bends at 60 % of the limits, end joints at 0.7 of their parents.
std::vector<Eigen::Isometry3d> reference_chain(bool side, double scale, const Eigen::Isometry3d& root) {
    // The sign mirrors y: it flips the thumb base offset and the z angles of the rest rotations.
    // The bends are not multiplied by it; only the thumb base has a side-dependent bend, 44
    // against -26 degrees about z.
    const double a = side ? -1 : 1;
    const auto Rz = [](double d) { return Eigen::AngleAxisd(d * kDeg, Eigen::Vector3d::UnitZ()).toRotationMatrix(); };
    const auto Ry = [](double d) { return Eigen::AngleAxisd(d * kDeg, Eigen::Vector3d::UnitY()).toRotationMatrix(); };
    const auto rotvec = [](Eigen::Vector3d v_deg) {
        const Eigen::Vector3d v = v_deg * kDeg;
        // A zero vector has no axis to normalize, so it is mapped to the identity directly.
        return v.norm() > 0 ? Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix() : Eigen::Matrix3d::Identity();
    };
    struct Row {
        int parent;
        Eigen::Matrix3d rest;
        Eigen::Vector3d bone;
        Eigen::Matrix3d bend;
    };
    // Row 0 stays unset because the wrist pose comes from root; the loops below start at joint 1.
    std::vector<Row> rows(21);
    rows[1] = {0, Rz(a * 45) * Ry(90) * Rz(-a * 90), {0, -a * 0.03, 0}, rotvec({4, -16, side ? 44.0 : -26.0})};
    rows[2] = {1, Eigen::Matrix3d::Identity(), {0.06, 0, 0}, rotvec({0, -18, 0})};
    rows[3] = {2, Eigen::Matrix3d::Identity(), {0.035, 0, 0}, rotvec({0, -36, 0})};
    rows[4] = {3, Eigen::Matrix3d::Identity(), {0.025, 0, 0}, Eigen::Matrix3d::Identity()};
    const double base[4] = {-20, 0, 18, 36}, middle[4] = {0.045, 0.05, 0.0425, 0.035}, end[4] = {0.03, 0.03, 0.03, 0.02};
    for (int f = 0; f < 4; ++f) {
        // Finger f owns four consecutive joints starting at b. For f = 1 these are 9, 10, 11 and
        // 12, with 11 the dependent joint and 12 the unbent tip.
        const int b = 5 + 4 * f;
        rows[b] = {0, Rz(a * base[f]), Rz(a * base[f]) * Eigen::Vector3d(0.075, 0, 0), rotvec({0, -36, 3})};
        rows[b + 1] = {b, Eigen::Matrix3d::Identity(), {middle[f], 0, 0}, rotvec({0, -36, 0})};
        rows[b + 2] = {b + 1, Eigen::Matrix3d::Identity(), {end[f], 0, 0}, rotvec({0, -0.7 * 36, 0})};
        rows[b + 3] = {b + 2, Eigen::Matrix3d::Identity(), {0.02, 0, 0}, Eigen::Matrix3d::Identity()};
    }
    std::vector<Eigen::Isometry3d> W(21);
    W[0] = root;
    // One forward pass is enough because every parent index is smaller than its child's.
    for (int j = 1; j < 21; ++j) {
        Eigen::Isometry3d bone = Eigen::Isometry3d::Identity();
        bone.linear() = rows[j].rest;
        bone.translation() = scale * rows[j].bone;
        Eigen::Isometry3d bend = Eigen::Isometry3d::Identity();
        bend.linear() = rows[j].bend;
        // The bend comes last, so it turns joint j in place and shifts only the joints after it.
        // Scale multiplies the bone translation alone, never a rotation or the root.
        W[j] = W[rows[j].parent] * bone * bend;
    }
    return W;
}

TEST(HandModel, RestPoseMatchesTheJointTable) {
    struct Case {
        bool side;
        int joint;
        Eigen::Vector3d position;
    };
    // Joint 5 of side false shows the origin of the numbers: 0.075 m turned by -20 degrees gives
    // (0.0705, -0.0257, 0). Joint 12 is the same on both sides, since its finger has base angle 0
    // and its 3 degree z bend is not mirrored.
    const Case cases[] = {
        {false, 1, {0, -0.03, 0}},          {false, 5, {0.0705, -0.0257, 0}},     {false, 9, {0.075, 0, 0}},
        {false, 13, {0.0713, 0.0232, 0}},   {false, 17, {0.0607, 0.0441, 0}},     {false, 12, {0.1221, 0.0035, 0.0777}},
        {false, 4, {0.0998, -0.0494, 0.0478}}, {true, 1, {0, 0.03, 0}},           {true, 17, {0.0607, -0.0441, 0}},
        {true, 12, {0.1221, 0.0035, 0.0777}},
    };
    for (const Case& c : cases) {
        const auto W = hg::HandModel(c.side).computeJointsPositions(1.0);
        ASSERT_EQ(W.size(), 21u);
        // The table is rounded to four decimals, which can cost up to 0.00005 per coordinate or
        // about 0.00009 in the norm, just under the limit.
        EXPECT_LT((W[std::size_t(c.joint)].t - c.position).norm(), 1e-4)
            << "side " << c.side << " joint " << c.joint << ": " << W[std::size_t(c.joint)].t.transpose();
    }
    // Thumb base rest rotation written out.
    const double h = std::sqrt(0.5);
    // These are rest rotations, before any bend. The left matrix is the right one with the sign
    // changed in the entries that couple y with x or z, which is a reflection in y.
    Eigen::Matrix3d right, left;
    right << h, 0, h, -h, 0, h, 0, -1, 0;
    left << h, 0, h, h, 0, -h, 0, 1, 0;
    EXPECT_LT((hg::HandModel(false).joints[1].restPose.R - right).norm(), 1e-12);
    EXPECT_LT((hg::HandModel(true).joints[1].restPose.R - left).norm(), 1e-12);
}

TEST(HandModel, ForwardKinematicsEqualAnIndependentAngleAxisChain) {
    // A turned and shifted wrist makes the test sensitive to the order of the products and to
    // scale wrongly reaching the root.
    Eigen::Isometry3d root = Eigen::Isometry3d::Identity();
    root.linear() = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, -0.5).normalized()).toRotationMatrix();
    root.translation() = Eigen::Vector3d(0.1, -0.2, 0.4);
    for (bool side : {false, true}) {
        for (double scale : {1.0, 2.0, 0.9}) {
            hg::HandModel model(side);
            model.joints[0].restPose = fq::Transform_<double>(root.linear(), root.translation());
            const auto W = model.computeJointsPositions(scale);
            const auto ref = reference_chain(side, scale, root);
            for (std::size_t j = 0; j < 21; ++j) {
                EXPECT_LT((W[j].t - ref[j].translation()).norm(), 1e-12) << "side " << side << " scale " << scale << " joint " << j;
                EXPECT_LT((W[j].R - ref[j].linear()).norm(), 1e-12) << "side " << side << " joint " << j;
                // Asking for one joint must agree with the full pass to within a few rounding
                // errors, hence the much tighter limit than against the reference.
                EXPECT_LT((W[j].t - model.jointPose(j, scale).t).norm(), 1e-15);
            }
        }
    }
}

TEST(HandModel, ScaleStretchesEveryBoneButNotTheWrist) {
    hg::HandModel model(false);
    model.joints[0].restPose.t = Eigen::Vector3d(0.3, 0.1, -0.2);
    const auto W1 = model.computeJointsPositions(1.0);
    const auto W2 = model.computeJointsPositions(2.0);
    // Exact equality holds only if scale never multiplies the wrist translation. The other joints
    // are compared by their offset from the wrist, which is linear in scale because the rotations
    // do not depend on it.
    EXPECT_EQ(W2[0].t, model.joints[0].restPose.t);
    for (std::size_t j = 1; j < 21; ++j)
        EXPECT_LT(((W2[j].t - W2[0].t) - 2.0 * (W1[j].t - W1[0].t)).norm(), 1e-14) << j;
}

// Equal rotation vectors up to the factor 0.7 mean the same axis and 0.7 of the angle. The
// translation has to be exactly zero, since a dependent joint only turns.
void expect_dependent_joints_follow(const hg::HandModel& m, const char* when) {
    for (std::size_t j : {7, 11, 15, 19}) {
        const Eigen::Vector3d parent = log_of(m.joints[j - 1].dofPose.R);
        const Eigen::Vector3d own = log_of(m.joints[j].dofPose.R);
        EXPECT_LT((own - 0.7 * parent).norm(), 1e-12) << when << ": joint " << j;
        EXPECT_EQ(m.joints[j].dofPose.t, Eigen::Vector3d::Zero()) << when;
    }
}

TEST(HandModel, SolverStepsKeepDependentJointsAndOrthonormalRotations) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> U(-0.2, 0.2);
    hg::HandModel model(true);
    expect_dependent_joints_follow(model, "construction");
    for (int step = 0; step < 5; ++step) {
        // One value per parameter, all changed together, so the dependent joints must follow a
        // parent that turns about several axes or by several steps.
        std::array<double, 23> d;
        for (double& v : d) v = U(rng);
        lma::apply_increment(model, d.data(), lma::Adl{});
        expect_dependent_joints_follow(model, "step");
        for (const hg::Joint& joint : model.joints) {
            // No pending increment may survive a step, and the rotation must stay orthonormal
            // after repeated products instead of drifting.
            EXPECT_EQ(joint.pendingIncrement, hg::Vector6d::Zero());
            EXPECT_LT((joint.dofPose.R.transpose() * joint.dofPose.R - Eigen::Matrix3d::Identity()).norm(), 1e-14);
        }
    }
    // Starts at 1 because the wrist is the one joint a step may translate.
    for (std::size_t j = 1; j < 21; ++j) EXPECT_EQ(model.joints[j].dofPose.t, Eigen::Vector3d::Zero()) << j;

    // Parameter 12 alone: joint 6 turns by δ about its own y, joint 7 by 0.7 of joint 6's angle.
    hg::HandModel fresh(false);
    // Copied before the step, because the expected result is the old rotation times the increment
    // on the right, that is, a turn in the joint's own frame.
    const Eigen::Matrix3d R6 = fresh.joints[6].dofPose.R;
    std::array<double, 23> d{};
    d[12] = -0.1;
    lma::apply_increment(fresh, d.data(), lma::Adl{});
    EXPECT_LT((fresh.joints[6].dofPose.R - R6 * Eigen::AngleAxisd(-0.1, Eigen::Vector3d::UnitY()).toRotationMatrix()).norm(),
              1e-14);
    // Joint 6 starts at -36 degrees, or -0.628 rad about y, and -0.1 takes it to -0.728. AngleAxis
    // reports this as 0.728 about -y, and joint 7 must report 0.510 about the same axis.
    const Eigen::AngleAxisd a6(fresh.joints[6].dofPose.R), a7(fresh.joints[7].dofPose.R);
    EXPECT_NEAR(a7.angle(), 0.7 * a6.angle(), 1e-12);
    EXPECT_LT((a7.axis() - a6.axis()).norm(), 1e-12);
}

TEST(HandModel, SingleParameterPerturbationsMoveOnlyTheirJointAndItsDependent) {
    struct Case {
        int k;
        std::vector<std::size_t> moved;
    };
    // Parameter 12 drives joint 6 and so joint 7; 13 drives joint 9 alone; 22 the thumb base.
    const Case cases[] = {{12, {6, 7}}, {13, {9}}, {21, {18, 19}}, {22, {1}}, {3, {0}}};
    for (const Case& c : cases) {
        hg::HandModel model(false);
        // Snapshot for the comparison below; each case starts from a newly built model, so no
        // perturbation adds to another.
        const hg::HandModel before = model;
        lma::apply_small_parameter_increment(model, c.k, 1e-3);
        for (std::size_t j = 0; j < 21; ++j) {
            const bool moved = std::find(c.moved.begin(), c.moved.end(), j) != c.moved.end();
            // A turn by 0.001 changes the matrix norm by about 0.0014, and a dependent joint by
            // about 0.7 of that, well above the threshold. Unmoved joints must match bit for bit,
            // so even recomputing them with a different rounding would fail.
            const double change = (model.joints[j].dofPose.R - before.joints[j].dofPose.R).norm() +
                                  (model.joints[j].dofPose.t - before.joints[j].dofPose.t).norm();
            if (moved)
                EXPECT_GT(change, 1e-5) << "parameter " << c.k << " joint " << j;
            else
                EXPECT_EQ(change, 0.0) << "parameter " << c.k << " joint " << j;
        }
        expect_dependent_joints_follow(model, "perturbation");
    }

    // The hook the solver calls for its numeric derivatives is the same operation.
    hg::HandModel viaHook(false), direct(false);
    // The hook takes the parameter index as a type and the step before it, whereas the direct call
    // takes index and then step. Joint 7 is compared because it shows that the dependent update
    // ran too.
    lma::detail::internal_apply_small_increment(viaHook, 1e-3, lma::numeric_tag<12>{});
    lma::apply_small_parameter_increment(direct, 12, 1e-3);
    EXPECT_EQ(viaHook.joints[7].dofPose.R, direct.joints[7].dofPose.R);
}

TEST(HandModel, JointOperations) {
    hg::HandModel model(false);
    // A copy, so the increments below leave the model's own joint 6 as constructed.
    hg::Joint joint = model.joints[6];
    const Eigen::Matrix3d R = joint.dofPose.R;
    // Index 4 is a rotation and index 1 a translation along y. Opposite turns about the same axis
    // cancel, up to rounding.
    joint.incrementDof(4, 0.3);
    joint.incrementDof(4, -0.3);
    EXPECT_LT((joint.dofPose.R - R).norm(), 1e-14);
    joint.incrementDof(1, 0.01);
    EXPECT_EQ(joint.dofPose.t, Eigen::Vector3d(0, 0.01, 0));
    const hg::Joint unchanged = joint;
    // Six is one past the last valid index of a joint and must change nothing.
    joint.incrementDof(6, 1.0);
    EXPECT_EQ(joint.dofPose.R, unchanged.dofPose.R);
    EXPECT_EQ(joint.dofPose.t, unchanged.dofPose.t);

    // updateDependentJoint recomputes only 7, 11, 15, 19.
    model.joints[7].dofPose.R = Eigen::Matrix3d::Identity();
    model.joints[6].dofPose.R = Eigen::Matrix3d::Identity();
    // Joint 6 is not a dependent joint, so the call must leave its identity alone rather than
    // derive it from the bent joint 5.
    model.updateDependentJoint(6);
    EXPECT_EQ(model.joints[6].dofPose.R, Eigen::Matrix3d::Identity());
    model.joints[6].dofPose.R = Eigen::AngleAxisd(-1.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
    model.updateDependentJoint(7);
    EXPECT_NEAR(Eigen::AngleAxisd(model.joints[7].dofPose.R).angle(), 0.7, 1e-12);
}

// Joint positions as a function of the 23 parameters: the solver's forward differences through
// the perturbation hook against central differences of solver steps.
TEST(HandModel, PerturbationHookMatchesCentralDifferencesOfSteps) {
    hg::HandModel model(true);
    model.joints[0].restPose = fq::Transform_<double>(
        Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.3, -1, 0.2).normalized()).toRotationMatrix(), Eigen::Vector3d(0, 0, 0.3));
    // Stacks the 21 positions into one vector of 63 numbers, with joint j at 3j to 3j + 2. The
    // scale differs from 1 so that it takes part in the derivatives.
    const auto positions = [](const hg::HandModel& m) {
        Eigen::VectorXd p(63);
        const auto W = m.computeJointsPositions(1.05);
        for (int j = 0; j < 21; ++j) p.segment<3>(3 * j) = W[std::size_t(j)].t;
        return p;
    };
    const Eigen::VectorXd p0 = positions(model);
    // The forward step h is 2 to the power -25, so dividing by it adds no rounding. The central
    // step c is larger because its truncation error falls with c squared.
    const double h = 2.9802322387695312e-08, c = 1e-5;
    // The hook needs the index as a compile-time constant, so the comma fold expands the body once
    // for each K from 0 to 22, in order, instead of a runtime loop.
    [&]<int... K>(std::integer_sequence<int, K...>) {
        ([&] {
            hg::HandModel moved = model;
            lma::detail::internal_apply_small_increment(moved, h, lma::numeric_tag<K>{});
            const Eigen::VectorXd forward = (positions(moved) - p0) / h;
            std::array<double, 23> d{};
            d[K] = c;
            // Both steps start from the unmodified model and d has one nonzero entry, so the
            // difference isolates parameter K.
            hg::HandModel plus = model, minus = model;
            lma::apply_increment(plus, d.data(), lma::Adl{});
            d[K] = -c;
            lma::apply_increment(minus, d.data(), lma::Adl{});
            const Eigen::VectorXd central = (positions(plus) - positions(minus)) / (2 * c);
            // The limit is absolute for derivatives with a norm below 1 and relative above it.
            EXPECT_LT((forward - central).norm(), 2e-6 * std::max(1.0, central.norm())) << "parameter " << K;
            // Without a lower bound, two derivatives that are both zero would agree and hide a
            // parameter connected to nothing. The bound applies from parameter 6 on.
            if (K >= 6) EXPECT_GT(central.norm(), 1e-3) << "parameter " << K << " moves no joint";
        }(), ...);
    }(std::make_integer_sequence<int, 23>{});
}

}  // namespace
