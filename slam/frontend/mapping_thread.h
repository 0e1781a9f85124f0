// fq::MappingThread: a front end's current mapping coordinator and its worker "wq_slam_map", which
// runs one mapping job at a time on the coordinator and the worker's local map; the SLAM thread
// takes that local map over once the job has finished.
#pragma once

#include "slam/coordinator/front_end_coordinator.h"
#include "slam/frame/local_base.h"
#include "slam/impl/threads/worker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class ResultLoc;
struct Config;

namespace fq {

// A job of the mapping worker: runs on the coordinator and writes the worker's local map.
using MappingJob = std::function<void(std::unique_ptr<FrontEndCoordinator>&, LocalBase&)>;

// The task a worker runs for a named job: what the job throws is logged at ERROR naming the job
// (`prefix` leads the texts: "" for the mapping worker, "2" for the second one), and `finished`
// is set as the task's last action, whatever happened.
std::function<void()> guarded_task(std::function<void()> job, std::string name, std::string prefix,
                                   std::atomic<bool>& finished);

// Threads: every operation is the SLAM thread's; only the jobs run on the worker. The coordinator
// and local_base belong to the worker while `pending` is set, except enable_optimization(false)
// and the map's forced-optimisation flag (under the map's own mutex).
class MappingThread {
public:
    // The coordinator is factory(config) (the default coordinator without a factory).
    MappingThread(const Config& config, const CoordinatorFactory& factory);
    ~MappingThread();
    MappingThread(const MappingThread&) = delete;
    MappingThread& operator=(const MappingThread&) = delete;

    // Sets `pending` and hands the job to the worker, waiting until the worker is idle.
    void forward_to_mapping(MappingJob job, const std::string& name);
    // False when no job is pending. Otherwise true, and with `stop` the running optimisation is
    // asked to end early.
    bool stop_map_optimization(bool stop);
    // Waits for a pending job and drops its result; with reset_map the coordinator starts over.
    void reset(bool reset_map);
    // Exchanges the coordinators; the surface-reconstruction hooks of the current map go to the
    // other one's map first (a copy of a map does not carry them).
    void swap(std::unique_ptr<FrontEndCoordinator>& other);
    // Without parallel mapping, waits for a pending job. Then, when a job has finished and is not
    // collected, copies its local map into `out`, clears `pending` and answers true.
    bool try_update_local_map(LocalBase& out);
    // On the calling thread when the worker is idle: out = a new map from the current pose.
    bool try_reset_map_from_current_pose(LocalBase& out, const ResultLoc& loc);
    // The map's forced-optimisation request, read and cleared under the map's mutex.
    bool forcedOptimizationNeeded();

    LocalBase local_base;
    std::atomic<bool> pending{false};
    std::atomic<bool> finished{false};  // the job handed over has run to its end
    AsyncRun worker;
    std::unique_ptr<FrontEndCoordinator> vezuzovizaze;
    bool parallel_mapping = true;
};

// The alternative front end's worker is the same class.
using MappingThread2 = MappingThread;

}  // namespace fq
