// The host session's map operations: save and copy, the CSLAM switches and their tasks, map
// sharing and second-map localisation, and the map output to onMap.
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam/coordinator/mapping_interface.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/loopclosure/synchronous_loop_closure.h"
#include "slam/map/map_file.h"
#include "slam_api/src/api_conversions.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace fq {

// Copies the running engine's map, or stopped_map once there is no engine. Returns false and
// leaves out untouched when the engine has no mapping or there is no map at all. algo_mutex is
// held until the copy is done, so callers must not hold it already.
bool HostSlam::copy_engine_map(Solution& out) {
    std::lock_guard<std::mutex> engine_lock(algo_mutex);
    MappingInterface* mapping = algo ? algo->get_mapping() : nullptr;
    if (!mapping) {
        if (algo || !stopped_map) return false;
        out = *stopped_map;
        return true;
    }
    // The mapping's own lock first, then block_map_update: the order in which the mapping takes
    // them. The mapping also changes the map under its own lock alone (its resets at loop start).
    mapping->apply_on_solution([&](Solution& map) {
        std::lock_guard<std::mutex> lock(block_map_update);
        out = map;
    });
    return true;
}

// Works on a private copy, so loop closure and writing hold none of the locks taken for the copy,
// and the corrections reach the buffer but not the engine's map. If loop closure fails, the buffer
// is untouched; if writing fails, it may hold part of a map.
bool HostSlam::saveMap(std::streambuf* buffer, bool loop_closure) {
    Solution copy;
    if (!buffer || !copy_engine_map(copy)) return false;
    if (loop_closure) {
        try {
            loop(copy, loop_config, [](int step, int total) {
                FQ_LOG(log::INFO) << "Save loop progress " << step << " / " << total;
            });
        } catch (const std::exception& e) {
            FQ_LOG(log::ERROR) << "Optimizing map failed for some reasons";
            return false;
        }
    }
    try {
        serialize_to_buf(buffer, copy);
    } catch (const std::exception& e) {
        FQ_LOG(log::ERROR) << "Saving Last map failed for some reasons";
        return false;
    }
    return true;
}

// A null result means no map to copy or a failed loop closure; a half corrected map is not handed
// out.
std::shared_ptr<Solution> HostSlam::getSolution(bool loop_closure) {
    auto map = std::make_shared<Solution>();
    if (!copy_engine_map(*map)) return nullptr;
    if (loop_closure) {
        try {
            loop(*map, loop_config, {});
        } catch (const std::exception& e) {
            FQ_LOG(log::ERROR) << "Optimizing map failed for some reasons";
            return nullptr;
        }
    }
    return map;
}

// Keeps the fields try_to_output_map works with and leaves out the rest, which makes the copy
// smaller. A further map field used there has to be copied here too.
Solution HostSlam::reduced_map(const Solution& map) {
    Solution reduced;
    reduced.poses = map.poses;
    reduced.p3ds = map.p3ds;
    reduced.i3d_to_i2d = map.i3d_to_i2d;
    return reduced;
}

// Outputs the map before and after loop closure, so the map callback sees the uncorrected map
// first. The second output does not depend on saved.
bool HostSlam::stopSlamAndSaveMap(std::streambuf* buffer) {
    stop();
    if (!stopped_map) {
        FQ_LOG(log::ERROR) << " algo not defined ";
        return false;
    }
    stopped_map->disp_info();
    try_to_output_map(reduced_map(*stopped_map));
    const bool saved = loopClosure(buffer);
    try_to_output_map(reduced_map(*stopped_map));
    return saved;
}

// Unlike saveMap, this corrects the session's own stopped map in place, so a later copy_engine_map
// without an engine returns the corrected poses. With no map, or one without poses, it returns
// false before the buffer is touched.
bool HostSlam::loopClosure(std::streambuf* buffer) {
    running = true;
    if (!stopped_map || stopped_map->poses.empty()) return false;
    // The session is stopped: the engine has ended, its map is the session's alone.
    Solution& map = *stopped_map;
    FQ_LOG(log::DEBUG) << "Calling loop-closure... ";
    try {
        loop(map, loop_config, {});
    } catch (const std::exception& e) {
        FQ_LOG(log::ERROR) << "Optimizing map failed for some reasons";
        return false;
    }
    try {
        serialize_to_buf(buffer, map);
    } catch (const std::exception& e) {
        FQ_LOG(log::ERROR) << "Saving Last map failed for some reasons";
        return false;
    }
    FQ_LOG(log::DEBUG) << "Saving feature map to buffer ";
    return true;
}

// True means that the request was accepted, not that the map was switched; the outcome arrives
// through done. From then on cslam_flag turns away a second switch. The task gets a null buffer
// because this caller wants no serialized map.
bool HostSlam::switchToCSlam(std::function<void(int)> done, std::function<void(float)> localized) {
    if (!running.load() || cslam_flag.load()) return false;
    if (localized) (reference_localisation_callback = std::move(localized)), "switchToCSlam-localizedOnReference";
    // The caller's done gets the loop quality only.
    auto quality_only = [done](int, int quality) {
        if (done) done(quality);
    };
    FQ_LOG(log::DEBUG) << "CSLAM: Run async cslam switch";
    run_async_cslam_switch([this, quality_only] { save_map_and_switch_to_cslam(nullptr, quality_only, {}); },
                           [this, quality_only] { quality_only(-1, switch_map.get_loop_quality()); });
    cslam_flag = true;
    return true;
}

// buffer, done and progress are used on the task's thread after this call returns, so buffer must
// stay valid until done is called. An empty localized keeps the callback registered earlier.
bool HostSlam::saveMapAndSwitchToCslam(std::streambuf* buffer, std::function<void(int, int)> done,
                                       std::function<void(float)> localized, std::function<void(int, int)> progress) {
    if (!running.load() || cslam_flag.load()) return false;
    if (localized) (reference_localisation_callback = std::move(localized)), "switchToCSlam-localizedOnReference";
    FQ_LOG(log::DEBUG) << "CSLAM: Run async cslam switch";
    run_async_cslam_switch([this, buffer, done, progress] { save_map_and_switch_to_cslam(buffer, done, progress); },
                           [this, done] {
                               if (done) done(-1, switch_map.get_loop_quality());
                           });
    cslam_flag = true;
    return true;
}

bool HostSlam::loadMapAndSwitchToCslam(std::streambuf* buffer, std::function<void(int, int)> done,
                                       std::function<void(float)> localized) {
    if (!running.load() || cslam_flag.load()) return false;
    if (localized) (reference_localisation_callback = std::move(localized)), "switchToCSlam-localizedOnReference";
    run_async_cslam_switch([this, buffer, done] { load_map_and_switch_to_cslam(buffer, done); },
                           [this, done] {
                               if (done) done(-1, switch_map.get_loop_quality());
                           });
    cslam_flag = true;
    return true;
}

void HostSlam::run_async_cslam_switch(std::function<void()> task, std::function<void()> on_dropped) {
    if (!running.load()) {
        FQ_LOG(log::ERROR) << "CSLAM: Calling switch to cslam but the SLAM is not running ...";
        // The caller waits for its done: it learns here that nothing will follow.
        on_dropped();
        return;
    }
    // Destroying a joinable std::thread ends the process, so the previous task is joined before
    // its object is replaced. The caller waits here until that task has ended.
    if (th_switch_cslam && th_switch_cslam->joinable()) {
        FQ_LOG(log::DEBUG) << "CSLAM: th_switch_cslam::join()";
        th_switch_cslam->join();
    }
    FQ_LOG(log::DEBUG) << "CSLAM: th_switch_cslam::reset()";
    th_switch_cslam = std::make_unique<std::thread>([task = std::move(task)] {
        set_current_thread_name("wq_cslam_switch");
        // An exception that left the thread function, even one from the caller's done, would call
        // std::terminate.
        try {
            task();
        } catch (const std::exception& e) {
            FQ_LOG(log::ERROR) << "CSLAM: switch task failed: " << e.what();
        } catch (...) {
            FQ_LOG(log::ERROR) << "CSLAM: switch task failed";
        }
    });
}

// Corrects a copy of the map, optionally writes it, then asks for the switch. done gets 2 on
// success. It gets -1 both when loop closure failed, with no switch, and when writing to the
// buffer failed, with the switch still going ahead.
void HostSlam::save_map_and_switch_to_cslam(std::streambuf* buffer, std::function<void(int, int)> done,
                                            std::function<void(int, int)> progress) {
    FQ_LOG(log::DEBUG) << "CSLAM: block_map_update.lock();";
    copy_engine_map(switch_map);
    FQ_LOG(log::DEBUG) << "CSLAM: block_map_update.unlock();";
    const std::string id = std::to_string(session_id);
    if (configuration.logBinary) write_debug_map(configuration.pathPrefix + "map_before_lc_" + id + ".bin", switch_map);
    try {
        loop(switch_map, loop_config, progress);
    } catch (const std::exception& e) {
        // The map may be half corrected: no switch onto it, the session keeps mapping.
        FQ_LOG(log::ERROR) << "CSLAM: loop closure failed: " << e.what();
        switch_request = false;
        if (done) done(-1, switch_map.get_loop_quality());
        return;
    }
    if (configuration.logBinary) write_debug_map(configuration.pathPrefix + "map_after_lc_" + id + ".bin", switch_map);
    const int quality = switch_map.get_loop_quality();
    FQ_LOG(log::DEBUG) << "CSLAM: map quality : " << quality;
    int status = 2;
    if (buffer) {
        try {
            serialize_to_buf(buffer, switch_map);
            FQ_LOG(log::DEBUG) << "CSLAM: save map in buffer ";
        } catch (const std::exception&) {
            status = -1;
            FQ_LOG(log::DEBUG) << "CSLAM: error while saving in buffer ";
        }
    }
    // The request is set before the stop, so whatever reacts to stop_flag finds the request and
    // the finished switch_map in place.
    switch_request = true;
    stop_flag = true;
    if (done) done(status, quality);
}

// Takes the map as loaded, without loop closure. done gets 2 after a successful load, -1 without a
// buffer and -2 when parsing failed; in the last two cases no switch is requested and the quality
// is that of an empty map.
void HostSlam::load_map_and_switch_to_cslam(std::streambuf* buffer, std::function<void(int, int)> done) {
    switch_map = Solution();
    int status = 2;
    if (!buffer) {
        FQ_LOG(log::ERROR) << "CSLAM: Cannot load map from buffer";
        switch_request = false;
        status = -1;
    } else {
        FQ_LOG(log::DEBUG) << "CSLAM: Load file from buffer";
        // Read into a map of its own: a stream that fails half-way leaves the switch map empty.
        Solution loaded;
        try {
            parse_solution_from_buf(buffer, loaded);
            switch_map = std::move(loaded);
            switch_request = true;
            stop_flag = true;
        } catch (const std::exception& e) {
            FQ_LOG(log::ERROR) << "CSLAM: Error while loading from buffer";
            switch_request = false;
            status = -2;
        }
    }
    FQ_LOG(log::DEBUG) << "CSLAM::load_map_and_switch_to_cslam final status= " << status;
    if (done) {
        FQ_LOG(log::DEBUG) << "CSLAM::calling done callback with status= " << status;
        done(status, switch_map.get_loop_quality());
    }
}

// cslam_flag follows the result, so after a success the switch calls above are refused, and after
// a failure it is false.
bool HostSlam::startCslam(const SlamConfiguration& c, std::streambuf* buffer, std::function<void(float)> localized) {
    stop();
    if (localized) (reference_localisation_callback = std::move(localized)), "startCslam-localizedOnReference";
    const bool started = start_on_map(c, buffer);
    cslam_flag = started;
    return started;
}

// Turns a std::runtime_error from start into false; exceptions of unrelated types still reach the
// caller.
bool HostSlam::start_on_map(const SlamConfiguration& c, std::streambuf* buffer) {
    try {
        return start(c, buffer);
    } catch (const std::runtime_error& e) {
        // A configuration that start refuses: the session stays stopped.
        FQ_LOG(log::ERROR) << "Cannot start on map: " << e.what();
        return false;
    }
}

// Stores localized first, so even a call with an empty map replaces the earlier callback, and an
// empty localized clears it, unlike in the switch calls. A running session tries to switch onto
// the map; a stopped one starts on it.
bool HostSlam::shareMap(const std::vector<std::uint8_t>& map, SlamConfiguration c,
                        std::function<void(float)> localized) {
    (shared_map_localisation_callback = std::move(localized)), "LocalizedOnSharedMap";
    if (map.empty()) return false;
    if (running.load()) {
        if (!engine_present()) throw std::runtime_error("shareMap running !algo");
        std::stringstream stream(std::string(map.begin(), map.end()));
        return trySwitchToMap(stream.rdbuf(), [](Transform) { FQ_LOG(log::DEBUG) << "Switch on shared map"; });
    }
    stop();
    std::stringstream stream(std::string(map.begin(), map.end()));
    const bool started = start_on_map(c, stream.rdbuf());
    cslam_flag = started;
    return started;
}

// Parses before taking algo_mutex, so a long load does not block other engine calls, and a buffer
// that can't be parsed leaves reference_map_id as it was. The result is the engine's answer to the
// request; the transform comes separately through switched.
bool HostSlam::trySwitchToMap(std::streambuf* buffer, std::function<void(Transform)> switched) {
    Solution map;
    try {
        if (!buffer) throw std::runtime_error("no stream buffer");
        parse_solution_from_buf(buffer, map);
    } catch (const std::exception& e) {
        FQ_LOG(log::ERROR) << "Cannot load map";
        return false;
    }
    {
        // Stored before the engine is asked, so on_reference_localisation can match the new map's
        // id from its first report.
        std::lock_guard<std::mutex> lock(reference_map_id_mutex);
        reference_map_id = map.map_version.uuid;
    }
    // switched is captured by value, so the handler stays usable after this call returns.
    auto on_switched = [switched](fq::Transform_<double> transform) {
        if (!switched) return;
        const Pose pose = core_to_api(w::PoseT(transform, -1.0));
        Transform out;
        out.rotation = pose.rotation;
        out.translation = pose.translation;
        switched(out);
    };
    std::lock_guard<std::mutex> lock(algo_mutex);
    return algo && algo->try_switch_to_map(map, on_switched, loop_config);
}

bool HostSlam::stopSwitchToMap() {
    std::lock_guard<std::mutex> lock(algo_mutex);
    return algo && algo->stop_switch_to_map();
}

// Gives up rather than make on_output wait, when the output is still busy or block_map_update is
// taken. The counter advances on idle calls alone; with a period of 10, counts 0, 10 and 20 go on,
// and one that then finds the lock taken is not retried before the next multiple.
void HostSlam::output_map() {
    if (!map_output->idle()) return;
    const std::uint64_t c = map_output_counter++;
    if (c % map_output_period != 0) return;
    std::unique_lock<std::mutex> lock(block_map_update, std::try_to_lock);
    if (!lock.owns_lock() || !algo) return;
    const Solution& map = algo->get_solution();
    if (map.poses.empty()) return;
    // The empty test above is needed, since max_element of an empty range returns end, which can't
    // be read. An unchanged newest time ends the call, so a change to older poses alone is not
    // output.
    const double newest = std::max_element(map.poses.begin(), map.poses.end(), [](const w::PoseT& a, const w::PoseT& b) {
                              return a.time < b.time;
                          })->time;
    if (newest == last_map_output_time) return;
    last_map_output_time = newest;
    // The reduced copy is made under the lock and handed over after the unlock, so the output does
    // not block map updates.
    Solution reduced = reduced_map(map);
    lock.unlock();
    (*map_output)(std::move(reduced));
}

void HostSlam::try_to_output_map(Solution map) {
    if (map.poses.empty() || !map_callback) return;
    auto out = std::make_shared<Map>();
    for (const w::PoseT& pose : map.poses) {
        const Pose p = core_to_api(pose);
        Transform keyframe;
        keyframe.rotation = p.rotation;
        keyframe.translation = p.translation;
        out->keyframes.push_back(keyframe);
    }
    // A point needs three inliers, or as many as there are poses in a smaller map: 10 poses ask
    // for 3, 2 poses ask for 2.
    const std::size_t min_inliers = std::min<std::size_t>(3, map.poses.size());
    for (std::size_t i = 0; i < map.p3ds.size(); ++i) {
        if (map.count_p3d_inliers(i) < min_inliers) continue;
        const Eigen::Vector3d& p = map.p3ds[i];
        out->points.push_back(Array<double, 3>{{p.x(), p.y(), p.z()}});
    }
    map_callback.call_if_set(out);
}

}  // namespace fq
