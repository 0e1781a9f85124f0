// wqslam-replay: the host SLAM of wqslam on a session recording, with its trajectory error against
// a ground truth, its time per frame and its ratio to real time.
#include "ate.h"
#include "recording_device.h"
#include "replay_options.h"
#include "replay_session.h"
#include "tum_trajectory.h"

#include <fq/slam.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>

namespace {

// Exit codes. The second covers more than bad input: refused options, a session that does not
// start, a stalled replay, a missing ATE and an unwritable output also return it.
constexpr int done = 0, unreadable = 1, aim_missed = 2;

// The dropped sets as runs of consecutive feeding indices, each with the EuRoC times of its ends.
void print_dropped(std::ostream& out, const wq::replay::ReplayResult& r, std::int64_t t0_ns) {
    // The total counts single sets, while the list after it counts runs, so both stay correct when
    // the list is cut short.
    out << "frame sets dropped by the session: " << r.dropped.size();
    if (r.dropped.empty()) {
        out << "\n";
        return;
    }
    out << " (identical to the set before, or out of time order):";
    constexpr std::size_t shown_runs = 8;
    std::size_t runs = 0;
    // The header has no increment because k jumps past a whole run at the bottom of the body.
    // Dropped sets 4, 5, 6 and 9 print as "4-6" and then "9". The grouping relies on the indices
    // being in ascending order.
    for (std::size_t k = 0; k < r.dropped.size();) {
        std::size_t end = k;
        while (end + 1 < r.dropped.size() && r.dropped[end + 1] == r.dropped[end] + 1) ++end;
        // The test sees the count before the increment, so eight runs print in full and a ninth
        // becomes the dots. After it runs is already one for the first run, which is why the comma
        // below waits for runs > 1.
        if (runs++ == shown_runs) {
            out << " ...";
            break;
        }
        const std::size_t first = r.dropped[k], last = r.dropped[end];
        out << (runs > 1 ? "," : "") << " " << first;
        if (last != first) out << "-" << last;
        out << " (t = " << wq::replay::euroc_seconds(r.frame_times[first], t0_ns);
        if (last != first) out << " to " << wq::replay::euroc_seconds(r.frame_times[last], t0_ns);
        out << " s)";
        k = end + 1;
    }
    out << "\n";
}

}  // namespace

// Failures up to the start of the session return at once. From then on they only set status, so
// the report and the trajectory files still come out for whatever was replayed, and the exit code
// is settled in the last two lines.
int main(int argc, char** argv) {
    wq::replay::Options o;
    switch (wq::replay::parse_options(argc, argv, o, std::cerr)) {
        case wq::replay::Parsed::help:
            // Help that was asked for goes to standard output and counts as success; after a
            // refusal the same text goes to standard error, below the parser's message.
            wq::replay::usage(std::cout);
            return done;
        case wq::replay::Parsed::refused:
            wq::replay::usage(std::cerr);
            return unreadable;
        case wq::replay::Parsed::run:
            break;
    }
    fq::Slam::setLogLevel(o.verbose ? 3 : 1, "");

    wq::replay::RecordingDevice device(o.recording);
    // Has to come before the ground truth is read: open() loads the start time that t0_ns()
    // returns, and read_groundtruth needs it to put its rows on the recording's time base.
    if (!device.open()) {
        std::cerr << "wqslam-replay: " << device.error() << "\n";
        return unreadable;
    }
    wq::replay::PositionTrack truth;
    // Read ahead of the replay, so an unparsable file ends the program before the long part
    // begins.
    if (!o.groundtruth.empty()) {
        std::string error;
        if (!wq::replay::read_groundtruth(o.groundtruth, device.t0_ns(), truth, error)) {
            std::cerr << "wqslam-replay: " << error << "\n";
            return unreadable;
        }
    }

    wq::replay::ReplaySettings settings;
    settings.loop_closure = o.loop_closure;
    settings.parallel = o.parallel;
    settings.imu_bias = o.imu_bias;
    const wq::replay::ReplayResult r = wq::replay::replay_recording(device, &std::cout, settings);
    if (!r.started) {
        std::cerr << "wqslam-replay: the SLAM session did not start\n";
        return unreadable;
    }
    // Holds only failures of the run itself. Missed aims are kept apart in missed, because they
    // give a different exit code.
    int status = done;
    if (r.stalled) {
        std::cerr << "wqslam-replay: frame set " << r.frames << " was not processed within 30 s; the replay stopped\n";
        status = unreadable;
    }
    // open() succeeded, so an error here was set while records were being read: one was truncated
    // or corrupt and the replay ended early. The figures below then describe the part before it.
    if (!device.error().empty()) {
        std::cerr << "wqslam-replay: " << device.error() << "\n";
        status = unreadable;
    }

    const wq::replay::PoseCoverage c = wq::replay::pose_coverage(r);
    std::cout << "frames fed: " << r.frames << " (IMU samples: " << r.imus << ")\n";
    print_dropped(std::cout, r, device.t0_ns());
    std::cout << "poses received: " << r.poses.size() << "\n";
    // A negative index means no such frame set. It has to be tested before the cast to size_t,
    // which would turn it into a huge subscript of frame_times.
    if (c.first_with_pose >= 0)
        std::cout << "first frame set with a pose: " << c.first_with_pose << " (t = "
                  << wq::replay::euroc_seconds(r.frame_times[std::size_t(c.first_with_pose)], device.t0_ns())
                  << " s)\n";
    else
        std::cout << "first frame set with a pose: none (not initialised)\n";
    if (c.first_localized >= 0)
        std::cout << "first frame set localised (initialisation done): " << c.first_localized << " (t = "
                  << wq::replay::euroc_seconds(r.frame_times[std::size_t(c.first_localized)], device.t0_ns())
                  << " s)\n";
    else
        std::cout << "first frame set localised (initialisation done): none\n";
    std::cout << "frame sets after the first pose without one: " << c.missing_after_first << "\n"
              << "frame sets without a pose: " << c.without_pose << " (refused by the session: " << c.refused
              << ", never processed, a newer set queued: " << c.not_processed
              << ", processed while initialising: " << c.before_first_pose
              << ", processed without a pose after the first: " << c.processed_after_first << ")\n"
              << "last frame set fed: " << (c.last_with_pose ? "with a pose" : "without a pose") << "\n"
              << "localised: " << c.localized << "\n";
    if (o.parallel)
        std::cout << (r.ended_after_last_set ? "live session: ended once it had processed the last frame set\n"
                                             : "live session: the last frame set was not processed within 30 s\n");
    if (o.loop_closure)
        std::cout << "loops closed: " << r.loops_closed << "\n";
    else
        std::cout << "loops closed: none (--no-loop-closure)\n";
    if (r.biases_known) {
        const auto axes = [](const std::array<double, 3>& v) {
            std::ostringstream out;
            out << std::fixed << std::setprecision(5) << v[0] << " " << v[1] << " " << v[2];
            return out.str();
        };
        std::cout << "IMU biases at the end (at rest plus the window's estimates): gyroscope " << axes(r.gyro_bias)
                  << " rad/s, accelerometer " << axes(r.accel_bias) << " m/s²\n";
    }

    bool missed = false;
    // Three conditions make up this aim: exactly the given number of sets fed, at least one pose,
    // and no set without a pose after the first one. Sets without a pose before the first do not
    // count against it.
    if (o.frames && (r.frames != *o.frames || c.first_with_pose < 0 || c.missing_after_first > 0)) {
        std::cout << "AIM MISSED: " << *o.frames << " frame sets fed with a pose for each from the first pose on\n";
        missed = true;
    }
    if (o.min_localised && c.localized < *o.min_localised) {
        std::cout << "AIM MISSED: at least " << *o.min_localised << " localised\n";
        missed = true;
    }

    if (!o.groundtruth.empty()) {
        // From initialisation on: the poses before it are the session's placeholders.
        const double from = c.first_localized >= 0 ? r.frame_times[std::size_t(c.first_localized)] : 1e300;
        // Prints the figures for one list of poses and returns the result, so the caller can both
        // test the RMSE against --max-ate and see that a measurement failed.
        const auto measure = [&](const std::vector<fq::Pose>& poses, const char* label) {
            wq::replay::PositionTrack estimate;
            for (const fq::Pose& p : poses) {
                // When no set was localised, from is 1e300 and this skips every pose. The empty
                // track then has no ground-truth partners, and absolute_trajectory_error returns
                // nothing but its error.
                if (p.timestamp < from) continue;
                estimate.t.push_back(p.timestamp);
                estimate.p.emplace_back(p.translation[0], p.translation[1], p.translation[2]);
            }
            std::string error;
            auto ate = wq::replay::absolute_trajectory_error(estimate, truth, error);
            if (!ate) {
                std::cerr << "wqslam-replay: no ATE of the " << label << ": " << error << "\n";
                return ate;
            }
            std::cout << std::fixed << std::setprecision(4) << "ATE RMSE (rigid), " << label << ": " << ate->rigid.rmse
                      << " m over " << ate->used << " poses with ground truth from initialisation on\n"
                      << "ATE RMSE (similarity), " << label << ": " << ate->similarity.rmse << " m, scale "
                      << ate->similarity.scale << "\n"
                      << "frame-to-frame error, " << label << ": " << std::setprecision(2)
                      << 1e3 * ate->frame_to_frame_rmse << " mm RMSE\n"
                      << "fitted lag, " << label << ": ";
            // The lag is NaN when the fit finds none, and printing it as a number of milliseconds
            // would mean nothing.
            if (std::isfinite(ate->lag_s))
                std::cout << 1e3 * ate->lag_s << " ms (negative: the pose shows an earlier time)\n";
            else
                std::cout << "none (the ground truth barely moves)\n";
            std::cout << std::defaultfloat;
            return ate;
        };
        // The inertial layer's velocity travels with the per-frame poses.
        // "Still" allows a slow creep and a wobble that cancels within the window: the truth's own
        // speed at the same poses is the floor the velocity can be judged against.
        double still_max = 0.0, still_sum = 0.0, truth_max = 0.0, truth_sum = 0.0;
        // speed_at returns an optional, so the truth's sums have a count of their own and each RMS
        // divides by the poses that really contributed to it.
        std::size_t still_n = 0, truth_n = 0;
        for (const fq::Pose& p : r.poses) {
            if (p.timestamp < from || !wq::replay::still_at(truth, p.timestamp)) continue;
            const double v = std::hypot(p.linear_velocity[0], p.linear_velocity[1], p.linear_velocity[2]);
            if (const auto s = wq::replay::speed_at(truth, p.timestamp)) {
                truth_max = std::max(truth_max, *s);
                truth_sum += *s * *s;
                ++truth_n;
            }
            still_max = std::max(still_max, v);
            // Squares are summed here and the root is taken when printing. Speeds of 0.03 and 0.04
            // m/s sum to 0.0025; half of that is 0.00125, an RMS of about 0.035 m/s.
            still_sum += v * v;
            ++still_n;
        }
        if (still_n)
            std::cout << std::fixed << std::setprecision(4) << "velocity while the ground truth is still: at most "
                      << still_max << " m/s, RMS " << std::sqrt(still_sum / double(still_n)) << " m/s over "
                      << still_n << " poses\n"
                      << std::defaultfloat;
        // The 0.1 s in the text is twice the default half_window_s of speed_at and has to change
        // with it.
        if (truth_n)
            std::cout << std::fixed << std::setprecision(4)
                      << "ground truth's own speed at those poses (over 0.1 s): at most " << truth_max << " m/s, RMS "
                      << std::sqrt(truth_sum / double(truth_n)) << " m/s\n"
                      << std::defaultfloat;
        // A sequence that ends where it began shows its drift here.
        const auto first =
            std::find_if(r.poses.begin(), r.poses.end(), [&](const fq::Pose& p) { return p.timestamp >= from; });
        // At least two poses are needed for a gap. The order of the tests matters: with no poses
        // first equals end(), so the second test, which steps back from end(), is not evaluated.
        if (first != r.poses.end() && first != r.poses.end() - 1) {
            const fq::Pose& last = r.poses.back();
            const auto at = [](const fq::Pose& p) {
                return Eigen::Vector3d(p.translation[0], p.translation[1], p.translation[2]);
            };
            const auto t0 = wq::replay::position_at(truth, first->timestamp);
            const auto t1 = wq::replay::position_at(truth, last.timestamp);
            std::cout << std::fixed << std::setprecision(2)
                      << "gap between the last and the first localised positions: "
                      << 1e3 * (at(last) - at(*first)).norm() << " mm";
            // Either end may lie outside the ground truth or in a gap of it; the estimate's own
            // gap is then printed without a comparison.
            if (t0 && t1) std::cout << " (ground truth: " << 1e3 * (*t1 - *t0).norm() << " mm)";
            std::cout << "\n" << std::defaultfloat;
        }
        const auto ate = measure(r.poses, "per-frame poses (FromStereo)");
        // The filter is sampled at each set's time only in lock step.
        bool fused = true;
        // fused keeps its initial true here, so a filter measurement that was skipped on purpose
        // does not count as one that failed.
        if (o.parallel)
            std::cout << "fusion filter poses: not sampled without the lock step (--parallel)\n";
        else
            fused = measure(r.filter_poses, "fusion filter poses (FromLyapunov, at the frame times)").has_value();
        // A trajectory that could not be measured is a failure of the run, not a missed aim, even
        // when --max-ate was not given.
        if (!ate || !fused) status = unreadable;
        // Written as a negated <= so that a NaN RMSE misses the aim too; a plain > would be false
        // for NaN and let it pass.
        if (ate && o.max_ate && !(ate->rigid.rmse <= *o.max_ate)) {
            std::cout << "AIM MISSED: ATE RMSE of the per-frame poses at most " << *o.max_ate << " m\n";
            missed = true;
        }
    } else if (o.max_ate) {
        // Without a ground truth there is no RMSE to hold against the limit, so the run fails
        // instead of passing an aim that was never checked.
        std::cerr << "wqslam-replay: --max-ate needs --groundtruth\n";
        status = unreadable;
    }

    // Recording time from the first to the last frame set, zero with fewer than two. A span of 60
    // s replayed in 20 s prints a ratio of 3.00x; the tests for zero below keep both divisions
    // defined.
    const double span = r.frame_times.size() > 1 ? r.frame_times.back() - r.frame_times.front() : 0.0;
    std::cout << std::fixed << std::setprecision(2) << "time per frame: "
              << (r.frames ? 1e3 * r.wall_s / double(r.frames) : 0.0) << " ms\n"
              << "real-time ratio: " << (r.wall_s > 0 ? span / r.wall_s : 0.0) << "x (" << span << " s of recording in "
              << r.wall_s << " s)\n"
              << std::defaultfloat;

    // The tuples hold pointers, so neither the paths nor the pose lists are copied. An empty path
    // means the file was not asked for, and a failed write does not keep the other file from being
    // tried.
    for (const auto& [path, poses, label] : {std::tuple{&o.trajectory, &r.poses, "trajectory"},
                                             std::tuple{&o.filter_trajectory, &r.filter_poses, "filter trajectory"}}) {
        if (path->empty()) continue;
        if (wq::replay::write_tum(*path, *poses, device.t0_ns()))
            std::cout << label << ": " << *path << "\n";
        else {
            std::cerr << "wqslam-replay: cannot write " << *path << "\n";
            status = unreadable;
        }
    }
    // A failed run outranks a missed aim: when both happened the exit code is 1, since aims judged
    // on an incomplete run say little.
    if (status != done) return status;
    return missed ? aim_missed : done;
}
