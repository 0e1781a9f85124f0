// fq::pfil::UnorderedPoseFilter<F>: feeds a pose filter that needs its inputs in time order from
// IMU samples and late 6-DoF poses arriving in any order; close poses are spread over the IMU
// sample times between them, and the filter is replayed from its newest saved state on demand.
#pragma once

#include "slam/filters/filter.h"
#include "slam/filters/imu3dof_pose_filter.h"
#include "slam/filters/lyapunov_pose_filter.h"
#include "slam/filters/pose_filter_inputs.h"

#include <boost/circular_buffer.hpp>

#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace w {
class AsyncFusionFilter;
}

namespace fq::pfil {

// Prunes a time-keyed map back to its last 3 s, in batches of more than 500 entries, so that
// pruning stays a rare batch erase.
template <typename T>
void remove_old(std::map<double, T>& map) {
    if (map.empty() || !(map.rbegin()->first - map.begin()->first > 3.0)) return;
    const auto keep = map.lower_bound(map.rbegin()->first - 3.0);
    if (keep == map.end() || keep == map.begin()) return;
    if (std::distance(map.begin(), keep) > 500) map.erase(map.begin(), keep);
}

// Times in seconds on one clock shared by both streams. No lock: the owner serialises every call.
template <class F>
class UnorderedPoseFilter : public UnorderedPoseFilterBase {
public:
    struct SyncedInput {
        double t;       // the IMU sample's time, equal to the map key
        Extero extero;  // present when its confidence is above 0 (interpolated by addExtero)
        Imu imu;
    };

    static constexpr std::size_t kHistory = 5000;

    std::function<double(const typename F::State&, double)> stateBefore;
    std::function<double(const Imu&, double)> imuBefore;
    F filter;
    boost::circular_buffer<typename F::State> states{kHistory};  // oldest first
    boost::circular_buffer<Imu> imus{kHistory};                  // arrival order
    std::map<double, Extero> exteros;
    std::map<double, SyncedInput> syncedInputs;
    std::string name;

    explicit UnorderedPoseFilter(std::string name);

    // A non-finite time, pose or confidence is refused (logged at DEBUG).
    void addExtero(Extero extero, bool reloc);
    // A non-finite time is refused (logged at DEBUG).
    void addImu(Imu imu);
    void clear();
    // Whether the recent gyro samples, smoothed over window seconds, stay below threshold rad/s.
    bool isGyroStatic(double threshold, double window) const;

private:
    friend class ::w::AsyncFusionFilter;
    template <class U>
    friend struct UnorderedPoseFilterAccess;

    // (Re)initialises or replays the wrapped filter; the state at the newest synced input.
    OutputState getLastState_();
    OutputState outputOf(const typename F::State& s, double confidence) const;
};

extern template class UnorderedPoseFilter<LyapunovPoseFilter>;
extern template class UnorderedPoseFilter<Imu3DofPoseFilter>;

}  // namespace fq::pfil
