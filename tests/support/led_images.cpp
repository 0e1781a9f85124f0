/*
 * Packs camera descriptions into calibrations and draws a controller's LEDs as each camera of a
 * rig would see them. The fixed rigs and the conversion from an existing rig all end in the same
 * packing function. The renderer chains controller, world, rig and camera poses for each LED,
 * leaves the visibility decision to the tracker's own drawing routine, and records the projection
 * of just those LEDs that were drawn. Noise goes on after the discs, so the recorded projections
 * are not affected by it.
 */
#include "tests/support/led_images.h"

#include "slam/controller/synthetic_images.h"

#include <Eigen/Geometry>

#include <random>

namespace wq::test {

std::shared_ptr<CalibrationXModel> make_led_calibration(const std::vector<LedRigCamera>& cameras) {
    auto calibration = std::make_shared<CalibrationXModel>(int(cameras.size()));
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const LedRigCamera& c = cameras[i];
        calibration->setK(i, c.type, c.values.data(), int(c.values.size()));
        float R[9], t[3];
        // Eigen stores matrices by column by default, so the rotation is copied entry by entry
        // into row-major order: R(0, 1) lands in R[1], R(1, 0) in R[3].
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) R[r * 3 + k] = float(c.R(r, k));
            t[r] = float(c.t(r));
        }
        calibration->setR(i, R, 9);
        calibration->setT(i, t, 3);
    }
    return calibration;
}

std::shared_ptr<CalibrationXModel> pdm_stereo_calibration() {
    LedRigCamera left, right;
    left.type = right.type = 4;
    left.values = {640, 400, 250, 250, 320, 200, -0.02f, 0.003f, 0.0002f, -0.0001f, -0.0002f, 0, 0};
    right.values = {640, 400, 252, 251, 318, 202, -0.018f, 0.002f, -0.0001f, 0.0001f, -0.0001f, 0, 0};
    left.t = Eigen::Vector3d(-0.04, 0, 0);
    right.t = Eigen::Vector3d(0.04, 0, 0);
    return make_led_calibration({left, right});
}

std::shared_ptr<CalibrationXModel> pinhole_calibration() {
    LedRigCamera camera;
    camera.type = 0;
    camera.values = {640, 480, 450, 450, 320, 240};
    return make_led_calibration({camera});
}

std::shared_ptr<CalibrationXModel> calibration_of(const MultiCameras& rig) {
    std::vector<LedRigCamera> cameras;
    for (std::size_t i = 0; i < rig.size(); ++i) {
        const Camera& camera = rig.camera(i);
        const std::vector<double> flat = camera.ucm.export_var();  // (2.0, type, values...)
        LedRigCamera c;
        c.type = int(flat.at(1));
        // The first two entries are the header and the type code; the rest already has the order
        // LedRigCamera::values expects.
        c.values.assign(flat.begin() + 2, flat.end());
        c.R = camera.R;
        c.t = camera.t;
        cameras.push_back(c);
    }
    return make_led_calibration(cameras);
}

ControllerImages render_controller(const MultiCameras& rig, const ctrl::Leds& leds, double radius,
                                   const fq::Transform_<double>& controllerPose, const fq::Transform_<double>& rigPose,
                                   int grey, int noise, std::uint32_t seed) {
    int width = 0, height = 0;
    ctrl::renderSize(rig, width, height);
    ControllerImages out;
    std::mt19937 rng(seed);
    // The upper bound must not be below the lower one, so a negative noise level is turned into
    // the range [0, 0].
    std::uniform_int_distribution<int> draw(0, noise > 0 ? noise : 0);
    for (std::size_t c = 0; c < rig.size(); ++c) {
        std::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[std::size_t(width) * std::size_t(height)]());
        const Camera& camera = rig.camera(c);
        // Camera to world. Its inverse is applied below as Rᵀ(p − t) for the position and Rᵀ alone
        // for the normal, which is a direction and must not be translated.
        const fq::Transform_<double> Tc = rigPose * camera.extrinsic();
        for (std::size_t j = 0; j < leds.size(); ++j) {
            const Eigen::Vector3d p = Tc.R.transpose() * (controllerPose * leds[j].position - Tc.t);
            const Eigen::Vector3d n = Tc.R.transpose() * (controllerPose.R * leds[j].normal);
            Eigen::Vector2d projection;
            if (ctrl::drawLed(buffer.get(), width, height, camera.ucm, p, n, radius, std::uint8_t(grey), &projection))
                out.leds.push_back({int(c), int(j), projection});
        }
        // The sum is formed as int and capped, so grey 250 plus a draw of 10 gives 255 instead of
        // wrapping to 4.
        if (noise > 0)
            for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i)
                buffer[i] = std::uint8_t(std::min(255, int(buffer[i]) + draw(rng)));
        // The aliasing pointer shares ownership with the buffer, so the pixels outlive this loop
        // and are freed with array delete when the last owner goes.
        out.images.emplace_back(height, width, 0, std::shared_ptr<const std::uint8_t>(buffer, buffer.get()));
    }
    return out;
}

Eigen::Matrix3d led_rotation(const Eigen::Vector3d& axis, double degrees) {
    return Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
}

}  // namespace wq::test
