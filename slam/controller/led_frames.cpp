/*
 * Checks camera frame sets and queues them for a worker, then turns a set into controller poses.
 * Processing splits the controllers into tracked and lost, waits briefly for lagging IMU data,
 * gets the headset pose H, predicts each controller's pose and runs one thread per controller.
 * Tracked controllers go straight to matching and refinement; lost ones are first relocalized
 * together on the calling thread. A successful result ends in applyLocalization, which updates
 * locStatus and the pose filter that the next set's prediction reads.
 */
#include "slam/controller/controller_private.h"

#include "slam/controller/stage_clock.h"
#include "slam/controller/synthetic_images.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace ctrl {

// Lock-free, so several threads may call it at once. A failed exchange reloads last and the loop
// tests again: with a period of 1 s and last at 10.0, two callers at 11.2 both enter, one stores
// 11.2 and returns true, the other then sees a difference of 0 and returns false.
bool LogRateLimit::admit(double now_s) {
    double last = last_.load();
    while (now_s - last >= period_) {
        if (last_.compare_exchange_weak(last, now_s)) return true;
    }
    return false;
}

namespace {

bool finitePose(const w::PoseT& p) { return p.R.allFinite() && p.t.allFinite() && std::isfinite(p.time); }

// "X.XXX" milliseconds: the value truncated to whole microseconds.
std::string millis3(double seconds) {
    // 0.0123456 s gives 12345.6 µs, cut to 12345 and printed as 12.345; %.3f on its own would
    // round up to 12.346.
    const double us = std::trunc(seconds * 1e6);
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", us / 1000.0);
    return text;
}

}  // namespace

void Controller::Private::pushLedFrames(const std::vector<fqMat>& images, double time) {
    int width = 0, height = 0;
    if (cameras.size() > 0) renderSize(cameras, width, height);
    std::string fault;
    if (images.size() > cameras.size()) {
        fault = std::to_string(images.size()) + " images for " + std::to_string(cameras.size()) + " cameras";
    } else {
        for (std::size_t e = 0; e < images.size() && fault.empty(); ++e) {
            const fqMat& m = images[e];
            if (!m.data || m.cols <= 0 || m.rows <= 0)
                fault = "image " + std::to_string(e) + " has no pixels";
            else if (m.cols != width || m.rows != height || m.element_size() != 1)
                fault = "image " + std::to_string(e) + " is " + std::to_string(m.cols) + "x" + std::to_string(m.rows) +
                        ", the rig's first camera " + std::to_string(width) + "x" + std::to_string(height);
        }
    }
    // An empty set passes both checks above, so it is refused here, except in synthetic mode,
    // which renders its own images and needs just the time.
    if (!syntheticMode && images.empty()) fault = "no image";
    if (!fault.empty()) {
        if (frameSetRejected.admit(w::now()))
            FQ_LOG(fq::log::ERROR) << "Controller::pushLedFrames(): frame set dropped: " << fault;
        return;
    }
    // The limiter is asked only after process() reports a drop, so calls without a drop do not use
    // up its period.
    if (ledFramesWorker.process(LedFramesData{images, time}, maxPendingFrameSets) && frameSetDropped.admit(w::now()))
        FQ_LOG(fq::log::WARNING) << "Controller::pushLedFrames(): " << maxPendingFrameSets
                                 << " frame sets waiting, the oldest dropped";
}

void Controller::Private::processLedFrames(const LedFramesData& frames) {
    const double t = frames.time;
    const bool logging = fq::log::is_enabled(fq::log::DEBUG);
    StageClock clock;
    auto debug = [&](const std::string& text, bool withTotal = false) {
        if (!logging) return;
        std::string line = text + clock.delta();
        if (withTotal) line += clock.total();
        FQ_LOG(fq::log::DEBUG) << line;
    };
    // The processing array has two slots and applyLocalization ignores indices from 2 on, so a
    // larger nbControllers is cut to 2.
    const std::size_t n = std::min<std::size_t>(nbControllers, 2);

    // 1. Lost or tracked.
    bool allLost = true;
    for (std::size_t i = 0; i < n; ++i) {
        LocStatus& s = locStatus[i];
        s.timeSinceLoc = t - s.lastLocTime;
        // The negated comparison makes a NaN age count as lost too. From imuCalibMode 2 on, a
        // controller is treated as lost however recent its last pose.
        s.lost = !(s.timeSinceLoc < lostTimeout) || imuCalibMode >= 2;
        allLost = allLost && s.lost;
        if (logging) {
            std::ostringstream text;
            text << "Controller[" << i << "]::processLedFrames(): Localized " << roundAt(1, s.timeSinceLoc * 1000)
                 << "ms ago" << (s.lost ? " (lost)" : "");
            debug(text.str());
        }
    }
    // 2. While nobody is tracked only the newest set matters.
    if (allLost && ledFramesWorker.size() >= 1) {
        debug("Controller::processLedFrames(): All controllers are lost, unstacking all images...", true);
        return;
    }
    // 3. Let a lagging but live IMU stream catch up; a stopped one is waited for at most ~20 ms.
    for (std::size_t i = 0; i < n; ++i) {
        // The status is copied under the lock and the sleep happens outside it, so the lock is
        // free for new IMU samples meanwhile. Each turn reads afresh and ends once IMU time
        // reaches t or the last arrival is 20 ms old. A gap of -0.004 s sleeps 4000 µs.
        for (;;) {
            double gap = 0, age = 0;
            {
                std::lock_guard<std::mutex> lock(imuStatus[i].mutex);
                gap = imuStatus[i].lastImuTime - t;
                age = hostClock() - imuStatus[i].arrivalTime;
            }
            if (!(gap < 0 && age < 0.02)) break;
            const double us = std::floor(-gap * 1e6);
            if (us >= 1) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(us)));
            debug("Controller[" + std::to_string(i) + "]::processLedFrames(): IMU have more latency than fisheye frames");
        }
    }
    // 4. Headset pose and images.
    fq::Transform_<double> H;
    std::vector<fqMat> images;
    std::vector<ControllerData> data(n);
    if (syntheticMode) {
        const w::PoseT P = headsetPoseAt(t);
        // Here the pose from headsetPoseAt serves as controller 0's true pose, while H becomes a
        // fixed view point 0.25 m from the origin, about -0.144 on each axis, turned towards it.
        data[0].syntheticPose = P;
        const Eigen::Vector3d c = 0.25 * Eigen::Vector3d(-1, -1, -1) / std::sqrt(3.0);
        Eigen::Vector3d z = P.t - c;
        if (z.norm() > 0) z.normalize();
        Eigen::Vector3d x = Eigen::Vector3d(0, 1, 0).cross(z);
        if (x.norm() > 0) x.normalize();
        const Eigen::Vector3d y = z.cross(x);
        H.R.col(0) = x;
        H.R.col(1) = y;
        H.R.col(2) = z;
        H.t = c;
        images = simulateFisheyeImages(data[0].syntheticPose, H);
        debug("Controller::processLedFrames(): LEDs simulated in virtual view point");
    } else {
        if (frames.images.empty()) throw std::runtime_error("Missing LEDs frames for controller localization");
        const w::PoseT P = headsetPoseAt(t);
        if (P.time < 0 || !finitePose(P)) {
            debug("Controller::processLedFrames(): Waiting for heaset localization...", true);
            return;
        }
        // H has to match the frame time within 0.1 ms, or headset motion would be taken for
        // controller motion: with t = 12.0, a pose at 12.0002 drops the set.
        if (std::abs(P.time - t) > 1e-4) {
            FQ_LOG(fq::log::WARNING) << "Controller::processLedFrames(): Bad heaset localization timestamp"
                                     << clock.delta() << clock.total();
            return;
        }
        H = P;
        images = frames.images;
    }
    debug("Controller::processLedFrames(): Headset localization retrieved");

    // 5. Predictions.
    std::array<bool, 2> processing{true, true};
    for (std::size_t i = 0; i < n; ++i) {
        ControllerData& d = data[i];
        d.index = i;
        // No limit unless the filter's timely prediction is used below; 0.5 s after the last
        // localization that branch sets 1° + 4° = 5°, about 0.087 rad.
        d.angularTolerance = std::numeric_limits<double>::max();
        {
            std::lock_guard<std::mutex> lock(imuStatus[i].mutex);
            // A controller whose IMU has been silent for over 20 ms is neither tracked nor
            // relocalized in this set.
            if (hostClock() - imuStatus[i].arrivalTime > 0.02) processing[i] = false;
        }
        if (!processing[i]) continue;
        const std::string head = "Controller[" + std::to_string(i) + "]::processLedFrames(): ";
        const ControllerPoseFilter::Answer answer = poseFilters[i].getPoseAt(t, &d.state);
        // The casts below replace just rotation and translation, so d.pose.time stays the filter's
        // answer, which the later branches test.
        d.pose = answer.first;
        const LocStatus& s = locStatus[i];
        if (imuCalibMode == 2) {
            static_cast<fq::Transform_<double>&>(d.pose) = s.lastPose;
            debug(head + "Using last loc as prediction while calibrating");
        } else if (t - s.resetTime < 0.5 || d.pose.time < 0) {
            // applyLocalization sets resetTime when it resets the filter; for the next 0.5 s the
            // last localization is preferred to the filter's prediction.
            static_cast<fq::Transform_<double>&>(d.pose) = s.lastPose;
            debug(head + "Pose filter not yet ready, using last loc as prediction");
        } else if (std::abs(d.pose.time - t) <= 1e-4) {
            // 2°/s since the last localisation, plus 4°.
            d.angularTolerance = s.timeSinceLoc * 0.03490658503988659 + 0.06981317007977318;
            debug(head + "Predicted pose retrieved");
        } else {
            const double dt = d.pose.time - t;
            static_cast<fq::Transform_<double>&>(d.pose) = s.lastPose;
            std::ostringstream text;
            text << head << "Bad predicted timestamp, using last loc as prediction dt: " << roundAt(3, dt * 1000)
                 << "ms";
            debug(text.str());
        }
    }

    // 6.-8. Tasks: each catches its own failure, which then counts as no localisation.
    std::map<std::size_t, fq::Transform_<double>> relativePoses;
    std::map<std::size_t, Constraints> relocConstraints;
    std::vector<fq::Transform_<double>> results(n);
    // An exception leaving a std::thread's function would end the program through std::terminate,
    // so every task body runs inside this.
    auto guarded = [this](std::size_t i, auto&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            if (taskFailed.admit(w::now()))
                FQ_LOG(fq::log::ERROR) << "Controller[" << i << "]::processLedFrames(): task failed: " << e.what();
        } catch (...) {
            if (taskFailed.admit(w::now()))
                FQ_LOG(fq::log::ERROR) << "Controller[" << i << "]::processLedFrames(): task failed: unknown exception";
        }
    };
    // trackController appends to C, so C has to be empty on entry.
    auto track = [&](std::size_t i, fq::Transform_<double>& R, Constraints& C) {
        R = fq::Transform_<double>();
        C.clear();
        return trackController(images, H, data[i], R, C);
    };
    const auto tasksStart = std::chrono::steady_clock::now();
    std::vector<std::thread> trackingTasks, relocTasks;
    std::set<ControllerData> lost;
    for (std::size_t i = 0; i < n; ++i) {
        if (!processing[i]) continue;
        if (!locStatus[i].lost) {
            relativePoses[i] = w::to_coordinate_system_of(data[i].pose, H);
            // i is captured by value because the loop changes it. The rest is captured by
            // reference, which holds because the threads are joined before these locals go, and
            // data and results never grow.
            trackingTasks.emplace_back([&, i] {
                guarded(i, [&] {
                    fq::Transform_<double> R;
                    Constraints C;
                    if (!track(i, R, C)) return;
                    double q = 0;
                    if (!refineController(H, data[i].pose, R, C, i, 2, results[i], q)) return;
                    applyLocalization(results[i], i, t, q);
                });
            });
        } else {
            lost.insert(data[i]);
        }
    }
    if (!lost.empty()) {
        guarded(n, [&] { relocalizeControllers(images, H, lost, relativePoses, relocConstraints); });
        for (const ControllerData& c : lost) {
            const std::size_t i = c.index;
            const auto found = relocConstraints.find(i);
            if (found == relocConstraints.end() || found->second.empty()) continue;
            relocTasks.emplace_back([&, i] {
                // Two passes: the relocalization matches give a first pose, which is stored in
                // data[i].pose because trackController predicts the LEDs from there; the matches
                // it finds then give the final pose. A failure in either pass applies nothing.
                guarded(i, [&] {
                    double q = 0;
                    if (!refineController(H, data[i].pose, relativePoses.at(i), relocConstraints.at(i), i, 0,
                                          results[i], q))
                        return;
                    static_cast<fq::Transform_<double>&>(data[i].pose) = results[i];
                    fq::Transform_<double> R;
                    Constraints C;
                    if (!track(i, R, C)) return;
                    if (!refineController(H, data[i].pose, R, C, i, 1, results[i], q)) return;
                    applyLocalization(results[i], i, t, q);
                });
            });
        }
    }
    // Destroying a joinable std::thread calls std::terminate. Joining here also means that every
    // applyLocalization of this set is done before the function returns.
    for (std::thread& task : trackingTasks) task.join();
    for (std::thread& task : relocTasks) task.join();
    if (logging)
        FQ_LOG(fq::log::DEBUG) << "Controller::processLedFrames(): All threads running time: "
                               << millis3(std::chrono::duration<double>(std::chrono::steady_clock::now() - tasksStart).count())
                               << "ms" << clock.total();
}

// Called from the task threads, perhaps for both controllers at once: it uses locStatus and
// poseFilters at its own index, but onControllerPose can then run on two threads together.
void Controller::Private::applyLocalization(const fq::Transform_<double>& pose, std::size_t index, double time,
                                            double confidence) {
    if (index >= 2) return;
    const bool logging = fq::log::is_enabled(fq::log::DEBUG);
    StageClock clock;
    const std::string head = "Controller[" + std::to_string(index) + "]::applyLocalization(): ";
    LocStatus& s = locStatus[index];
    // timeSinceLoc was computed when this set began, so it is the gap before this localization.
    // The reset has to come before the new pose is added, or it would discard that pose too.
    if (s.timeSinceLoc >= filterResetTimeout) {
        // A negative time resets the filter.
        poseFilters[index].addExtero(w::PoseT(fq::Transform_<double>(), -1.0), 100);
        s.resetTime = time;
        if (logging) FQ_LOG(fq::log::DEBUG) << head << "Pose filter reset" << clock.delta();
    }
    s.lastLocTime = time;
    s.lastPose = pose;
    poseFilters[index].addExtero(w::PoseT(pose, time), confidence);
    if (logging) FQ_LOG(fq::log::DEBUG) << head << "Pose filter updated" << clock.delta();
    if (imuCalibMode > 0) {
        updateImuCalibration(pose, time, index);
        if (logging) FQ_LOG(fq::log::DEBUG) << head << "IMU calibration updated" << clock.delta();
    }
    if (onControllerPose) {
        // With two controllers the ids are 1 and 2; otherwise the id is 0.
        const ControllerId id = nbControllers == 2 ? static_cast<ControllerId>(index + 1) : 0;
        onControllerPose(id, w::PoseT(pose, time), confidence);
    }
}

}  // namespace ctrl
