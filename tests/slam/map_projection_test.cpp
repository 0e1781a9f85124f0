// Map projections against the formulas written out independently in long double.
#include "slam/core/map_projection.h"
#include "slam/impl/profiling/system_load.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the Lambert and Mercator projections against values worked out apart from the code under
// test. Lambert cases compare WGS84Carto with lambert_reference, a long double evaluation that
// shares no code with it, while Mercator cases use points whose result is known in closed form.
// The tests share no mutable state, so they can run in any order.
constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// The NTF Lambert conformal conic with the ellipsoid's first eccentricity, evaluated in
// long double from the textbook form: L = ln(tan(π/4 + φ/2)·((1 − e·sinφ)/(1 + e·sinφ))^(e/2)).
Eigen::Vector2d lambert_reference(long double n, long double C, long double E0, long double N0,
                                  long double lat_deg, long double lon_deg) {
    const long double e = 0.08248325676L;
    const long double phi = lat_deg * kPiL / 180;
    const long double lambda = lon_deg * kPiL / 180;
    const long double es = e * std::sin(phi);
    const long double iso =
        std::log(std::tan(kPiL / 4 + phi / 2)) + (e / 2) * std::log((1 - es) / (1 + es));
    // R shrinks as the latitude grows, so N0 − R·cos(gamma) increases towards the north.
    const long double R = C * std::exp(-n * iso);
    // The subtracted longitude is in radians, about 2.33723°. On that meridian gamma is 0, so the
    // easting is exactly E0.
    const long double gamma = n * (lambda - 0.04079234433198L);
    return {double(E0 + R * std::sin(gamma)), double(N0 - R * std::cos(gamma))};
}

TEST(Lambert, ParisMeridianHasFalseEasting) {
    // WGS84Carto takes degrees, so the meridian is converted here and the rounding of the trip
    // back to radians falls under the 1e-6 tolerance.
    const double paris_deg = 0.04079234433198 * 180 / 3.141592653589793;
    for (double lat : {43.0, 46.8, 50.0}) {
        const Eigen::Vector3d p = WGS84Carto(LambertII, lat, paris_deg, 35.5);
        EXPECT_NEAR(p.x(), 600000, 1e-6) << lat;
        EXPECT_EQ(p.z(), 35.5);
    }
}

TEST(Lambert, AgainstIndependentFormula) {
    struct Case {
        Lambert zone;
        long double n, C, E0, N0;
        double lat, lon;
    };
    // The LambertII and LambertIIExtended rows differ only in N0, by 2000000, which the shift
    // check after the loop relies on.
    const Case cases[] = {
        {LambertI, 0.7604059656L, 11603796.98L, 600000, 5657616.674L, 49.5, 1.25},
        {LambertII, 0.7289686274L, 11745793.39L, 600000, 6199695.768L, 45.764, 4.8357},
        {LambertIII, 0.6959127966L, 11947992.52L, 600000, 6791905.085L, 43.2965, 5.3698},
        {LambertIIExtended, 0.7289686274L, 11745793.39L, 600000, 8199695.768L, 48.8566, 2.3522},
    };
    for (const Case& c : cases) {
        const Eigen::Vector3d p = WGS84Carto(c.zone, c.lat, c.lon, 0);
        const Eigen::Vector2d ref = lambert_reference(c.n, c.C, c.E0, c.N0, c.lat, c.lon);
        EXPECT_NEAR(p.x(), ref.x(), 1e-4) << int(c.zone);
        EXPECT_NEAR(p.y(), ref.y(), 1e-4) << int(c.zone);
    }
    // Lambert II extended is Lambert II shifted 2000 km north.
    const Eigen::Vector3d a = WGS84Carto(LambertII, 47, 3, 0),
                          b = WGS84Carto(LambertIIExtended, 47, 3, 0);
    EXPECT_NEAR(b.y() - a.y(), 2000000, 1e-6);
    // Exact equality is meant: the northing offset takes no part in the easting.
    EXPECT_EQ(b.x(), a.x());
}

TEST(Lambert, OtherZonesProjectNothing) {
    for (int zone : {0, 5, -1})
        EXPECT_EQ(WGS84Carto(static_cast<Lambert>(zone), 45, 3, 12.0), Eigen::Vector3d(0, 0, 12.0))
            << zone;
}

TEST(Mercator, OriginScaleAndSymmetry) {
    const auto origin = latlonToMercator(0, 0);
    EXPECT_NEAR(origin.first, 0, 1e-9);
    EXPECT_NEAR(origin.second, 0, 1e-9);
    // The scale is the cosine of the latitude: cos 60° = 0.5.
    EXPECT_NEAR(latToScale(60), 0.5, 1e-15);
    EXPECT_NEAR(latToScale(0), 1, 1e-15);
    const auto east = latlonToMercator(0, 180);
    // Longitude 180° lies half the equator's circumference east, π·6378137 ≈ 20037508.34 m.
    EXPECT_NEAR(east.first, 3.141592653589793 * 6378137, 1e-6);
    const auto n = latlonToMercator(45, 10), s = latlonToMercator(-45, 10);
    EXPECT_NEAR(n.second, -s.second, 1e-6);
    const long double lat = 45 * kPiL / 180;
    // ln(tan 67.5°) ≈ 0.881374, which gives about 5621521.5 m; the longitude of 10° has no effect
    // on it.
    EXPECT_NEAR(n.second, double(6378137 * std::log(std::tan(kPiL / 4 + lat / 2))), 1e-6);
}

TEST(SystemLoad, NotMeasured) { EXPECT_EQ(get_cpu_percentage_load_on_last_minute(), 0.0f); }

}  // namespace
