// Map projections of latitude and longitude (degrees) to metric coordinates: parallel scale,
// spherical Mercator and the French NTF Lambert conformal conic zones.
#pragma once

#include <Eigen/Core>

#include <utility>

// Values 1..4; any other value selects no projection.
enum Lambert : int {
    LambertI = 1,
    LambertII = 2,
    LambertIII = 3,
    LambertIIExtended = 4,
};

// cos(lat): the scale factor of a parallel.
double latToScale(double lat);
// (easting, northing) in metres on the sphere of radius 6378137.
std::pair<double, double> latlonToMercator(double lat, double lon);
// (E, N, h) in the zone, longitudes counted from the Paris meridian, no datum change; (0, 0, h)
// for a zone outside 1..4.
Eigen::Vector3d WGS84Carto(Lambert zone, double lat, double lon, double h);
