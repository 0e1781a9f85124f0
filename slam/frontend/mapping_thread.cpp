/*
 * Runs mapping jobs on a worker thread and hands the local map they produce back to the owner. A
 * job goes in through forward_to_mapping and comes out through try_update_local_map. Between the
 * two, pending marks it as not yet collected and finished tells that the worker is done with it.
 * The job writes local_base directly, so the owner reads that member only after seeing finished.
 */
#include "slam/frontend/mapping_thread.h"

#include "slam/config/config.h"
#include "slam/frame/result.h"
#include "slam/impl/log/logger.h"
#include "slam/map/solution.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace fq {

// finished is captured by reference and must outlive the returned task; the job and both strings
// are moved into it.
std::function<void()> guarded_task(std::function<void()> job, std::string name, std::string prefix,
                                   std::atomic<bool>& finished) {
    return [job = std::move(job), name = std::move(name), prefix = std::move(prefix), &finished]() {
        try {
            job();
        } catch (const std::runtime_error& e) {
            FQ_LOG(fq::log::ERROR) << prefix << " Exception in " << name << ":" << e.what();
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::ERROR) << prefix << " std::exception in " << name << ":" << e.what();
        } catch (...) {
            FQ_LOG(fq::log::ERROR) << prefix << " Exception in " << name << ": exception type is unknown";
        }
        // Stored after a failure too, so a job that throws can still be collected. The release
        // order pairs with the acquire in try_update_local_map and makes the job's writes to
        // local_base visible there.
        finished.store(true, std::memory_order_release);
    };
}

MappingThread::MappingThread(const Config& config, const CoordinatorFactory& factory)
    : local_base(std::array<std::uint64_t, 2>{0, 0}),
      worker("wq_slam_map", config.mapping_thread_hint),
      vezuzovizaze(factory ? factory(config) : make_default_coordinator(config)),
      parallel_mapping(config.parallel_mapping) {}

MappingThread::~MappingThread() {
    // The coordinator goes before the worker: no job may still use it.
    if (pending) worker.wait();
}

void MappingThread::forward_to_mapping(MappingJob job, const std::string& name) {
    pending = true;
    // Cleared before the hand-over: doing it afterwards could erase the completion of a very quick
    // job.
    finished = false;
    worker.assign_work(guarded_task([this, job = std::move(job)]() { job(vezuzovizaze, local_base); }, name, "",
                                    finished));
}

// Answers whether a job is still uncollected, which includes one that has finished. The stop is a
// request and does not wait.
bool MappingThread::stop_map_optimization(bool stop) {
    if (!pending) return false;
    if (!stop) return true;
    FQ_LOG(fq::log::DEV) << " Il faudrait ajouter une image clé mais le mapping est déjà en train de tourner ";
    vezuzovizaze->enable_optimization(false);
    return true;
}

void MappingThread::reset(bool reset_map) {
    FQ_LOG(fq::log::DEV) << "";
    if (pending) {
        FQ_LOG(fq::log::DEBUG) << "Waiting for mapping to stop " << 1;
        worker.wait();
    }
    // Clearing both flags discards the outcome of the job just waited for.
    pending = false;
    finished = false;
    if (reset_map) {
        FQ_LOG(fq::log::DEV) << "";
        vezuzovizaze->reset();
        FQ_LOG(fq::log::DEV) << "";
    }
    local_base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
}

void MappingThread::swap(std::unique_ptr<FrontEndCoordinator>& other) {
    // The incoming coordinator takes over the current builder, callback and camera before the
    // exchange. With either pointer null, only the pointers are swapped.
    if (vezuzovizaze && other) {
        auto [builder, callback, camera] = vezuzovizaze->get_solution().get_ref_cb();
        auto [other_builder, other_callback, other_camera] = other->get_solution().get_ref_cb();
        other_builder = builder;
        other_callback = callback;
        other_camera = camera;
    }
    std::swap(vezuzovizaze, other);
}

bool MappingThread::try_update_local_map(LocalBase& out) {
    // Without parallel mapping the call blocks until the job is done, so its local map is
    // available at once; otherwise this is a poll.
    if (!parallel_mapping && pending) worker.wait();
    if (!pending || !finished.load(std::memory_order_acquire)) return false;
    out = local_base;
    pending = false;
    finished = false;
    return true;
}

bool MappingThread::try_reset_map_from_current_pose(LocalBase& out, const ResultLoc& loc) {
    // A finished job that was not collected also refuses the reset. Past this test the coordinator
    // is idle and can be used from the calling thread.
    if (pending || !worker.work_done()) return false;
    out = vezuzovizaze->set_new_map_from_current_pose(loc);
    return true;
}

// Reads and clears the request in one step under the map's mutex, if it has one, so each request
// is reported once.
bool MappingThread::forcedOptimizationNeeded() {
    Solution& map = vezuzovizaze->get_solution();
    std::unique_lock<std::mutex> lock;
    if (map.map_mutex) lock = std::unique_lock<std::mutex>(*map.map_mutex);
    const bool needed = map.force_optimization;
    map.force_optimization = false;
    return needed;
}

}  // namespace fq
