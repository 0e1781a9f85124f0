/*
 * Turns latitude and longitude in degrees into metric map coordinates with closed formulas: a
 * cosine, the spherical Mercator logarithm, or a conic projection driven by a table of zone
 * constants. The functions are independent and share only constants.
 */
#include "slam/core/map_projection.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEarthRadius = 6378137;
constexpr double kEccentricity = 0.08248325676;      // first eccentricity e of the ellipsoid
constexpr double kHalfEccentricity = 0.04124162838;  // e / 2
constexpr double kParisMeridian = 0.04079234433198;  // radians east of Greenwich

struct LambertZone {
    double n, C, E0, N0;
};

// n, C (m), false easting E0 (m), false northing N0 (m) of zones 1..4.
constexpr LambertZone kZones[] = {
    {0.7604059656, 11603796.98, 600000, 5657616.674},
    {0.7289686274, 11745793.39, 600000, 6199695.768},
    {0.6959127966, 11947992.52, 600000, 6791905.085},
    {0.7289686274, 11745793.39, 600000, 8199695.768},
};

}  // namespace

double latToScale(double lat) { return std::cos(lat * kPi / 180.0); }

std::pair<double, double> latlonToMercator(double lat, double lon) {
    return {lon * kPi * kEarthRadius / 180.0,
            kEarthRadius * std::log(std::tan((lat + 90.0) * kPi / 360.0))};
}

Eigen::Vector3d WGS84Carto(Lambert zone, double lat, double lon, double h) {
    // The enum can carry other int values through a cast, so the range is tested before zone - 1
    // indexes the table; LambertII (2) reads kZones[1].
    if (zone < LambertI || zone > LambertIIExtended) return {0, 0, h};
    const LambertZone& z = kZones[zone - 1];
    const double phi = lat * kPi / 180.0;
    const double lambda = lon * kPi / 180.0;
    const double s = std::sin(phi) * kEccentricity;
    const double L =
        std::log(std::tan(phi / 2 + kPi / 4) * std::pow((1 - s) / (1 + s), kHalfEccentricity));
    // R shrinks as L grows: points further north lie closer to the cone's apex.
    const double R = z.C * std::exp(-z.n * L);
    const double gamma = z.n * (lambda - kParisMeridian);
    return {z.E0 + R * std::sin(gamma), z.N0 - R * std::cos(gamma), h};
}
