/*
 * Stores IMU samples and poses as they arrive and steps the base filter only when an output is
 * asked for. add_imu files each sample under its time stamp, add_extero interpolates poses into
 * those input records and drops the states they outdate, and get_output_state_ steps through the
 * records after the newest state left, appending one state per record. The record maps, the
 * history ring and the inherited m_state are shared by these calls without a lock, so calls on one
 * instance must not overlap. post_filtering stands apart and smooths the positions of a state map
 * handed to it.
 */
#include "slam/filters/legacy/lyapunov_unordered_filter.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/impl/time/clock.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <mutex>

namespace legacy_unordered {

constexpr double kPruneSpan = 3;          // seconds of records kept
constexpr double kInterpolationGap = 0.1;  // a pose further from the previous valid one is not interpolated
constexpr double kLostAfter = 0.35;        // seconds without a valid pose
constexpr double kMaxPrediction = 0.8;     // seconds

constexpr const char* kExterosCsv = "exteros.csv";
constexpr const char* kInputsCsv = "inputs_extero.csv";
constexpr const char* kImuCsv = "simulation/lyap_imu_data.csv";
constexpr const char* kUpdateCsv = "lyap_extero_update.csv";
constexpr const char* kOutputCsv = "lyap_output.csv";

// The replay and output stopwatches of every filter of the process with the counters that decide
// when they are shown; kept only while the output log is on.
struct OutputStatistics {
    std::mutex mutex;
    TicToc replay{"get_output_state_1"};
    TicToc output{"get_output_state_2"};
    std::uint64_t queries = 0;
    int max_imu_only_steps = 0;
};

// The object is allocated once and never deleted, so a filter still queried while the process
// shuts down finds its mutex and stopwatches alive.
OutputStatistics& output_statistics() {
    static OutputStatistics* const stats = new OutputStatistics();
    return *stats;
}

// Books a duration measured elsewhere, so one pair of clock reads can feed two stopwatches. The
// caller holds the statistics mutex.
void add_lap(TicToc& watch, double lap) {
    watch.last = lap;
    watch.total += lap;
    watch.count += 1;
    watch.max = std::max(watch.max, lap);
}

// Leaves last untouched; only the figures gathered over a display period start again.
void restart(TicToc& watch) {
    watch.total = 0;
    watch.count = 0;
    watch.max = 0;
}

// Registers a CSV file; a file in a sub-folder gets that folder under the CSV prefix first.
void register_csv(const char* name, int level, const char* header) {
    const std::filesystem::path relative(name);
    if (relative.has_parent_path()) {
        // For simulation/lyap_imu_data.csv the folder is prefix + "simulation". The two are joined
        // as plain text, so any separator between them has to come from the prefix itself.
        fq::log::priv::CsvSaveStatics& s = fq::log::priv::csvSaveSingleton();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.writers.find(name) == s.writers.end()) {
            std::error_code ec;
            // The error_code overload reports a failed creation through ec instead of throwing, so
            // logging trouble here does not abort the filter call that triggered it.
            std::filesystem::create_directories(s.prefix + relative.parent_path().string(), ec);
        }
    }
    fq::log::priv::CsvSave::file_init(name, level, header);
}

}  // namespace legacy_unordered

// The gains are assigned in the body, after the base constructor has run, so they replace whatever
// it set. Both rings hold at most kCapacity elements; a push_back into a full one overwrites the
// oldest.
LyapunovUnorderedFilter::LyapunovUnorderedFilter() : history(kCapacity), imus(kCapacity) {
    k_rot = 2.075;
    k_gyro_offset = 0.15;
    k_pos1 = 9.1;
    k_pos2 = 18.9;
    k_acc_offset = 0;
}

void LyapunovUnorderedFilter::clear() {
    // The qualified call resets the base part alone. get_output_state_ uses the same call when it
    // seeds a new state, because the records must survive there.
    LyapunovPoseFilter::clear();
    history.clear();
    imus.clear();
    exteros.clear();
    inputs.clear();
}

template <typename Record>
void LyapunovUnorderedFilter::remove_old(std::map<double, Record>& records) {
    if (records.empty()) return;
    const double newest = records.rbegin()->first;
    if (newest - records.begin()->first <= legacy_unordered::kPruneSpan) return;
    // With the newest record at 10 s the cut is at 7 s: 500 records before it all stay, and the
    // 501st makes the whole group go at once. Erasing in batches spares the map an erase on every
    // insertion.
    const auto end = records.lower_bound(newest - legacy_unordered::kPruneSpan);
    if (std::distance(records.begin(), end) > 500) records.erase(records.begin(), end);
}

template void LyapunovUnorderedFilter::remove_old(std::map<double, Extero>&);
template void LyapunovUnorderedFilter::remove_old(std::map<double, Input>&);

void LyapunovUnorderedFilter::add_extero(const w::PoseT& pose, double confidence) {
    // From here on a confidence of 0 marks a pose that is kept and logged but not interpolated
    // into the inputs; the loops below and in the replay test for it.
    const double c = confidence < 10 ? 0 : confidence;
    Extero record;
    record.t = pose.time;
    record.rotation = pose.R;
    record.translation = pose.t;
    record.confidence = c;
    // A second pose with the same time stamp replaces the first, so the times in the map stay
    // distinct and the span computed below is positive.
    const auto added = exteros.insert_or_assign(pose.time, record).first;

    if (fq::log::csv_level() > 5) {
        legacy_unordered::register_csv(legacy_unordered::kExterosCsv, 4, "t,timestamp,pitch,yaw,roll,x,y,z,n,delay,d_rot");
        fq::log::csv_append(legacy_unordered::kExterosCsv, w::elapsed_time(), pose.time, w::rotation_to_euler(pose.R), pose.t);
    }
    // Interpolation needs an earlier pose to start from, so the first pose in time and the
    // rejected ones end here, before the pruning at the bottom.
    if (c == 0 || added == exteros.begin()) return;

    // Steps back over rejected poses to the newest usable one before this pose. The search is by
    // time and not by arrival, so a late pose is paired with its true predecessor.
    auto q = std::prev(added);
    while (q != exteros.begin() && q->second.confidence <= 0) --q;
    const Extero& older = q->second;
    const double span = pose.time - older.t;
    if (span < legacy_unordered::kInterpolationGap) {
        if (older.confidence <= 5 || c <= 5)
            FQ_LOG(fq::log::VERBOSE) << "add strange input : " << older.confidence << " " << c;
        const bool log_inputs = fq::log::csv_level() > 5;
        if (log_inputs) legacy_unordered::register_csv(legacy_unordered::kInputsCsv, 4, "t,timestamp,pitch,yaw,roll,x,y,z");
        for (auto it = inputs.lower_bound(older.t); it != inputs.end() && it->first <= pose.time; ++it) {
            Input& d = it->second;
            // For poses at 1.00 and 1.08 s, a record at 1.02 s gets a = 0.25, three quarters of
            // the older pose and one quarter of the new. The lower bound of the loop keeps a from
            // going negative, and min guards against rounding above 1.
            const double a = std::min((d.t - older.t) / span, 1.0);
            d.rotation = w::rotation_linear_interpolation(older.rotation, record.rotation, a);
            d.translation = (1 - a) * older.translation + a * record.translation;
            d.spare = (1 - a) * older.spare + a * record.spare;
            // The positive mean is what turns the record into a correction step: the replay treats
            // records with confidence above 0 as carrying a pose.
            d.confidence = (c + older.confidence) / 2;
            if (log_inputs)
                fq::log::csv_append(legacy_unordered::kInputsCsv, w::elapsed_time(), d.t, w::rotation_to_euler(d.rotation), d.translation);
        }
        // States from older.t onwards were computed before these records had their poses. Cutting
        // them makes the next query step through the changed records again; the search relies on
        // the history being ascending in time.
        const auto first = std::partition_point(history.begin(), history.end(),
                                                [&](const State& s) { return state_time(s) < older.t; });
        const auto from_there = static_cast<std::size_t>(std::distance(first, history.end()));
        if (first != history.end() && from_there > 100)
            FQ_LOG(fq::log::VERBOSE) << "warning: remove states: " << std::fixed << std::setprecision(4) << first->t
                                     << " " << from_there;
        if (first != history.begin()) history.erase_end(from_there);
    }
    remove_old(exteros);
}

void LyapunovUnorderedFilter::add_imu(const Vec3& acc, const Vec3& gyro, double t) {
    Imu sample;
    sample.t = t;
    // The sample comes in g, and the norm of the filter's gravity vector scales it to m/s². Both
    // the ring and the input record take the scaled value.
    sample.acc = acc * gravity.norm();
    sample.gyro = gyro;
    imus.push_back(sample);
    remove_old(inputs);
    if (fq::log::csv_level() > 5) {
        legacy_unordered::register_csv(legacy_unordered::kImuCsv, 4, "t_pc,t,ax,ay,az,gx,gy,gz");
        fq::log::csv_append(legacy_unordered::kImuCsv, w::elapsed_time(), t, sample.acc, gyro);
    }
    // Without a pose there is nothing to seed a state from, so early samples go to the ring, which
    // is_gyro_static reads, but get no input record.
    if (exteros.empty()) return;
    const auto it = inputs.find(t);
    if (it != inputs.end()) {
        // For a repeated time stamp only the IMU part is replaced; a pose already interpolated
        // into the record and its confidence stay.
        it->second.acc = sample.acc;
        it->second.gyro = gyro;
        return;
    }
    Input record;
    record.t = t;
    record.acc = sample.acc;
    record.gyro = gyro;
    inputs.emplace(t, record);
}

// Builds the output from one state without prediction. The confidence keeps its default of −1, so
// the caller has to fill it in.
LyapunovUnorderedFilter::OutputState LyapunovUnorderedFilter::output_of(const State& n) const {
    OutputState out;
    out.pose = w::PoseT(fq::Transform_<double>(n.rotation * n.extrinsic_rotation, n.output_position), n.t);
    out.linear_velocity = n.output_velocity;
    // The offset is removed and the scale divided out in the rotated frame, then the gravity term
    // is added, and the extrinsic rotation is applied to the whole sum.
    out.linear_acceleration =
        n.extrinsic_rotation * (n.rotation * (n.acc - n.acc_offset) / n.acc_scale + n.gravity_ratio * gravity);
    out.angular_velocity = n.gyro - n.gyro_offset;
    return out;
}

LyapunovUnorderedFilter::OutputState LyapunovUnorderedFilter::get_output_state_(double t, bool latest) {
    if (exteros.empty() || inputs.empty()) return OutputState::Zero();
    const bool log_output = fq::log::csv_level() > 4;
    const double replay_start = log_output ? w::now() : 0;
    int imu_only_steps = 0;

    // h is the first state at or after t. With none before t there is no state to continue from,
    // and a new one is seeded from a pose.
    const auto h = std::partition_point(history.begin(), history.end(), [&](const State& s) { return state_time(s) < t; });
    OutputState out;
    const bool reinitialised = history.empty() || h == history.begin();
    if (reinitialised) {
        LyapunovPoseFilter::clear();
        // Starts at the record at or after t, or at the newest one, and walks back to the nearest
        // that carries a pose. If even the oldest has none, the query returns Zero and no state is
        // stored.
        auto p = latest ? std::prev(inputs.end()) : inputs.lower_bound(t);
        if (p == inputs.end()) p = std::prev(inputs.end());
        while (p != inputs.begin() && p->second.confidence <= 0) --p;
        if (p->second.confidence <= 0) return OutputState::Zero();
        const Input& d = p->second;
        State seed;
        seed.t = d.t;
        // The pose is also the reference of the first calibration sample.
        seed.extero_rotation = seed.rotation = seed.calib_reference_rotation = d.rotation;
        seed.extero_position = seed.position = seed.output_position = d.translation;
        seed.acc = d.acc;
        seed.gyro = d.gyro;
        history.push_back(seed);
        out = output_of(seed);
        out.confidence = d.confidence;
    } else {
        reanchor = false;
        // Keeps h itself and drops what follows. With states at 1.00, 1.01, 1.02 and 1.03 s and t
        // = 1.005, h is 1.01, the distance is 3 and two states go. At least one remains, so
        // history.back() below is valid.
        if (h != history.end()) history.erase_end(static_cast<std::size_t>(std::distance(h, history.end())) - 1);
        set_state(history.back());

        const bool log_updates = fq::log::csv_level() > 5;
        if (log_updates)
            legacy_unordered::register_csv(legacy_unordered::kUpdateCsv, 4, "t,timestamp,pitch,yaw,roll,x,y,z,rx,ry,rz,imu_only,vx,vy,vz");
        // The microsecond steps past the record the restored state came from, which would
        // otherwise be applied twice. The loop runs to the newest record and not to t; the
        // prediction below covers the difference.
        for (auto it = inputs.lower_bound(m_state.t + 0.000001); it != inputs.end(); ++it) {
            const Input& d = it->second;
            if (d.confidence > 0) {
                if (m_state.is_lost) {
                    initialised = false;  // this pose re-initialises the filter
                    m_state.is_lost = false;
                }
                update_imu_and_extero(d.acc, d.gyro, d.t, fq::Transform_<double>(d.rotation, d.translation));
            } else {
                const auto newest = std::prev(exteros.end());
                // Looks for a usable pose, newest first, and gives up once the gap passes
                // kLostAfter. Poses later than the record give a negative gap and count as recent.
                // For a record at 10.0 s a last valid pose at 9.7 s keeps tracking, one at 9.6 s
                // means lost.
                auto e = newest;
                while (e != exteros.begin() && d.t - e->first <= legacy_unordered::kLostAfter && e->second.confidence <= 0) --e;
                if (d.t - e->first > legacy_unordered::kLostAfter || e->second.confidence <= 0) {
                    if (!m_state.is_lost)
                        FQ_LOG(fq::log::DEBUG) << couleur.red() << "Filter detect lost at " << std::fixed
                                               << std::setprecision(4) << d.t << " (dt=" << d.t - newest->first
                                               << " ms)" << couleur.reset();
                    // Within this loop only a record with a pose takes the flag back, so the
                    // message above appears once per loss and not for each sample.
                    m_state.is_lost = true;
                }
                simple_integration(d.acc, d.gyro, d.t, m_state.is_lost);
                ++imu_only_steps;
            }
            // One state per record is what lets a later pose cut the history at any point and
            // resume from there.
            history.push_back(m_state);
            if (log_updates) {
                const State& s = history.back();
                fq::log::csv_append(legacy_unordered::kUpdateCsv, w::elapsed_time(), d.t, w::rotation_to_euler(s.rotation),
                                    s.output_position, s.position, d.confidence > 0 ? 0 : 1, m_state.output_velocity);
            }
        }
        out = output_of(m_state);
    }
    const double output_start = log_output ? w::now() : 0;

    if (!reinitialised) {
        if (!latest && history.size() >= 2) {
            // With the newest state at 5.0 s and t = 6.0 s, d is held to 0.8 and the output is
            // stamped 5.8 s, so callers should read pose.time and not assume t. A t before the
            // newest state gives a negative d and moves the pose backwards.
            const double d = std::clamp(t - m_state.t, -legacy_unordered::kMaxPrediction, legacy_unordered::kMaxPrediction);
            out.pose.t += out.linear_velocity * d;
            w::apply_rotation(out.pose.R, out.angular_velocity * d);
            out.pose.time = m_state.t + d;
        }
        const auto newest = std::prev(exteros.end());
        if (!m_state.is_lost || newest->first > out.pose.time - 0.05) {
            if (latest) {
                out.confidence = newest->second.confidence;
            } else {
                const auto c = exteros.lower_bound(t);
                // The first pose at or after t lends its confidence. A query later than the newest
                // pose gets −1 even while tracking holds.
                out.confidence = c == exteros.end() ? -1 : c->second.confidence;
            }
        } else {
            out.confidence = -1;
            FQ_LOG(fq::log::DEV) << " Confidence=" << out.confidence << "m_state.is_lost=" << m_state.is_lost
                                 << ", dt=" << (newest->first > out.pose.time ? 1 : 0);
        }
    }

    if (log_output) {
        legacy_unordered::register_csv(legacy_unordered::kOutputCsv, 4, "t,timestamp,pitch,yaw,roll,x,y,z,vx,vy,vz,wx,wy,wz,conf");
        fq::log::csv_append(legacy_unordered::kOutputCsv, w::elapsed_time(), out.pose.time, w::rotation_to_euler(out.pose.R), out.pose.t,
                            out.linear_velocity, out.angular_velocity, out.confidence);
        const double end = w::now();
        legacy_unordered::OutputStatistics& stats = legacy_unordered::output_statistics();
        // Laps are booked after both clock reads, so waiting for another filter's lock does not
        // enter the measured times.
        std::lock_guard<std::mutex> lock(stats.mutex);
        legacy_unordered::add_lap(stats.replay, output_start - replay_start);
        legacy_unordered::add_lap(stats.output, end - output_start);
        stats.max_imu_only_steps = std::max(stats.max_imu_only_steps, imu_only_steps);
        if (++stats.queries % 1000 == 0) {
            stats.replay.force_disp();
            stats.output.force_disp();
            legacy_unordered::restart(stats.replay);
            legacy_unordered::restart(stats.output);
        }
    }
    return out;
}

// Averages the gyro as a vector, so alternating turns cancel out. The ring must be ascending in
// time for the search of the window start.
bool LyapunovUnorderedFilter::is_gyro_static(double threshold, double tau) const {
    fq::NamedLap lap("is_gyro_static");
    if (imus.empty()) return false;
    const double from = imus.back().t - 2 * tau;
    auto it = std::partition_point(imus.begin(), imus.end(), [&](const Imu& s) { return imu_time(s) < from; });
    if (it == imus.end()) return false;
    // The weight is that of a 2 ms step, whatever the real spacing. For tau = 0.1 s alpha is about
    // 0.0198; since the mean starts from zero, 100 samples of a constant rate bring it to about 86
    // % of that rate.
    const double alpha = 1 - std::exp(-0.002 / tau);
    Vec3 m = Vec3::Zero();
    int used = 0;
    for (; it != imus.end(); ++it, ++used) m = (1 - alpha) * m + alpha * it->gyro;
    lap.stop();
    return used >= 10 && m.norm() < threshold;
}

w::PoseT LyapunovUnorderedFilter::imu_rotation_integration(const w::PoseT& pose, const Imu& imu) const {
    w::PoseT out = pose;
    out.time = imu.t;
    // Reads the time from pose because out.time was overwritten just above. The translation stays
    // as it is, and a sample older than the pose turns it back.
    w::apply_rotation(out.R, (imu.t - pose.time) * imu.gyro);
    return out;
}

// With no states the position is left untouched; otherwise its incoming value is overwritten by
// the starting state's position before filtering.
void post_filtering(const std::map<double, LyapunovPoseFilter::State>& states, double t, Eigen::Vector3d& position,
                    bool) {
    if (states.empty()) return;
    auto start = std::prev(states.end());
    while (start != states.begin()) {
        const auto pred = std::prev(start);
        // The age test comes before the lost test, so a state at least 3 s old ends the walk as
        // the start even if it is a lost one.
        if (pred->second.t <= t - 3) {
            start = pred;
            break;
        }
        if (pred->second.is_lost) break;
        start = pred;
    }
    position = start->second.output_position;
    double f = 100;  // Hz
    int used = 0;
    double previous = start->second.t;
    for (auto it = std::next(start); it != states.end() && it->second.t <= t; ++it) {
        const LyapunovPoseFilter::State& r = it->second;
        const double delta = r.t - previous;
        // The cutoff follows the rate of change of the position over the step.
        const Eigen::Vector3d v = (r.output_position - position) / delta;
        // At 2 m/s the cutoff is 2 Hz; for a 0.01 s step alpha is then 0.01 / (0.0796 + 0.01),
        // about 0.11. The rate is taken from the filtered position, so falling behind raises the
        // cutoff and speeds up the catching up. At rest 1 Hz remains.
        f = 1 + 0.5 * v.norm();
        const double alpha = 1 / ((1 / (2 * M_PI * f)) / delta + 1);
        position = (1 - alpha) * position + alpha * r.output_position;
        previous = r.t;
        ++used;
    }
    std::cout << "nb it post filt: " << used << " " << f << std::endl;
}
