#include "slam/optimization/inertial_bundle_adjustment.h"

#include "slam/config/config.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/bundle_adjustment.h"
#include "slam/optimization/inertial_ba_solvers.h"
#include "slam/optimization/tof_branch.h"
#include "slam/optimization/vision_factors.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

bool display_imu = false;

namespace {

constexpr const char* kShortStateWarning =
    "Inertial state shorter than the keyframes: keyframe pairs without increment or velocities get no IMU factor";

fq::Transform_<double>* pose_block(Solution& map, std::size_t k) { return &map.poses[k]; }

// The IMU sample period the per-step walk deviations are given for (seconds).
constexpr double kBiasWalkStep = 0.002;

// Spread of a bias before any estimate: the gyroscope's and accelerometer's turn-on bias (rad/s,
// m/s²). What a measurement at rest gives is not trusted further: it leaves the accelerometer bias
// across gravity unseen.
constexpr double kStartGyroBiasSigma = 0.01;
constexpr double kStartAccelBiasSigma = 0.1;

// A stored variance, or the start-up spread's where none is known.
Eigen::Vector3d known_variance(const Bias3d& v, double start_sigma) {
    Eigen::Vector3d out;
    for (int i = 0; i < 3; ++i) out[i] = v[i] > 0.0 && std::isfinite(v[i]) ? v[i] : start_sigma * start_sigma;
    return out;
}

// How much of a keyframe interval its increment may leave uncovered (seconds): two frame periods
// at 20 Hz. The increments run between IMU samples near the keyframes' times, and the first one
// of a map starts a frame after its first keyframe (50 ms short on the synthetic sequences). An
// interval the IMU did not cover (a gap in its samples, which the increments skip) describes less
// motion than the poses span: as a factor it pulls them together, and a 0.5 s gap lost the
// tracking for good.
constexpr double kMaxUncoveredInterval = 0.1;

bool covers_interval(double increment_dt, const w::PoseT& from, const w::PoseT& to) {
    return increment_dt >= (to.time - from.time) - kMaxUncoveredInterval;
}

// Weight divisor of an increment: its duration, or 1 s for anything not above 1 s (NaN included).
double weight_divisor(double dt) { return dt > 1.0 ? dt : 1.0; }

// The window adjustment's IMU factors weigh weight_imu times this gain. At weight_imu alone they
// held about a millionth of the window's cost (2e-3 against 3e3 px² on a 30 s synthetic sequence),
// so the window was adjusted on the reprojections alone, held only by the keyframes outside it.
// Mean rigid trajectory error over 15 initial tilts, in mm, on the synthetic sequences (30 s noisy
// seeds 1, 3, 4; exact seeds 1, 2; the 60 s loop), with the mapping increments integrated by the
// midpoint rule:
//   gain 50:  3.33 4.43 4.48  2.81 5.87  7.47
//   gain 70:  3.13 4.69 3.98  2.91 5.67  6.79
//   gain 100: 3.07 4.16 3.75  2.65 5.63  6.65
//   gain 140: 2.95 5.01 3.76  2.37 5.28  6.65
//   gain 200: 2.84 6.09 4.36  2.39 5.40  6.61
// and with the start sample held over each interval (gain 1: 3.77 3.97 5.19 3.36 5.90 8.79; 100:
// 3.04 4.32 5.04 2.80 5.38 6.37; 300: 3.14 8.81 8.17 2.95 6.38 7.69). Above 140 noisy seed 3 falls
// off a cliff. Replays of its IMU rows with the biases or the white noise taken out show that this
// is the white noise on that sequence's motion, though the factors' covariance still allows them
// more weight; seed 4's, at 300, is its starting accelerometer bias across gravity, which the
// window holds at the value measured at rest.
constexpr double kWindowImuGain = 100.0;

// Runs body under the pre-integration variant's handlers: one WARNING for a failed solve (the map
// keeps the last accepted values). True when body returned normally.
template <class Body>
bool guarded_inertial_solve(Body&& body) {
    try {
        body();
        return true;
    } catch (const ttt::Indice<Eigen::Vector3d*>&) {
        FQ_LOG(fq::log::WARNING) << lma_couleur.red() << "Optimization incremental failed because of P3D..."
                                 << lma_couleur.reset();
    } catch (const std::exception& e) {
        FQ_LOG(fq::log::WARNING) << e.what();
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << lma_couleur.red() << "Optimization incremental failed... " << __FILE__ << ":"
                                 << __LINE__ << lma_couleur.reset();
    }
    return false;
}

}  // namespace

double window_imu_weight(const Config& config) { return kWindowImuGain * config.weight_imu; }

double gyro_bias_random_walk() { return 2.68329e-6; }
double accel_bias_random_walk() { return 1.78886e-4; }
double bias_walk_sigma_gyro() { return gyro_bias_random_walk() * std::sqrt(kBiasWalkStep); }
double bias_walk_sigma_accel() { return accel_bias_random_walk() * std::sqrt(kBiasWalkStep); }

Eigen::Vector3d bias_walk_sigma(double random_walk, double dt) {
    const double interval = dt > 0.0 && std::isfinite(dt) ? std::max(dt, kBiasWalkStep) : 1.0;
    return Eigen::Vector3d::Constant(random_walk * std::sqrt(interval));
}

void reconcile_bias_series(Solution& map, w::SeedSource& seeds) {
    const std::size_t n = map.poses.size();
    const auto last = [](const AlignedVector<Bias3d>& walk) { return walk.empty() ? Bias3d() : walk.back(); };
    if (map.gyro_bias_walk.size() != n) {
        map.gyro_bias_walk.push_back(update_bias_with_brownian_motion(
            last(map.gyro_bias_walk), Eigen::Vector3d::Constant(bias_walk_sigma_gyro()),
            seeds.next(w::SeedStream::bias_walk)));
        map.accel_bias_walk.push_back(update_bias_with_brownian_motion(
            last(map.accel_bias_walk), Eigen::Vector3d::Constant(bias_walk_sigma_accel()),
            seeds.next(w::SeedStream::bias_walk)));
        // A new keyframe starts from its predecessor's estimates: it is held in the first solve
        // that sees it, and a zero there would pull the whole window towards a zero bias.
        const auto pad = [n](AlignedVector<Bias3d>& estimate) {
            estimate.resize(n, estimate.empty() ? Bias3d() : estimate.back());
        };
        pad(map.gyro_biases);
        pad(map.accel_biases);
    }
    bool resized = false;
    for (AlignedVector<Bias3d>* walk : {&map.gyro_bias_walk, &map.accel_bias_walk}) {
        if (walk->size() == n) continue;
        walk->resize(n, last(*walk));
        resized = true;
    }
    for (AlignedVector<Bias3d>* estimate : {&map.gyro_biases, &map.accel_biases}) {
        if (estimate->size() == n) continue;
        estimate->resize(n);
        resized = true;
    }
    if (resized) FQ_LOG(fq::log::WARNING) << "IMU bias series resized to the " << n << " keyframes of the map";
    // A variance not yet computed reads as the start-up spread: padding needs no warning.
    map.gyro_bias_variances.resize(n);
    map.accel_bias_variances.resize(n);
}

BiasBlocks::BiasBlocks(const Solution& map, double gravity_force)
    : W(map.gyro_biases.begin(), map.gyro_biases.end()),
      m(map.gyro_biases.size()),
      sigma_g(map.gyro_biases.size(), Eigen::Vector3d::Constant(bias_walk_sigma_gyro())),
      sigma_a(map.gyro_biases.size(), Eigen::Vector3d::Constant(bias_walk_sigma_accel())),
      g(window_gravity(map, gravity_force).vector()) {
    W.insert(W.end(), map.accel_biases.begin(), map.accel_biases.end());
}

void BiasBlocks::copy_back(Solution& map) const {
    for (std::size_t i = 0; i < map.gyro_biases.size() && i < m; ++i) map.gyro_biases[i] = W[i];
    for (std::size_t i = 0; i < map.accel_biases.size() && m + i < W.size(); ++i) map.accel_biases[i] = W[m + i];
}

GravityDirection window_gravity(const Solution& map, double gravity_force) {
    return GravityDirection(map.gravity.direction, gravity_force);
}

namespace {

template <class Wrapped, class F, class Solver>
void add_wrapped(const std::vector<lma::FCEntry<F>>& entries, GravityDirection& G, Solver& solver) {
    for (const auto& e : entries)
        std::apply([&](const F& f, auto*... p) { solver.add(Wrapped{f}, p..., &G); }, e);
}

template <class Solver>
void add_gravity_prior(const Solution& map, GravityDirection& G, Solver& solver) {
    if (map.gravity.estimated() && map.gravity.information.squaredNorm() > 0.0)
        solver.add(GravityPrior(map.gravity.direction, map.gravity.information), &G);
}

// The Gauss-Newton matrix of the factors over the gravity block (first two rows) and the
// velocity and bias blocks they touch, which come next in the order they are met.
class GravityNormalEquations {
public:
    template <int Rows>
    void add(const Eigen::Matrix<double, Rows, 2>& JG,
             std::initializer_list<std::pair<const void*, Eigen::Matrix<double, Rows, 3>>> others) {
        if (!JG.allFinite()) return;
        std::vector<std::pair<int, Eigen::Matrix<double, Rows, 3>>> columns;
        for (const auto& [block, J] : others) {
            if (!J.allFinite()) return;
            columns.emplace_back(offset_of(block), J);
        }
        grow();
        H.topLeftCorner<2, 2>() += JG.transpose() * JG;
        for (const auto& [o, J] : columns) {
            H.block<2, 3>(0, o) += JG.transpose() * J;
            H.block<3, 2>(o, 0) += J.transpose() * JG;
            for (const auto& [o2, J2] : columns) H.block<3, 3>(o, o2) += J.transpose() * J2;
        }
    }
    template <int Rows>
    void add(std::initializer_list<std::pair<const void*, Eigen::Matrix<double, Rows, 3>>> others) {
        add(Eigen::Matrix<double, Rows, 2>::Zero().eval(), others);
    }

    Eigen::Matrix2d schur() const {
        if (H.rows() < 2) return Eigen::Matrix2d::Zero();
        const int n = static_cast<int>(H.rows()) - 2;
        if (n == 0) return H.topLeftCorner<2, 2>();
        // A block only a walk factor pins still has a definite matrix; the tiny load only keeps
        // the factorisation of one that nothing pins from failing.
        Eigen::MatrixXd Hxx = H.bottomRightCorner(n, n);
        Hxx.diagonal().array() += 1e-9 * (1.0 + Hxx.diagonal().cwiseAbs().maxCoeff());
        const Eigen::LDLT<Eigen::MatrixXd> ldlt(Hxx);
        const Eigen::MatrixXd Hxg = H.bottomLeftCorner(n, 2);
        return H.topLeftCorner<2, 2>() - Hxg.transpose() * ldlt.solve(Hxg);
    }

private:
    int offset_of(const void* block) {
        const auto [it, added] = offsets_.emplace(block, size_);
        if (added) size_ += 3;
        return it->second;
    }
    void grow() {
        if (H.rows() == size_) return;
        Eigen::MatrixXd bigger = Eigen::MatrixXd::Zero(size_, size_);
        bigger.topLeftCorner(H.rows(), H.cols()) = H;
        H = std::move(bigger);
    }

    std::map<const void*, int> offsets_;
    int size_ = 2;
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(2, 2);
};

std::size_t increment_count(const BiasImuFactors& list) {
    return list.list<PreintegratedImuBiasPoses>().size() + list.list<PreintegratedImuBiasPosej>().size();
}

}  // namespace

template <class Solver>
void fill_imu_with_gravity(const BiasImuFactors& list, const Solution& map, GravityDirection& G, Solver& solver) {
    if (list.size() == 0) return;
    add_wrapped<GravityImuBiasPoses, PreintegratedImuBiasPoses>(list.list<PreintegratedImuBiasPoses>(), G, solver);
    add_wrapped<GravityImuBiasPosej, PreintegratedImuBiasPosej>(list.list<PreintegratedImuBiasPosej>(), G, solver);
    for (const auto& e : list.list<BiasPoses>())
        std::apply([&](const auto& f, auto*... p) { solver.add(f, p...); }, e);
    for (const auto& e : list.list<BiasPosei>())
        std::apply([&](const auto& f, auto*... p) { solver.add(f, p...); }, e);
    for (const auto& e : list.list<BiasPosej>())
        std::apply([&](const auto& f, auto*... p) { solver.add(f, p...); }, e);
    add_gravity_prior(map, G, solver);
}

template void fill_imu_with_gravity(const BiasImuFactors&, const Solution&, GravityDirection&, ba::BiasSolver&);

Eigen::Matrix2d gravity_information(const BiasImuFactors& list, const GravityDirection& G) {
    GravityNormalEquations N;
    Matrix96d JTi, JTj;
    Matrix93d Jvi, Jvj, Jbg, Jba;
    Matrix92d JG;
    for (const auto& [f, Ti, Tj, vi, vj, bg, ba] : list.list<PreintegratedImuBiasPoses>()) {
        GravityImuBiasPoses{f}.analytical_derivative(*Ti, *Tj, *vi, *vj, *bg, *ba, G, JTi, JTj, Jvi, Jvj, Jbg, Jba,
                                                     JG);
        N.add<9>(JG, {{vi, Jvi}, {vj, Jvj}, {bg, Jbg}, {ba, Jba}});
    }
    for (const auto& [f, Tj, vj] : list.list<PreintegratedImuBiasPosej>()) {
        GravityImuBiasPosej{f}.analytical_derivative(*Tj, *vj, G, JTj, Jvj, JG);
        N.add<9>(JG, {{vj, Jvj}});
    }
    Eigen::Matrix3d Ji, Jj;
    for (const auto& [f, bi, bj] : list.list<BiasPoses>()) {
        f.analytical_derivative(*bi, *bj, Ji, Jj);
        N.add<3>({{bi, Ji}, {bj, Jj}});
    }
    for (const auto& [f, bi] : list.list<BiasPosei>()) {
        f.analytical_derivative(*bi, Ji);
        N.add<3>({{bi, Ji}});
    }
    for (const auto& [f, bj] : list.list<BiasPosej>()) {
        f.analytical_derivative(*bj, Jj);
        N.add<3>({{bj, Jj}});
    }
    return N.schur();
}

template <class List>
void update_gravity_estimate(Solution& map, const List& list, const GravityDirection& G,
                             const std::set<int>& free_keyframes) {
    const std::size_t increments = increment_count(list);
    if (increments == 0) return;
    const int n = static_cast<int>(map.poses.size());
    std::size_t fresh = 0;
    double newest = map.gravity.time;
    for (const int k : free_keyframes) {
        if (k < 0 || k >= n) continue;
        const double t = map.poses[k].time;
        if (!map.gravity.estimated() || t > map.gravity.time) ++fresh;
        newest = std::max(newest, t);
    }
    const double share = std::min(1.0, static_cast<double>(fresh) / static_cast<double>(increments));
    const Eigen::Matrix2d information = map.gravity.information + share * gravity_information(list, G);
    const Eigen::Vector3d direction = G.direction();
    if (!information.allFinite() || !direction.allFinite()) return;
    map.gravity.direction = direction;
    map.gravity.information = 0.5 * (information + information.transpose());
    map.gravity.time = std::max(newest, 0.0);
}

template void update_gravity_estimate(Solution&, const BiasImuFactors&, const GravityDirection&,
                                      const std::set<int>&);

void update_bias_fc_imu(BiasImuFactors& list, Solution& map, const std::set<int>& free_keyframes,
                        BiasBlocks& blocks, double weight_imu) {
    const int n = static_cast<int>(map.poses.size());
    const std::size_t m = blocks.m;
    auto& W = blocks.W;
    auto& gw = map.gyro_bias_walk;
    auto& aw = map.accel_bias_walk;
    bool short_state = false;
    for (const int k : free_keyframes) {
        if (k <= 0 || k >= n) continue;
        if (static_cast<std::size_t>(k) > map.imu_bias_preintegrations.size() ||
            static_cast<std::size_t>(k) >= map.velocities.size() || static_cast<std::size_t>(k) >= m ||
            static_cast<std::size_t>(k) >= gw.size() || static_cast<std::size_t>(k) >= aw.size()) {
            short_state = true;
            continue;
        }
        const PreIntegratedIMUnBias& P = map.imu_bias_preintegrations[k - 1];
        const double w_imu = weight_imu / weight_divisor(P.dt);
        // The walk factors share the increment's weight, so that the balance between the IMU
        // increment and the bias walk over the interval is the one the random walk gives.
        const double w_bias = w_imu;
        blocks.sigma_g[k] = bias_walk_sigma(gyro_bias_random_walk(), P.dt);
        blocks.sigma_a[k] = bias_walk_sigma(accel_bias_random_walk(), P.dt);
        if (free_keyframes.count(k - 1)) {
            std::cout << "(" << k - 1 << "," << k << ") ";
            list.add(PreintegratedImuBiasPoses{&P, &blocks.g, w_imu, P.dt}, pose_block(map, k - 1), pose_block(map, k),
                     &map.velocities[k - 1], &map.velocities[k], &W[k - 1], &W[m + k - 1]);
            // The newest keyframe's estimates are free too: no increment follows them, so only this
            // walk ties them, and holding them at their copy of the predecessor's old value would
            // pull that value back.
            list.add(BiasPoses{&gw[k - 1], &gw[k], &blocks.sigma_g[k], w_bias}, &W[k - 1], &W[k]);
            list.add(BiasPoses{&aw[k - 1], &aw[k], &blocks.sigma_a[k], w_bias}, &W[m + k - 1], &W[m + k]);
        } else {
            std::cout << "(" << k << ") ";
            list.add(PreintegratedImuBiasPosej{&map.poses[k - 1], &map.velocities[k - 1], &W[k - 1], &W[m + k - 1], &P,
                                               &blocks.g, w_imu, P.dt},
                     pose_block(map, k), &map.velocities[k]);
            if (n > 2) {
                // The held estimate is itself uncertain: held as exact, it would let each window move
                // the biases by the walk's few 1e-6 only, and they would keep their first value.
                const auto widened = [](const Eigen::Vector3d& walk, const Bias3d& held_variance, double start) {
                    return Eigen::Vector3d(
                        (walk.cwiseAbs2() + known_variance(held_variance, start)).cwiseSqrt());
                };
                if (static_cast<std::size_t>(k) <= map.gyro_bias_variances.size() &&
                    static_cast<std::size_t>(k) <= map.accel_bias_variances.size()) {
                    blocks.sigma_g[k] = widened(blocks.sigma_g[k], map.gyro_bias_variances[k - 1], kStartGyroBiasSigma);
                    blocks.sigma_a[k] =
                        widened(blocks.sigma_a[k], map.accel_bias_variances[k - 1], kStartAccelBiasSigma);
                }
                list.add(BiasPosej{&gw[k - 1], &gw[k], &W[k - 1], &blocks.sigma_g[k], w_bias}, &W[k]);
                list.add(BiasPosej{&aw[k - 1], &aw[k], &W[m + k - 1], &blocks.sigma_a[k], w_bias}, &W[m + k]);
            }
        }
    }
    std::cout << std::endl;
    if (short_state) FQ_LOG(fq::log::WARNING) << kShortStateWarning;
}

void update_bias_variances(Solution& map, const std::set<int>& free_keyframes, const Eigen::Vector3d& g) {
    const int n = static_cast<int>(map.poses.size());
    if (map.gyro_bias_variances.size() != map.poses.size() || map.accel_bias_variances.size() != map.poses.size() ||
        map.gyro_biases.size() != map.poses.size() || map.accel_biases.size() != map.poses.size())
        return;
    for (const int k : free_keyframes) {
        if (k <= 0 || k >= n || static_cast<std::size_t>(k) > map.imu_bias_preintegrations.size()) continue;
        const double dt = map.imu_bias_preintegrations[k - 1].dt;
        Eigen::Vector3d vg = known_variance(map.gyro_bias_variances[k - 1], kStartGyroBiasSigma) +
                             bias_walk_sigma(gyro_bias_random_walk(), dt).cwiseAbs2();
        Eigen::Vector3d va = known_variance(map.accel_bias_variances[k - 1], kStartAccelBiasSigma) +
                             bias_walk_sigma(accel_bias_random_walk(), dt).cwiseAbs2();
        // The increment that starts at keyframe k is the one its estimates correct.
        const std::size_t next = static_cast<std::size_t>(k);
        if (k + 1 < n && next < map.imu_bias_preintegrations.size() && next + 1 < map.velocities.size()) {
            const PreIntegratedIMUnBias& P = map.imu_bias_preintegrations[next];
            Matrix96d JTi, JTj;
            Matrix93d Jvi, Jvj, Jbg, Jba;
            PreintegratedImuBiasPoses{&P, &g, 1.0, P.dt}.analytical_derivative(
                map.poses[next], map.poses[next + 1], map.velocities[next], map.velocities[next + 1],
                map.gyro_biases[next], map.accel_biases[next], JTi, JTj, Jvi, Jvj, Jbg, Jba);
            const Eigen::Vector3d ig = Jbg.colwise().squaredNorm().transpose();
            const Eigen::Vector3d ia = Jba.colwise().squaredNorm().transpose();
            if (ig.allFinite() && ia.allFinite()) {
                vg = (vg.cwiseInverse() + ig).cwiseInverse();
                va = (va.cwiseInverse() + ia).cwiseInverse();
            }
        }
        map.gyro_bias_variances[next] = vg;
        map.accel_bias_variances[next] = va;
    }
}

void update_pre_int_fc_imu(ImuFactors& list, Solution& map, const std::set<int>& free_keyframes,
                           const Eigen::Vector3d& g, double weight) {
    const int n = static_cast<int>(map.poses.size());
    const auto has_increment = [&](int k) { return k < static_cast<int>(map.imu_preintegrations.size()); };
    const auto has_velocity = [&](int k) { return k < static_cast<int>(map.velocities.size()); };
    bool short_state = false;
    int uncovered = 0;
    for (const int k : free_keyframes) {
        if (k <= 0 || k >= n) continue;
        if (!has_increment(k - 1) || !has_velocity(k)) {
            short_state = true;
            continue;
        }
        const PreIntegratedIMU& I = map.imu_preintegrations[k - 1];
        if (!(I.time > 0)) continue;
        const double w = weight / weight_divisor(I.time);
        if (!covers_interval(I.time, map.poses[k - 1], map.poses[k])) {
            ++uncovered;
        } else if (free_keyframes.count(k - 1)) {
            list.add(PreintegratedImuPoses{&I, &g, w, I.time}, pose_block(map, k - 1), pose_block(map, k),
                     &map.velocities[k - 1], &map.velocities[k]);
            if (display_imu) std::cout << "(" << k - 1 << ",j " << k << ") ";
        } else {
            list.add(PreintegratedImuPosej{&map.poses[k - 1], &map.velocities[k - 1], &I, &g, w, I.time},
                     pose_block(map, k), &map.velocities[k]);
            if (display_imu) std::cout << "(j " << k << ") ";
        }
        if (free_keyframes.count(k + 1) || k + 1 == n) continue;
        if (display_imu) std::cout << "(i " << k << ") ";
        if (!has_increment(k) || !has_velocity(k + 1)) {
            short_state = true;
            continue;
        }
        const PreIntegratedIMU& J = map.imu_preintegrations[k];
        if (J.time < 0) continue;
        // A zero duration is taken as it is: only an increment that ran and stopped short is a gap.
        if (J.time > 0 && !covers_interval(J.time, map.poses[k], map.poses[k + 1])) {
            ++uncovered;
            continue;
        }
        list.add(PreintegratedImuPosei{&map.poses[k + 1], &map.velocities[k + 1], &J, &g, w, J.time},
                 pose_block(map, k), &map.velocities[k]);
    }
    if (display_imu) std::cout << std::endl;
    if (short_state) FQ_LOG(fq::log::WARNING) << kShortStateWarning;
    if (uncovered > 0)
        FQ_LOG(fq::log::DEBUG) << uncovered << " keyframe interval(s) the IMU did not cover get no IMU factor";
}

void update_pre_int_fc_imu_end(const ImuFactors&, const Solution& map, const Eigen::Vector3d& g, const std::set<int>&) {
    if (!display_imu) return;
    const int n = static_cast<int>(map.poses.size());
    std::cout << "After refinement:" << std::endl;
    const auto print_state = [&](int k) {
        std::cout << "Pose " << k << "\n" << map.poses[k] << "V= " << map.velocities[k].transpose() << std::endl;
    };
    for (int i = std::max(n - 5, 1); i < n; ++i) {
        if (i >= static_cast<int>(map.velocities.size()) || i - 1 >= static_cast<int>(map.imu_preintegrations.size()))
            break;
        print_state(i - 1);
        print_state(i);
        std::cout << "=> Relative pose " << std::endl;
        const auto [T, dv] = prediction_preintegration(map.poses[i - 1], map.velocities[i - 1], map.poses[i],
                                                       map.velocities[i], g, map.imu_preintegrations[i - 1].time);
        std::cout << "dR=\n" << T.R << "\ndt= " << T.t.transpose() << "\ndv= " << dv.transpose() << std::endl;
        std::cout << "=> Relative pose (IMU) " << std::endl << map.imu_preintegrations[i - 1] << std::endl << std::endl;
    }
}

void optimise_incremental_with_inertial(Solution& map, const Config& config, const PoseGraph& graph,
                                        const std::atomic<bool>& enable) {
    if (config.enable_mapping_preint) {
        if (config.enable_imu_bias)
            optimise_incremental_with_inertial_bias_pre_int(map, config, graph);
        else
            optimise_incremental_with_inertial_pre_int(map, config, graph, enable);
        return;
    }
    FQ_LOG(fq::log::WARNING) << " imu_fusion is enabled but preint and gravity constraints are disabled !";
    optimise_incremental(map, config, graph, enable);
}

namespace {
// The window's reprojections as the solver's problem set weighs them: the inertial and bias sets
// under Huber's estimator, the set with depth factors as they are.
template <class Solver>
void fill_vision_robust(const VisionFactors& vision, Solver& solver) {
    for (const auto& [f, pose, point] : vision.list<ReprojectionPoseP3D<0>>())
        solver.add(ReprojectionPoseP3D<2>(f), pose, point);
    for (const auto& [f, point] : vision.list<ReprojectionP3D_<0>>()) solver.add(ReprojectionP3D_<2>(f), point);
}
void fill_vision(const VisionFactors& vision, ba::InertialSolver& solver) { fill_vision_robust(vision, solver); }
void fill_vision(const VisionFactors& vision, ba::BiasSolver& solver) { fill_vision_robust(vision, solver); }
template <class Solver>
void fill_vision(const VisionFactors& vision, Solver& solver) {
    vision.fill(solver);
}
}  // namespace

void optimise_incremental_with_inertial_pre_int(Solution& map, const Config& config, const PoseGraph& graph,
                                                const std::atomic<bool>& enable) {
    if (!enable.load()) {
        FQ_LOG(fq::log::DEV)
            << " calling optimise_incremental_with_inertial_pre_int with !enable_incremental_optimization, skip "
               "optimization";
        return;
    }
    if (map.poses.empty()) return;

    VisionFactors vision;
    const auto [free_keyframes, observed, keyframes] = update_fc_vision(vision, map, graph, {}, config);
    (void)observed;
    const Eigen::Vector3d g = window_gravity(map, config.gravity_force).vector();
    ImuFactors imu;
    if (!config.cslam) update_pre_int_fc_imu(imu, map, free_keyframes, g, window_imu_weight(config));

    TofHandOver hand_over = take_tof_hand_over(map);

    const std::uint64_t iterations = config.nb_lm_iteration_incremental;
    const auto configure = [&](auto& solver) {
        solver.stop_predicate = [&enable] { return !enable.load(); };
        solver.stop_notification = [iterations](std::string name, int iteration) {
            FQ_LOG(fq::log::DEV) << couleur.blue() << " Stop " << name << " at iteration " << iteration << " / "
                                 << iterations;
        };
    };
    const auto add_own = [&](auto& solver) {
        fill_vision(vision, solver);
        imu.fill(solver);
    };
    const auto solve = [](auto& solver) { solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver()); };

    if (use_tof_branch(map, config, hand_over)) {
        solve_with_tof_factors(
            map, graph, keyframes, free_keyframes, hand_over,
            [&] { return ba::InertialTofSolver(config.lm_delta, iterations, 0.9999, 1e-16); },
            [&](auto& solver) {
                configure(solver);
                add_own(solver);
            },
            solve, [](auto&& body) { return guarded_inertial_solve(body); });
    } else {
        ba::InertialSolver solver(config.lm_delta, iterations, 0.9999, 1e-16);
        configure(solver);
        // Other threads read poses and points under the map's mutex while the solve writes them.
        const auto lock = lock_map(map);
        add_own(solver);
        guarded_inertial_solve([&] { solve(solver); });
    }
    update_pre_int_fc_imu_end(imu, map, g, free_keyframes);
}

void optimise_incremental_with_inertial_bias_pre_int(Solution& map, const Config& config, const PoseGraph& graph) {
    if (map.poses.empty()) return;
    reconcile_bias_series(map, *config.seeds);
    BiasBlocks blocks(map, config.gravity_force);

    ba::BiasSolver solver(0.001, config.nb_lm_iteration_incremental, 0.9999, 1e-16);
    VisionFactors vision;
    const std::set<int> free_keyframes = std::get<0>(update_fc_vision(vision, map, graph, {}, config));

    // Other threads read the map under its mutex while the solve and the copy-back write it.
    const auto lock = lock_map(map);
    BiasImuFactors imu;
    update_bias_fc_imu(imu, map, free_keyframes, blocks, config.weight_imu);
    fill_vision(vision, solver);
    GravityDirection G = window_gravity(map, config.gravity_force);
    fill_imu_with_gravity(imu, map, G, solver);
    try {
        solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
        update_gravity_estimate(map, imu, G, free_keyframes);
        blocks.g = G.vector();
    } catch (const ttt::Indice<Eigen::Vector3d*>&) {
        FQ_LOG(fq::log::WARNING) << lma_couleur.red() << "Optimization incremental failed because of P3D..."
                                 << lma_couleur.reset();
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << lma_couleur.red() << "Optimization incremental failed..." << lma_couleur.reset();
    }
    blocks.copy_back(map);
    update_bias_variances(map, free_keyframes, blocks.g);
}
