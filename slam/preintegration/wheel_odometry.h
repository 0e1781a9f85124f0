// The wheel-odometry toolkit: a car-like reading that advances a pose with a bicycle model, a
// differential-drive planar integrator, the text form of the SLAM loop's odometry sample and a
// planar motion update of a pose from such a sample.
#pragma once

#include "slam/core/transform.h"
#include "slam/input/input_records.h"

#include <iosfwd>

// Body axes: right, down, forward. The planar models work in a vehicle frame (forward, left, up):
// a vehicle displacement (a, b, c) is the body displacement (−b, −c, a), and a turn to the left by
// θ is the body rotation w::roty(−θ).

// One car-like odometry reading.
struct Odometry {
    double time = 0.0;                // s
    double steer = 0.0;               // rad, steering angle of the bicycle model
    double wheel[2] = {0.0, 0.0};     // m/s; positive speeds move the vehicle backwards
    double control[2] = {0.0, 0.0};   // printed only
    double speed = 0.0;               // printed only

    // The pose advanced to this reading's time by a bicycle model of wheelbase 2.837 m: distance
    // d = −mean(wheel)·(time − pose.time); with |steer| > 1e-4 the heading turns by θ = d/ρ,
    // ρ = 2.837/tan(steer), and the pose moves along the chord 2ρ·sin(θ/2) at half the turn.
    w::PoseT evolve(const w::PoseT& pose) const;
    // forward false: both wheel speeds negated first.
    w::PoseT evolve(const w::PoseT& pose, bool forward) const;
};

// "[Time : t ][ Steer : s ][ Wheel : w0,w1 ][ Control : c0,c1 ][ Speed : v ]", no line end.
std::ostream& operator<<(std::ostream& os, const Odometry& o);

// Differential-drive dead reckoning in the plane.
struct Odometer {
    double track = 0.0;    // distance between the wheels, m
    double posX = 0.0;     // m
    double posY = 0.0;     // m
    double heading = 0.0;  // rad

    Odometer(double track_, double posX_, double posY_, double heading_);

    // Moves by the mean wheel speed along the heading from before the step, then turns by
    // (right − left)/track·dt. A track that is zero or not finite leaves the heading unchanged.
    void update(double left, double right, double dt);
};

// "velocity as a row; yaw rate; time ; further", default stream formatting, no line end.
std::ostream& operator<<(std::ostream& os, const OdoData& o);

// pose·Δ stamped with the sample time, Δ the planar motion over dt = sample time − pose time:
// rotation w::roty(−dt·yaw rate), translation (−dt·lateral, 0, dt·forward) in body axes. Writes the
// same motion seen through the extrinsic, then the result, to standard output, one pose each.
w::PoseT planar_odo_update(const w::PoseT& pose, const fq::Transform_<double>& extrinsic, const OdoData& sample);
