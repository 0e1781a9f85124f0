/*
 * Refits a controller pose to its LED constraints, then decides whether to accept it and how good
 * it is. refineController fits from Q0, recounts the inliers at the fitted pose, and scales the
 * quality q by ramps over the LED and match counts. For types other than 2 the fit is compared
 * with its start Q0; for type 2 the resulting world pose is compared with the prediction. A false
 * return comes with q set to 0, while fewer than three constraints throw.
 */
#include "slam/cameras/camera_to_world.h"
#include "slam/controller/controller_private.h"
#include "slam/controller/stage_clock.h"
#include "slam/core/rotation.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace ctrl {

// Rises linearly from 0 at nMin to 1 at nFull: n = 7 between 4 and 10 gives 0.5. Nothing clamps it
// from below, so n = 1 gives −0.5.
double refineRamp(std::size_t n, std::size_t nMin, std::size_t nFull) {
    // A minimum at or above the saturation count saturates at once.
    if (nFull <= nMin) return 1;
    return std::min(1.0, (double(n) - double(nMin)) / (double(nFull) - double(nMin)));
}

namespace {

// The largest absolute component of the rotation vector of Aᵀ·B, radians.
double largestAngle(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return w::decompose_skew(w::rotation_log(A.transpose() * B)).cwiseAbs().maxCoeff();
}

}  // namespace

bool Controller::Private::refineController(const fq::Transform_<double>& H, const fq::Transform_<double>& predicted,
                                           const fq::Transform_<double>& Q0, const Constraints& K, std::size_t index,
                                           RefineType type, fq::Transform_<double>& X, double& q) const {
    const bool logging = fq::log::is_enabled(fq::log::DEBUG);
    StageLog log(logging ? "Controller[" + std::to_string(index) + "]::refineController(): " : "", logging);
    if (K.size() < 3) throw std::runtime_error("Controller::refineController(): too few constraints");
    const auto debug = [&](const auto&... parts) {
        if (log.on()) FQ_LOG(fq::log::DEBUG) << log.line(parts...);
    };
    const auto report = [&](const std::stringstream& stream) {
        if (fq::log::priv::loggerStaticsSingleton().console_level.load() >= fq::log::DEBUG)
            std::cerr << stream.str() << '\n';
    };

    fq::Transform_<double> T = Q0;
    std::stringstream solverReport;
    if (!poseRefinement(K, inlierPixelThreshold, T, &solverReport)) {
        q = 0;
        report(solverReport);
        debug("solver failed");
        return false;
    }

    std::size_t g = 0;
    std::set<std::int32_t> goodLeds, goodCameras;
    for (const Constraint& c : K) {
        if (!c.camera) continue;
        // c.point lies in the controller's coordinates, so T composed with the extrinsic puts the
        // camera there too.
        const fq::Transform_<double> camera = camera_to_world(T, c.camera->extrinsic());
        const Eigen::Vector3d p = camera.R.transpose() * (c.point - camera.t);
        Eigen::Vector2d uv;
        const double limit = inlierPixelThreshold * inlierPixelThreshold;
        // The negated comparison also drops a NaN residual; one exactly at the threshold does not
        // count.
        if (!c.camera->ucm.project(p, uv) || !((c.pixel - uv).squaredNorm() < limit)) continue;
        ++g;
        goodLeds.insert(c.ledIndex);
        goodCameras.insert(c.cameraIndex);
    }
    const std::size_t L = goodLeds.size();
    // Good matches in two or more cameras start at 100, in fewer at 75; with both ramps at 0.5 the
    // latter ends at 18.75.
    q = goodCameras.size() >= 2 ? 100 : 75;

    if (type != 2) {
        const double dt = (T.t - Q0.t).norm();
        const double dr = largestAngle(Q0.R, T.R);
        // Types other than 0 need 1.8 times the matches, truncated: 6 becomes 10.
        const std::size_t gMin = type == 0 ? refineMinInliers : std::size_t(double(refineMinInliers) * 1.8);
        const std::size_t lMin = type == 0 ? refineMinLeds : refineMinLedsTracked;
        q *= refineRamp(L, lMin, refineFullLeds) * refineRamp(g, gMin, refineFullInliers);
        // The fit may move at most 15 cm and 13° away from Q0.
        if (dt > 0.15 || dr > 0.22689280275926285 || L < lMin || g < gMin) {
            q = 0;
            report(solverReport);
            debug("Reloc failed, ", roundAt(1, dt * 1000), "mm ", roundAt(1, dr * 180 / M_PI), "max° to P3P", ", ", g,
                  " good matches", ", ", L, " well matched LEDs");
            return false;
        }
    }
    // T is the headset in controller coordinates and H the headset in the world, so H·T⁻¹ is the
    // controller in the world. For type 2, X is already written when the check below rejects it.
    X = w::operator+(H, w::reverse(T));
    if (type == 2) {
        const double dt = (predicted.t - X.t).norm();
        const double dr = largestAngle(predicted.R, X.R);
        q *= refineRamp(L, refineMinLedsCoarse, refineFullLeds) * refineRamp(g, 3, refineFullInliers);
        if (dt > 0.07 || dr > 0.19198621771937624 || L < refineMinLedsCoarse) {
            q = 0;
            report(solverReport);
            debug("Tracking failed", ", ", roundAt(1, dt * 1000), "mm ", roundAt(1, dr * 180 / M_PI), "max° to pred",
                  ", ", g, " good matches", ", ", L, " well matched LEDs");
            return false;
        }
    }
    debug(type == 2 ? "Tracking" : "Reloc", " success", ", ", g, " good matches", ", ", L, " well matched LEDs",
          ", distance to headset: ", roundAt(3, T.t.norm()), "m");
    return true;
}

}  // namespace ctrl
