#include "slam/optimization/recalibration.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/geometry/two_view_triangulation.h"
#include "slam/impl/log/logger.h"
#include "slam/optimization/recalibration_solvers.h"
#include "slam/optimization/stereo_rectification.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace recalibration {

namespace {
constexpr std::size_t kKbValues = fq::KBCM_<double, 1>::kValueCount;

// The model's back-projection finds the incidence angle θ by bisection to 1e-7 in d(θ) − r: its
// ray moves in steps as the intrinsics change, far coarser than the 2^-25 step of the numeric
// Jacobian, which then sees no change or a jump. Two Newton steps on d(θ) = r from that θ bring it
// to the root within rounding, so the ray becomes a smooth function of the intrinsics.
void polish_kannala_brandt_ray(const lma::IntrinsicFocal& A, const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) {
    const double mx = (pixel.x() - A.u0()) / A.fx();
    const double my = (pixel.y() - A.v0()) / A.fy();
    const double r = std::hypot(mx, my);
    if (!(r >= 1e-5) || !ray.allFinite()) return;  // the axis ray and failures stay as they are
    const double k0 = A.k0(), k1 = A.k1(), k2 = A.k2(), k3 = A.k3();
    double theta = std::atan2(std::hypot(ray.x(), ray.y()), ray.z());
    for (int i = 0; i < 2; ++i) {
        const double t2 = theta * theta;
        const double d = theta * (1.0 + t2 * (k0 + t2 * (k1 + t2 * (k2 + t2 * k3))));
        const double slope = 1.0 + t2 * (3.0 * k0 + t2 * (5.0 * k1 + t2 * (7.0 * k2 + t2 * 9.0 * k3)));
        if (!(slope > 0.0)) return;
        theta -= (d - r) / slope;
    }
    const double s = std::sin(theta);
    ray = Eigen::Vector3d(s * mx / r, s * my / r, std::cos(theta));
}
}  // namespace

bool Error::operator()(const lma::IntrinsicFocal& A, const lma::IntrinsicFocal& B, const double& d,
                       Eigen::Vector2d& r) const {
    const auto values = A.data();
    if (!cache_.filled || !std::equal(values.begin(), values.begin() + kKbValues, cache_.values)) {
        Eigen::Vector3d ray;
        A.raytrace_(pixel_a.data(), ray.data());
        polish_kannala_brandt_ray(A, pixel_a, ray);
        const double n2 = ray.squaredNorm();
        if (n2 > 0.0) ray /= std::sqrt(n2);
        std::copy(values.begin(), values.begin() + kKbValues, cache_.values);
        cache_.ray = ray;
        cache_.filled = true;
    }
    const Eigen::Vector3d& ray = cache_.ray;
    // A pixel the model rejects gives a NaN ray, which would poison the whole cost.
    if (!ray.allFinite()) return false;
    const Eigen::Vector3d X = pose_a.R * (d * ray) + pose_a.t;
    const Eigen::Vector3d Xb = pose_b.R.transpose() * (X - pose_b.t);
    if (!(Xb.z() >= 0.01)) return false;
    Eigen::Vector2d p;
    if (!B.project(Xb, p) || !p.allFinite()) return false;
    r = p - pixel_b;
    return true;
}

}  // namespace recalibration

namespace {

constexpr double kFocalRobustK = 3.0;

bool is_kannala_brandt(const UCM& ucm) {
    return ucm.type() == fq::CameraModelTypeCodes::KBCM && ucm.model_d() &&
           ucm.model_d()->data().size() >= fq::KBCM_<double, 1>::kValueCount;
}

lma::IntrinsicFocal focal_block(const UCM& ucm) {
    if (const auto* kb = dynamic_cast<const fq::KBCM_<double, 1>*>(ucm.model_d().get())) return lma::IntrinsicFocal(*kb);
    return lma::IntrinsicFocal(ucm.model_d()->data());
}

// The camera's record replaced by one whose private model copies (double and float) carry the
// block's focal length and principal point; models other records share are never written.
void write_back(Camera& camera, const lma::IntrinsicFocal& block) {
    UCM copy = camera.ucm;
    auto& d = *copy.model_d();
    d.fx() = block.fx();
    d.fy() = block.fy();
    d.u0() = block.u0();
    d.v0() = block.v0();
    if (copy.model_f()) {
        auto& f = *copy.model_f();
        f.fx() = static_cast<float>(block.fx());
        f.fy() = static_cast<float>(block.fy());
        f.u0() = static_cast<float>(block.u0());
        f.v0() = static_cast<float>(block.v0());
    }
    camera.ucm = std::move(copy);
}

void check_entries(const RecalibrateRotationFromMatches::Matches& matches, const MultiCameras& rig) {
    const auto n = static_cast<long long>(rig.size());
    for (const auto& [key, points] : matches) {
        const auto [a, b] = key;
        if (a < 0 || b < 0 || a >= n || b >= n)
            throw std::out_of_range("camera pair (" + std::to_string(a) + ", " + std::to_string(b) +
                                    ") outside a rig of " + std::to_string(n) + " cameras");
        if (points.first.size() != points.second.size())
            throw std::out_of_range("camera pair (" + std::to_string(a) + ", " + std::to_string(b) + ") holds " +
                                    std::to_string(points.first.size()) + " and " +
                                    std::to_string(points.second.size()) + " points");
    }
}

void warn_same_camera(int a) {
    FQ_LOG(fq::log::WARNING) << "Skip the matches of camera " << a << " with itself";
}

void print_intrinsics(const MultiCameras& rig) {
    for (std::size_t i = 0; i < rig.size(); ++i)
        std::cout << "Intrinsic[" << i << "]" << rig.cameras[i].ucm << std::endl;
}

// The count with the stream's format, then the per-camera blocks at `precision` significant
// digits (the stream's own when 0).
void write_rig(std::ostream& os, const MultiCameras& rig, int precision) {
    os << rig.size() << "\n";
    if (precision > 0) os.precision(precision);
    for (const Camera& camera : rig.cameras) {
        os << "R=\n" << camera.R << "\n";
        os << "T= " << camera.t.transpose() << "\n";
        os << camera.ucm << "\n";
    }
}

// The text replaces "calib.txt" whole or not at all.
void write_calibration_file(const std::string& text) {
    const std::string path = "calib.txt";
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::out | std::ios::trunc);
        if (!out) {
            FQ_LOG(fq::log::WARNING) << "Cannot open " << tmp << " to write the calibration";
            return;
        }
        out << text;
        out.close();
        if (!out) {
            FQ_LOG(fq::log::WARNING) << "Cannot write the calibration to " << tmp;
            std::remove(tmp.c_str());
            return;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        FQ_LOG(fq::log::WARNING) << "Cannot replace " << path << " by the new calibration";
        std::remove(tmp.c_str());
    }
}

}  // namespace

bool RecalibrateRotationFromMatches::refine(MultiCameras& rig) {
    std::cout << " REFINE CALIBRATION " << std::endl;
    check_entries(overlap_matches, rig);

    for (auto it = overlap_matches.begin(); it != overlap_matches.end(); ++it) {
        const auto [a, b] = it->first;
        if (a == b) {
            warn_same_camera(a);
            continue;
        }
        const auto mirror = overlap_matches.find({b, a});
        if (mirror == overlap_matches.end()) continue;
        auto& [first, second] = it->second;
        const auto& [mirror_first, mirror_second] = mirror->second;
        first.insert(first.end(), mirror_second.begin(), mirror_second.end());
        second.insert(second.end(), mirror_first.begin(), mirror_first.end());
        overlap_matches.erase(mirror);
    }

    std::set<int> recalibrated;
    for (const auto& [key, points] : overlap_matches) {
        const auto [a, b] = key;
        if (a == b) {
            warn_same_camera(a);
            continue;
        }
        if (recalibrated.count(b)) continue;
        std::cout << "Opt overlap[" << a << "," << b << "] matches: (" << points.first.size() << ","
                  << points.second.size() << ")" << std::endl;
        MultiCameras pair;
        pair.cameras.push_back(rig.cameras.at(a));
        pair.cameras.push_back(rig.cameras.at(b));
        if (calib_extrinsic_5dof(pair, points.first, points.second)) {
            rig.cameras[b].R = pair.cameras[1].R;
            rig.cameras[b].t = pair.cameras[1].t;
            recalibrated.insert(b);
        }
    }

    refine_intrinsic(rig);

    write_rig(std::cout, rig, 0);
    std::cout.flush();
    std::ostringstream text;
    write_rig(text, rig, 10);
    write_calibration_file(text.str());

    is_refined = true;
    return true;
}

void RecalibrateRotationFromMatches::refine_intrinsic(MultiCameras& rig) {
    check_entries(overlap_matches, rig);
    print_intrinsics(rig);

    const std::size_t n_cameras = rig.size();
    std::vector<lma::IntrinsicFocal> blocks(n_cameras);
    std::vector<char> usable(n_cameras, 0), used(n_cameras, 0), warned(n_cameras, 0);
    for (std::size_t i = 0; i < n_cameras; ++i) {
        usable[i] = is_kannala_brandt(rig.cameras[i].ucm);
        if (usable[i]) blocks[i] = focal_block(rig.cameras[i].ucm);
    }

    // The residuals are registered once every depth is in place: a residual keeps its depth's
    // address, and the solver orders blocks by address, so one contiguous store in residual order
    // also makes the solve's summation order independent of where the heap puts things.
    struct Pending {
        recalibration::Error error;
        lma::IntrinsicFocal* first;
        lma::IntrinsicFocal* second;
    };
    std::vector<Pending> pending;
    std::vector<double> depths;
    for (const auto& [key, points] : overlap_matches) {
        const auto [a, b] = key;
        if (a == b) {
            warn_same_camera(a);
            continue;
        }
        bool skip = false;
        for (const int c : {a, b}) {
            if (usable[c]) continue;
            skip = true;
            if (!warned[c]) {
                FQ_LOG(fq::log::WARNING) << "Camera " << c
                                         << " is not a Kannala-Brandt camera: its focal length is not refined";
                warned[c] = 1;
            }
        }
        if (skip || points.first.empty()) continue;

        const Camera& cam_a = rig.cameras[a];
        const Camera& cam_b = rig.cameras[b];
        const CameraPose pose_a(camera_to_world(fq::Transform_<double>(), cam_a.extrinsic()), &cam_a.ucm);
        const CameraPose pose_b(camera_to_world(fq::Transform_<double>(), cam_b.extrinsic()), &cam_b.ucm);
        // The block of the lower camera index comes first; its camera carries the depth.
        const bool swapped = b < a;
        const CameraPose& first_pose = swapped ? pose_b : pose_a;
        const CameraPose& second_pose = swapped ? pose_a : pose_b;
        lma::IntrinsicFocal* first_block = &blocks[swapped ? b : a];
        lma::IntrinsicFocal* second_block = &blocks[swapped ? a : b];
        for (std::size_t i = 0; i < points.first.size(); ++i) {
            const Eigen::Vector2d& pa = swapped ? points.second[i] : points.first[i];
            const Eigen::Vector2d& pb = swapped ? points.first[i] : points.second[i];
            Eigen::Vector3d X;
            if (!triangule(first_pose, second_pose, pa, pb, X) || !X.allFinite()) continue;
            // Distance from the first camera's centre, which is what the residual's depth is.
            depths.push_back((X - first_pose.t).norm());
            pending.push_back({recalibration::Error(kFocalRobustK, first_pose, second_pose, pa, pb), first_block,
                               second_block});
            used[a] = used[b] = 1;
        }
    }
    recalibration::IntrinsicSolver solver(-1.0, 50, 0.99999, 1e-16);
    for (std::size_t k = 0; k < pending.size(); ++k)
        solver.add(pending[k].error, pending[k].first, pending[k].second, &depths[k]);
    pending.clear();
    pending.shrink_to_fit();

    try {
        lma::enable_verbose_output report(std::cerr, true);
        report.color = true;
        solver.solve(recalibration::SchurLdlt{}, report);
    } catch (const std::exception& e) {
        FQ_LOG(fq::log::WARNING) << "Intrinsic refinement stopped: " << e.what();
    } catch (...) {
        FQ_LOG(fq::log::WARNING) << "Intrinsic refinement stopped: a depth has no finite inverse";
    }

    for (std::size_t i = 0; i < n_cameras; ++i)
        if (used[i]) write_back(rig.cameras[i], blocks[i]);
    print_intrinsics(rig);
}
