// The LED patterns of the two controller models: LED positions and normals in controller (IMU)
// coordinates, the ordered LED triples relocalisation draws from, and the perturbed render copy.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ctrl {

struct LED {
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    Eigen::Vector3d position = Eigen::Vector3d::Zero();  // metres, centre of the emitting disc
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();    // unit emission axis
};

using Leds = std::vector<LED, Eigen::aligned_allocator<LED>>;
using LedTriplet = std::array<std::uint8_t, 3>;

// Everything construction derives from the controller type and the IMU calibration mode.
struct LedPatterns {
    std::size_t nbControllers = 1;
    double ledVisibilityAngle = 1.3962634015954636;  // radians (80°)
    double ledRadius = 0.0015;                       // metres
    std::array<Leds, 2> leds;
    std::array<std::vector<LedTriplet>, 2> ledTriplets;
};

// type 1: the mirrored pair of 15-LED two-ring controllers, placed with the preset LED-to-IMU
// rotation when imuCalibMode < 2 and with its translation only otherwise; any other type: the
// single 10-LED controller, whatever the mode. Throws std::runtime_error "Not enough LEDs in the
// controller pattern" for a pattern below 4 LEDs.
LedPatterns buildLedPatterns(int type, int imuCalibMode);

// Every (j, k, l) of pairwise distinct indices, j outermost: n·(n − 1)·(n − 2) triples in
// lexicographic order. Throws as above for fewer than 4 LEDs and std::length_error above 255,
// where 8-bit indices would wrap.
std::vector<LedTriplet> buildLedTriplets(const Leds& leds);

// The render copy of a pattern: per LED three symmetric position draws (third component first)
// then one symmetric radius draw around `radius`, from the calling thread's generator.
void buildSyntheticModel(const Leds& leds, double radius, double positionNoise, double radiusNoise, Leds& model,
                         std::vector<double>& radii);

}  // namespace ctrl
