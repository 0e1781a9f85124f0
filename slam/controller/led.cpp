/*
 * Produces the LED geometry the tracker matches against, the ordered index triples over it, and a
 * randomly perturbed copy for rendering. buildLedPatterns chooses a pattern by type, places it in
 * controller coordinates, mirrors it for the second controller where there is one, and then has
 * buildLedTriplets enumerate each pattern in use. An LED is known everywhere by its index in the
 * pattern, so the order of the tables matters. buildSyntheticModel works later on a finished
 * pattern and keeps that order.
 */
#include "slam/controller/led.h"

#include "slam/controller/thread_random.h"
#include "slam/core/rotation.h"

#include <Eigen/Geometry>

#include <cmath>
#include <stdexcept>

namespace ctrl {

namespace {

constexpr double kPi = 3.14159265358979323846;

Eigen::Matrix3d rotZ(double degrees) { return Eigen::AngleAxisd(degrees * kPi / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }
Eigen::Matrix3d rotX(double degrees) { return Eigen::AngleAxisd(degrees * kPi / 180.0, Eigen::Vector3d::UnitX()).toRotationMatrix(); }

// The two-ring pattern in its own frame: ring A tilted +30° about x, ring B −30°.
Leds twoRingPattern() {
    // Azimuths are in degrees about z, counted from the +y axis.
    struct Entry {
        double azimuth;
        bool ringA;
    };
    // The rings alternate, but 15 is odd: ring A has 8 LEDs and ring B 7, and the neighbours at
    // 326.0° and 20.1° are both on ring A.
    static constexpr Entry kEntries[15] = {{20.1, true},   {40.8, false},  {53.4, true},   {82.2, false},
                                           {102.6, true},  {123.4, false}, {153.0, true},  {171.0, false},
                                           {188.4, true},  {212.1, false}, {234.6, true},  {264.8, false},
                                           {297.5, true},  {312.5, false}, {326.0, true}};
    // Both rings have a 46.5 mm radius, and their planes lie 18.25 mm apart along z.
    const Eigen::Vector3d r0(0, 0.0465, 0);
    const Eigen::Vector3d offsetA(0, 0, -0.005), offsetB(0, 0, -0.02325);
    // The normals are (0, 0.866, 0.5) for ring A and (0, 0.866, −0.5) for ring B, so the upper
    // ring faces up and the lower one down.
    const Eigen::Vector3d normalA = rotX(30.0) * Eigen::Vector3d::UnitY();
    const Eigen::Vector3d normalB = rotX(-30.0) * Eigen::Vector3d::UnitY();
    Leds leds;
    for (const Entry& e : kEntries) {
        const Eigen::Matrix3d Rz = rotZ(e.azimuth);
        LED led;
        // An azimuth of 90° would turn r0 into (−0.0465, 0, 0). The offset lies along the rotation
        // axis, so it can be added after the turn.
        led.position = Rz * r0 + (e.ringA ? offsetA : offsetB);
        led.normal = Rz * (e.ringA ? normalA : normalB);
        leds.push_back(led);
    }
    return leds;
}

Leds singlePattern() {
    // Each row holds a position in metres, then an emission direction that need not have unit
    // length.
    static constexpr double kValues[10][6] = {
        {-0.030444, 0.002, -0.044678, -0.2, -0.8, -0.2}, {0.030444, 0.002, -0.044678, 0.2, -0.8, -0.2},
        {-0.023517, 0.0, -0.024335, 0, -1, 0},           {0.023517, 0.0, -0.024335, 0, -1, 0},
        {-0.030444, 0.002, -0.01769, -0.2, -0.8, 0.2},   {0.030444, 0.002, -0.01769, 0.2, -0.8, 0.2},
        {-0.019186, 0.002, -0.008919, -0.15, -0.8, 0.2}, {0.019186, 0.002, -0.008919, 0.15, -0.8, 0.2},
        {0, 0, -0.011107, 0, -1, 0},                     {0, 0.002, -0.004336, 0, -0.8, 0.2}};
    Leds leds;
    for (const auto& v : kValues) {
        LED led;
        led.position = Eigen::Vector3d(v[0], v[1], v[2]);
        const Eigen::Vector3d direction(v[3], v[4], v[5]);
        const double norm = direction.norm();
        // For example (−0.2, −0.8, −0.2) has length 0.849 and becomes (−0.236, −0.943, −0.236). A
        // zero direction stays zero instead of turning into NaN.
        led.normal = norm > 0 ? Eigen::Vector3d(direction / norm) : direction;
        leds.push_back(led);
    }
    return leds;
}

}  // namespace

std::vector<LedTriplet> buildLedTriplets(const Leds& leds) {
    const std::size_t n = leds.size();
    if (n < 4) throw std::runtime_error("Not enough LEDs in the controller pattern");
    if (n > 255) throw std::length_error("LED pattern larger than 255 LEDs");
    std::vector<LedTriplet> triplets;
    // The exact final count: 2730 triples for 15 LEDs, 720 for 10.
    triplets.reserve(n * (n - 1) * (n - 2));
    // All six orders of the same three LEDs are kept. Relocalisation lists each blob triplet in
    // one order only (a < b < c), so the LED side has to supply every possible assignment.
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t l = 0; l < n; ++l)
                if (j != k && k != l && j != l)
                    triplets.push_back({std::uint8_t(j), std::uint8_t(k), std::uint8_t(l)});
    return triplets;
}

LedPatterns buildLedPatterns(int type, int imuCalibMode) {
    LedPatterns out;
    out.ledVisibilityAngle = 1.3962634015954636;
    if (type == 1) {
        out.nbControllers = 2;
        out.ledRadius = 0.0025;
        // From mode 2 on this stays the identity, so the pattern is only translated.
        Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
        if (imuCalibMode < 2) {
            R << -0.9518534010392479, -0.12432671202372791, -0.2802105843957107,  //
                -0.30314896465238217, 0.5176006794000384, 0.8001188923621335,     //
                0.045561037742850544, 0.8465414374748513, -0.5303694810957799;
            // The decimals above are rounded, so this restores an exact rotation up to
            // floating-point error; without it the normals would drift from unit length.
            w::re_orthogonalize(R);
        }
        const Eigen::Vector3d t(-0.015, 0.027, -0.037);
        for (const LED& led : twoRingPattern()) {
            LED placed;
            // The translation applies to positions only, since normals are directions.
            placed.position = R * led.position + t;
            placed.normal = R * led.normal;
            out.leds[0].push_back(placed);
            LED mirrored;
            // Reflects x, then shifts x and y by −5 mm: a placed LED at x = 0.010, y = 0.020 gives
            // x = −0.015, y = 0.015. The normal is only reflected. Counterpart LEDs share an index
            // in both patterns.
            mirrored.position = Eigen::Vector3d(-placed.position.x() - 0.005, placed.position.y() - 0.005, placed.position.z());
            mirrored.normal = Eigen::Vector3d(-placed.normal.x(), placed.normal.y(), placed.normal.z());
            out.leds[1].push_back(mirrored);
        }
    } else {
        out.nbControllers = 1;
        out.ledRadius = 0.0015;
        out.leds[0] = singlePattern();
    }
    // Must stop at nbControllers: with a single controller leds[1] is empty, and buildLedTriplets
    // would throw on it.
    for (std::size_t c = 0; c < out.nbControllers; ++c) out.ledTriplets[c] = buildLedTriplets(out.leds[c]);
    return out;
}

void buildSyntheticModel(const Leds& leds, double radius, double positionNoise, double radiusNoise, Leds& model,
                         std::vector<double>& radii) {
    // Entries are appended, so both outputs must arrive empty for their indices to match those of
    // leds.
    for (const LED& led : leds) {
        LED perturbed = led;
        // The order of the draws is part of the result: swapping these lines would give a
        // different model from the same generator state.
        perturbed.position.z() += symmetricDraw(positionNoise);
        perturbed.position.y() += symmetricDraw(positionNoise);
        perturbed.position.x() += symmetricDraw(positionNoise);
        model.push_back(perturbed);
        radii.push_back(radius + symmetricDraw(radiusNoise));
    }
}

}  // namespace ctrl
