/*
 * Estimates a world-to-sensor pose for one camera or a rig by stacking two linear equations per
 * bearing and solving their normal equations. linear() centres and scales the points, chooses a
 * 12-unknown or, for coplanar points, a 9-unknown design, lets linear_solution() accumulate and
 * solve it, and settles the remaining sign with direction_error(). It leaves the scaled points and
 * square-root weights in Normalised, in the same units as its pose. finish() needs that same
 * Normalised to get back to world units, so it runs after linear() and after whatever refines R
 * and t in between.
 */
#include "slam/geometry/mlpnp_core.h"

#include "slam/impl/log/logger.h"

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/QR>
#include <Eigen/SVD>

#include <cmath>
#include <limits>

// Expects a variable named origin at the place of use. The streamed operands are evaluated only
// when the level is enabled, and & binds looser than << but tighter than ?:, so the whole chain
// becomes one void expression.
#define CORE_LOG(L)               \
    !::fq::log::is_enabled(L)     \
        ? (void)0                 \
        : ::fq::log::priv::LogVoidify() & ::fq::log::Logger((L), origin, -1)

namespace APp::mlpnp_core {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kThird = 0.3333333333333333;

// A zero vector stays zero, so it scores 1 − 0 = 1 in direction_error(), halfway between a match
// (0) and an opposite direction (2).
void normalise_if_nonzero(Eigen::Vector3d& w) {
    const double n2 = w.squaredNorm();
    if (n2 > 0.0) w /= std::sqrt(n2);
}

// Σ over the first six correspondences of 1 − ŵ·f, ŵ the direction of (R, t) applied to the point
// and seen from its camera.
double direction_error(const Input& in, const Normalised& n, bool central, const Eigen::Matrix3d& R,
                       const Eigen::Vector3d& t) {
    // Reads six correspondences unconditionally; linear() has already refused shorter inputs.
    double sum = 0.0;
    for (int l = 0; l < 6; ++l) {
        const unsigned cam = in.cameras[l];
        // In the central case t is still measured from the shared camera centre, so no centre is
        // subtracted here; linear() adds it back after the choice.
        const Eigen::Vector3d d = central ? Eigen::Vector3d::Zero() : Eigen::Vector3d(n.scale * (*in.camera_centres)[cam]);
        Eigen::Vector3d w = (*in.camera_rotations)[cam].transpose() * (R * n.points.col(l) + t - d);
        normalise_if_nonzero(w);
        sum += 1.0 - w.dot(in.bearings[l]);
    }
    return sum;
}

// Nearest orthogonal matrix to M, whatever its positive scale. Negating a 3×3 matrix flips its
// determinant, so M = −c·R also yields R, which absorbs the arbitrary sign of an eigenvector
// solution.
Eigen::Matrix3d polar_rotation(const Eigen::Matrix3d& M) {
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d R = svd.matrixU() * svd.matrixV().transpose();
    if (R.determinant() < 0.0) R = -R;
    return R;
}

// Exact comparison with the first centre: the slightest difference selects the inhomogeneous
// solve. A single camera is always central unless its centre holds a NaN.
bool is_central(const Vectors3d& centres) {
    for (const Eigen::Vector3d& c : centres)
        for (int k = 0; k < 3; ++k)
            if (!(c[k] == centres[0][k])) return false;
    return true;
}

// The normal equations of the design blocks (Cols = 12 general, 9 planar) and their least-squares
// vector: the last right singular vector for a central rig, the solution of A·h = g otherwise.
// Empty, after its ERROR line, when the normal matrix is not finite.
template <int Cols>
Eigen::VectorXd linear_solution(const Input& in, const Eigen::Matrix3Xd& v, double s,
                                const std::vector<Eigen::Matrix2d, Eigen::aligned_allocator<Eigen::Matrix2d>>& P,
                                bool weighted, bool central, const char* origin, int progress) {
    constexpr bool planar = Cols == 9;
    Eigen::Matrix<double, Cols, Cols> A = Eigen::Matrix<double, Cols, Cols>::Zero();
    Eigen::Matrix<double, Cols, 1> g = Eigen::Matrix<double, Cols, 1>::Zero();
    Eigen::Matrix<double, 2, Cols> Ej;
    for (Eigen::Index j = 0; j < v.cols(); ++j) {
        const unsigned cam = in.cameras[std::size_t(j)];
        // Each row states Nᵀ·R_camᵀ·(R·p + t − s·c_cam) = 0: the point, seen from its camera, has
        // no component across its bearing. Q is the factor common to the R, t and centre terms.
        const Eigen::Matrix<double, 2, 3> Q =
            (*in.null_spaces)[std::size_t(j)].transpose() * (*in.camera_rotations)[cam].transpose();
        const Eigen::Vector2d b = Q * (s * (*in.camera_centres)[cam]);
        const Eigen::Vector3d vj = v.col(j);
        for (int a = 0; a < 2; ++a) {
            for (int k = 0; k < 3; ++k) {
                if constexpr (planar) {
                    // The planar design drops vj[0], which is zero up to rounding in the eigen
                    // frame. The unknowns are columns 1 and 2 of the rotation, interleaved by row,
                    // then t from index 6.
                    Ej(a, 2 * k) = Q(a, k) * vj[1];
                    Ej(a, 2 * k + 1) = Q(a, k) * vj[2];
                    Ej(a, 6 + k) = Q(a, k);
                } else {
                    // The general design stores the rotation row by row in h[0..8] and t in
                    // h[9..11]; linear() unpacks h in this order.
                    for (int m = 0; m < 3; ++m) Ej(a, 3 * k + m) = Q(a, k) * vj[m];
                    Ej(a, 9 + k) = Q(a, k);
                }
            }
        }
        if (weighted) {
            const Eigen::Matrix<double, 2, Cols> PE = P[std::size_t(j)] * Ej;
            A.noalias() += Ej.transpose().lazyProduct(PE);
            g.noalias() += Ej.transpose() * (P[std::size_t(j)] * b);
        } else {
            A.noalias() += Ej.transpose().lazyProduct(Ej);
            g.noalias() += Ej.transpose() * b;
        }
    }
    CORE_LOG(progress) << "INFO: The normal matrix AtPA = \n" << A;
    if (!A.allFinite()) {
        CORE_LOG(fq::log::ERROR) << "ERROR: the normal matrix is not finite";
        return {};
    }
    // The decompositions at dynamic size: fixed 12×12 ones cost minutes of compile time.
    const Eigen::MatrixXd Ad = A;
    if (central) {
        // A is symmetric positive semi-definite: its right singular vector of the smallest singular
        // value is the eigenvector of its smallest eigenvalue (the first, eigenvalues ascending).
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(Ad);
        return eig.eigenvectors().col(0);
    }
    // With distinct centres the known offsets in g fix both the scale and the sign of h.
    return Ad.colPivHouseholderQr().solve(Eigen::VectorXd(g));
}

}  // namespace

bool linear(const Input& in, Normalised& out, Eigen::Matrix3d& R_out, Eigen::Vector3d& t_out) {
    const char* origin = in.origin;
    const int progress = in.rig ? fq::log::VERBOSE : fq::log::DEBUG;
    const std::size_t n = in.points.size();
    // Two equations per correspondence make 12 for the 12 unknowns of the general design.
    if (n < 6) {
        CORE_LOG(fq::log::ERROR) << "ERROR: at least 6 correspondences are needed, got " << n;
        return false;
    }
    const bool central = is_central(*in.camera_centres);

    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& p : in.points) sum += p;
    const Eigen::Vector3d c = sum / double(n);
    CORE_LOG(fq::log::VERBOSE) << "Center: " << c.transpose();

    double mean = 0.0;
    for (const Eigen::Vector3d& p : in.points) mean += (p - c).norm();
    mean /= double(n);
    // Written as a negation so that a NaN mean is refused as well as zero.
    if (!(mean > 0.0) || !std::isfinite(mean)) {
        CORE_LOG(fq::log::ERROR) << "ERROR: the selected points coincide (mean distance " << mean << ")";
        return false;
    }
    // Brings the mean distance from the centroid to √2: a mean of 2.828 gives s = 0.5.
    const double s = kSqrt2 / mean;
    CORE_LOG(progress) << "Scale: " << s;

    Eigen::Matrix3Xd u(3, n);
    for (std::size_t j = 0; j < n; ++j) u.col(j) = s * (in.points[j] - c);
    // The points are centred first so that a plane away from the origin still gives rank 2, for
    // example points that all have z = 5.
    const Eigen::Matrix3d M = u * u.transpose();

    // Planarity: numerical rank 2 of the scatter; E turns points into the eigen frame, whose first
    // axis is the direction of least variance.
    Eigen::FullPivHouseholderQR<Eigen::Matrix3d> qr(M);
    qr.setThreshold(3.0 * std::numeric_limits<double>::epsilon());
    const bool planar = qr.rank() == 2;
    Eigen::Matrix3d E = Eigen::Matrix3d::Identity();
    Eigen::Matrix3Xd v = u;
    if (planar) {
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(M);
        // Eigenvalues ascend, so row 0 of E is the plane normal. The sign change below keeps E a
        // proper rotation, which the products with E further down rely on.
        E = eig.eigenvectors().transpose();
        if (E.determinant() < 0.0) E = -E;
        v = E * u;
        CORE_LOG(fq::log::VERBOSE) << "INFO: Planar configuration detected.";
    }

    const bool weighted = !in.covariances.empty();
    std::vector<Eigen::Matrix2d, Eigen::aligned_allocator<Eigen::Matrix2d>> P(n, Eigen::Matrix2d::Identity());
    if (weighted) {
        CORE_LOG(fq::log::VERBOSE) << "INFO: Use stochastic model";
        for (std::size_t j = 0; j < n; ++j) {
            const auto& N = (*in.null_spaces)[j];
            // Projects the bearing covariance onto the two directions across the bearing; its
            // inverse is the weight of that correspondence's two equations.
            P[j] = (N.transpose() * *in.covariances[j] * N).inverse();
        }
    }

    const Eigen::VectorXd h = planar ? linear_solution<9>(in, v, s, P, weighted, central, origin, progress)
                                     : linear_solution<12>(in, v, s, P, weighted, central, origin, progress);
    if (h.size() == 0) return false;

    // Filled before the candidate tests because direction_error() reads scale and points from it.
    // The points are stored as u, not in the eigen frame.
    out.centre = c;
    out.scale = s;
    out.points = u;
    out.weighted = weighted;
    const Eigen::Vector3d offset = central ? Eigen::Vector3d(s * (*in.camera_centres)[0]) : Eigen::Vector3d::Zero();

    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    if (!planar) {
        Eigen::Matrix3d L;
        for (int k = 0; k < 3; ++k)
            for (int m = 0; m < 3; ++m) L(k, m) = h[3 * k + m];
        // The solution is known up to scale, and the geometric mean of the column norms measures
        // it: three norms of 0.5 give 0.125, cube root 0.5, sigma 2. The translation shares that
        // factor.
        const double sigma = 1.0 / std::pow(L.col(0).norm() * L.col(1).norm() * L.col(2).norm(), kThird);
        R = polar_rotation(L);
        const Eigen::Vector3d th = sigma * Eigen::Vector3d(h[9], h[10], h[11]);
        const double e_plus = direction_error(in, out, central, R, th);
        const double e_minus = direction_error(in, out, central, R, -th);
        CORE_LOG(fq::log::VERBOSE) << "Error: " << e_plus << " " << e_minus;
        // polar_rotation() gives the same R for h and −h, so only the sign of t is open. Equal
        // errors take −th.
        t = e_minus > e_plus ? th : Eigen::Vector3d(-th);
        if (in.rig) CORE_LOG(fq::log::VERBOSE) << "t = " << t.transpose();
    } else {
        Eigen::Matrix3d T;
        T << 0, h[0], h[1], 0, h[2], h[3], 0, h[4], h[5];
        // The column missing from the design follows from the other two. Being orthogonal to both,
        // it does not disturb them in polar_rotation(), so its length is irrelevant.
        T.col(0) = T.col(1).cross(T.col(2));
        const double sigma = 1.0 / std::sqrt(T.col(1).norm() * T.col(2).norm());
        const Eigen::Vector3d th = sigma * Eigen::Vector3d(h[6], h[7], h[8]);
        // The sign of h is arbitrary: with it negated the columns of the observed coordinates (1
        // and 2 in the eigen frame) flip, so the second rotation candidate negates those.
        const Eigen::Matrix3d Re = polar_rotation(T);
        Eigen::Matrix3d Rf = Re;
        Rf.col(1) = -Rf.col(1);
        Rf.col(2) = -Rf.col(2);
        // E moves u into the eigen frame where Re and Rf apply, so the products act on u directly.
        // On a tie the earlier candidate wins.
        const Eigen::Matrix3d candidates_R[4] = {Re * E, Re * E, Rf * E, Rf * E};
        const Eigen::Vector3d candidates_t[4] = {th, -th, th, -th};
        double best = std::numeric_limits<double>::infinity();
        int chosen = 0;
        for (int k = 0; k < 4; ++k) {
            const double err = direction_error(in, out, central, candidates_R[k], candidates_t[k]);
            if (err < best) {
                best = err;
                chosen = k;
            }
        }
        R = candidates_R[chosen];
        t = candidates_t[chosen];
    }
    t += offset;
    R_out = R;
    t_out = t;

    out.sqrt_weights.assign(n, Eigen::Matrix2d::Identity());
    if (weighted)
        for (std::size_t j = 0; j < n; ++j) out.sqrt_weights[j] = square_root_mat2x2(P[j]);

    CORE_LOG(fq::log::VERBOSE) << "Least square result:";
    CORE_LOG(fq::log::VERBOSE) << "R_norm=\n" << R_out;
    CORE_LOG(fq::log::VERBOSE) << "t_norm= " << t_out.transpose();
    return true;
}

// From R·s·(p − c) + t, dividing by s gives R·p + (t/s − R·c). With R = I, s = 0.5, c = (1,0,0)
// and t = (0,0,2), t becomes (−1,0,4) and the returned centre (1,0,−4).
void finish(const char* origin, const Normalised& n, Eigen::Matrix3d& R, Eigen::Vector3d& t) {
    CORE_LOG(fq::log::VERBOSE) << "Optimised result:";
    CORE_LOG(fq::log::VERBOSE) << "R_norm=\n" << R;
    CORE_LOG(fq::log::VERBOSE) << "t_norm= " << t.transpose();
    t = t / n.scale - R * n.centre;
    CORE_LOG(fq::log::VERBOSE) << "R=\n" << R;
    CORE_LOG(fq::log::VERBOSE) << "t= " << t.transpose();
    // R must be transposed first: the next line uses the new R to form the centre −Rᵀ·t.
    R.transposeInPlace();
    t = -R * t;
}

void log_report(const char* origin, const std::string& text) { CORE_LOG(fq::log::VERBOSE) << text; }

void log_error(const char* origin, const std::string& text) { CORE_LOG(fq::log::ERROR) << text; }

}  // namespace APp::mlpnp_core

// Uses the 2×2 identity S² − τ·S + q·I = 0, where q and τ are the determinant and trace of the
// root S. For diag(4, 9), q = 6 and τ = 5, giving diag(10, 15)/5 = diag(2, 3).
Eigen::Matrix2d APp::square_root_mat2x2(const Eigen::Matrix2d& M) {
    const double q = std::sqrt(M(0, 0) * M(1, 1) - M(1, 0) * M(0, 1));
    const double tau = std::sqrt(M(0, 0) + M(1, 1) + 2.0 * q);
    return (M + q * Eigen::Matrix2d::Identity()) / tau;
}
