/*
 * Makes the gravity direction a two-parameter block of the least-squares problem and lets the
 * inertial factors read gravity from it. The two wrappers build g from the block, hand it to a
 * copy of their base functor, and let that functor compute the residual and state Jacobians. The
 * gravity Jacobian then follows by the chain rule from the velocity and position Jacobians just
 * written. GravityPrior holds the direction near an earlier estimate, using the same tangent steps
 * as the block.
 */
#include "slam/preintegration/gravity_factors.h"

#include "slam/core/rotation.h"

#include <Eigen/Cholesky>
#include <Eigen/Geometry>

#include <cmath>

namespace {

// The horizontal rows (x, z) of a 3-row matrix.
Eigen::Matrix2d horizontal(const Eigen::Matrix<double, 3, 2>& M) {
    Eigen::Matrix2d out;
    out.row(0) = M.row(0);
    out.row(1) = M.row(2);
    return out;
}

// ∂u/∂(a, b) for the unit direction u under a left rotation about x and z.
Eigen::Matrix<double, 3, 2> d_direction(const Eigen::Vector3d& u) {
    // The derivative of Exp(w)·u at w = 0 is w × u, so each column is one axis crossed with u. At
    // u = (0, 1, 0) the columns are (0, 0, 1) and (-1, 0, 0).
    Eigen::Matrix<double, 3, 2> D;
    D.col(0) = Eigen::Vector3d::UnitX().cross(u);
    D.col(1) = Eigen::Vector3d::UnitZ().cross(u);
    return D;
}

// The functor with its gravity pointer at g, which must outlive the copy.
template <class F>
F with_gravity(const F& base, const Eigen::Vector3d& g) {
    F f = base;
    f.gravity = &g;
    return f;
}

}  // namespace

GravityDirection::GravityDirection(const Eigen::Vector3d& direction, double norm_) : norm(norm_) {
    // When the test fails, R keeps its identity initialiser, so the direction is +y while norm is
    // still taken from the argument.
    if (direction.allFinite() && direction.norm() > 0.0)
        R = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitY(), direction.normalized()).toRotationMatrix();
}

Eigen::Matrix<double, 3, 2> GravityDirection::d_vector() const { return norm * d_direction(direction()); }

void GravityDirection::apply_increment(const double* d) {
    // The increment must multiply on the left, because d_direction differentiates a left rotation;
    // its y component stays zero, keeping the step to two parameters.
    R = w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(d[0], 0.0, d[1]))) * R;
}

Matrix92d gravity_jacobian(const Matrix93d& Jvj, const Matrix93d& Jpj, const GravityDirection& G, double dt) {
    const Eigen::Matrix<double, 3, 2> D = G.d_vector();
    // Jvj and Jpj arrive already whitened, so the result needs no further weighting. For dt = 0.1
    // the factors are -0.1 and -0.005.
    return -dt * (Jvj * D) - 0.5 * dt * dt * (Jpj * D);
}

bool GravityImuBiasPoses::operator()(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                                     const Velocity& vi, const Velocity& vj, const Bias3d& bg, const Bias3d& ba,
                                     const GravityDirection& G, Vector9d& r) const {
    const Eigen::Vector3d g = G.vector();
    // The copied functor points at the local g and is used up within this statement, so the
    // pointer stays valid.
    return with_gravity(base, g)(Ti, Tj, vi, vj, bg, ba, r);
}

void GravityImuBiasPoses::analytical_derivative(const fq::Transform_<double>& Ti, const fq::Transform_<double>& Tj,
                                                const Velocity& vi, const Velocity& vj, const Bias3d& bg,
                                                const Bias3d& ba, const GravityDirection& G, Matrix96d& JTi,
                                                Matrix96d& JTj, Matrix93d& Jvi, Matrix93d& Jvj, Matrix93d& Jbg,
                                                Matrix93d& Jba, Matrix92d& JG) const {
    const Eigen::Vector3d g = G.vector();
    with_gravity(base, g).analytical_derivative(Ti, Tj, vi, vj, bg, ba, JTi, JTj, Jvi, Jvj, Jbg, Jba);
    // Runs after the base call, which fills Jvj and JTj; the first three columns of JTj are the
    // position part. base.dt has to equal the preintegration's own dt for JG to match the
    // residual.
    JG = gravity_jacobian(Jvj, JTj.leftCols<3>(), G, base.dt);
}

bool GravityImuBiasPosej::operator()(const fq::Transform_<double>& Tj, const Velocity& vj,
                                     const GravityDirection& G, Vector9d& r) const {
    const Eigen::Vector3d g = G.vector();
    return with_gravity(base, g)(Tj, vj, r);
}

void GravityImuBiasPosej::analytical_derivative(const fq::Transform_<double>& Tj, const Velocity& vj,
                                                const GravityDirection& G, Matrix96d& JTj, Matrix93d& Jvj,
                                                Matrix92d& JG) const {
    const Eigen::Vector3d g = G.vector();
    with_gravity(base, g).analytical_derivative(Tj, vj, JTj, Jvj);
    JG = gravity_jacobian(Jvj, JTj.leftCols<3>(), G, base.dt);
}

GravityPrior::GravityPrior(const Eigen::Vector3d& direction_, const Eigen::Matrix2d& information)
    : direction(direction_.normalized()) {
    // For unit u this is u.y times a quarter turn, with determinant u.y², so the threshold below
    // amounts to |u.y| > 0.001.
    const Eigen::Matrix2d A = horizontal(d_direction(direction));
    // A is a rotation of the plane for a direction near the vertical; far from it the prior holds
    // nothing rather than dividing by a vanishing determinant.
    if (std::abs(A.determinant()) > 1e-6 && information.allFinite()) {
        A_inverse = A.inverse();
        // LLT reads one triangle, hence the symmetrised input. S satisfies SᵀS = information, e.g.
        // diag(4, 9) gives diag(2, 3); if the factorisation fails, S stays zero and the prior adds
        // no cost.
        const Eigen::LLT<Eigen::Matrix2d> llt(0.5 * (information + information.transpose()));
        if (llt.info() == Eigen::Success) S = llt.matrixU();
    }
}

bool GravityPrior::operator()(const GravityDirection& G, Eigen::Vector2d& r) const {
    const Eigen::Vector3d e = G.direction() - direction;
    // With the prior at +y, a small step (a, b) gives e.x = -b and e.z = a, and A_inverse maps
    // that back to (a, b).
    r = S * (A_inverse * Eigen::Vector2d(e.x(), e.z()));
    return true;
}

void GravityPrior::analytical_derivative(const GravityDirection& G, Eigen::Matrix2d& J) const {
    // Differentiated at the current direction, not the prior one; where the two coincide, the
    // product reduces to S.
    J = S * A_inverse * horizontal(d_direction(G.direction()));
}
