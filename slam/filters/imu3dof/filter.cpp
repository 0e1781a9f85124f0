/*
 * Turns inertial samples into a history of orientation states and answers queries by time from it,
 * with one mutex serialising update, query, clear and destruction. The first sample begins the
 * history; later ones are appended with their time step. When append reports the end of a period,
 * the newest state may write the dynamic calibration, and destruction can write it too.
 */
#include "slam/filters/imu3dof/filter.h"

#include "slam/filters/imu3dof/filter_step.h"

#include <array>
#include <cmath>
#include <iostream>
#include <string>

namespace fq::imu3dof {

Filter::Filter(const std::string& uuid, int capacity, const std::string& directory)
    : m(std::make_unique<Members>(uuid, capacity, directory, Config{})) {}

Filter::~Filter() {
    std::lock_guard<std::mutex> lock(mutex);
    // The empty test comes first because back() needs an element; a stationaryTime of exactly 2
    // writes nothing.
    if (!m->states.empty() && m->states.back().stationaryTime > 2) m->states.back().writeDynamicCalibration(*m);
}

void Filter::update(const InertialData& data) {
    std::lock_guard<std::mutex> lock(mutex);
    // One NaN would reach every later state through the rotation.
    if (!std::isfinite(data.time) || !data.acc.allFinite() || !data.gyro.allFinite()) {
        std::cerr << "IMU-3DoF: sample with a non-finite time, acceleration or rate dropped" << std::endl;
        return;
    }
    if (m->states.empty()) {
        m->begin(data);
        return;
    }
    const double d = data.time - m->states.back().time;
    // The jerk divides by dt twice: a repeated sample would leave NaN in every later state.
    if (std::abs(d) < 1e-8) return;
    if (d < 0) std::cerr << "IMU data older than the last one: " << d << "s" << std::endl;
    // Warns without dropping: after a state at 5.0, a sample at 5.2 gives d = 0.2 and is still
    // appended.
    if (d > 0.1) std::cerr << "Last IMU data was a long time ago: " << d << "s" << std::endl;
    std::array<bool, 3> saturated{};
    // Touching a limit counts as saturated: limits of -80 and 80 with acc (80, 0, -81) give {true,
    // false, true}.
    for (int i = 0; i < 3; ++i) saturated[i] = data.acc[i] <= data.accMin || data.acc[i] >= data.accMax;
    const bool periodEnded = m->append(data, d, saturated);
    if (periodEnded && m->config.useDynamicCalibration) {
        std::string error;
        // A false return with an empty error stays silent; a message is what marks a failure to
        // report.
        if (!m->states.back().writeDynamicCalibration(*m, &error) && !error.empty()) {
            std::cerr << "IMU-3DoF: cannot write the dynamic calibration: " << error << std::endl;
        }
    }
}

State3Dof Filter::get3dofAt(double t) {
    std::lock_guard<std::mutex> lock(mutex);
    Query q = m->query(t);
    switch (q.outcome) {
        case QueryOutcome::NoState:
            std::cerr << "IMU-3DoF: No state available" << std::endl;
            break;
        case QueryOutcome::TooOld:
            std::cerr << "Very old state requested: " << t << ". Oldest available state: " << m->states.front().time
                      << std::endl;
            break;
        case QueryOutcome::SearchFailed:
            std::cerr << "Internal error while searching for state at: " << t << std::endl;
            break;
        default:
            break;
    }
    // The outcome selects the message alone; the answer is returned in each case.
    return q.answer;
}

void Filter::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    // The next update goes through begin again, whatever its time.
    m->states.clear();
}

Config& Filter::config() { return m->config; }

std::string Filter::getDeviceUUID() const { return m->uuid; }

bool Filter::isFull() const { return m->states.full(); }

}  // namespace fq::imu3dof
