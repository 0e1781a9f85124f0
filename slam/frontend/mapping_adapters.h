// The legacy front end's mapping adapters: CallMapping runs each mapping job at once on the
// calling thread, AsynchronousMapping runs them one at a time on "wq_slam_mapping" and refuses
// a job while the previous one runs. Both park the coordinator's newest local map until collected.
#pragma once

#include "slam/config/config.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/impl/threads/mutexed.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Makes an adapter's coordinator from the adapter's copy of the Config.
using MappingFactory = std::function<std::unique_ptr<MappingInterface>(const Config&)>;

// The coordinator of a Mapping from the Config.
MappingFactory default_mapping_factory();

// Synchronous adapter. Threads: every operation runs on the caller's thread; the holder's mutex
// guards the parked local map.
class CallMapping {
public:
    // The coordinator is factory(config) (a Mapping without a factory); std::invalid_argument
    // when the factory makes none.
    explicit CallMapping(Config config, const MappingFactory& factory = {});
    virtual ~CallMapping();
    CallMapping(const CallMapping&) = delete;
    CallMapping& operator=(const CallMapping&) = delete;

    // The coordinator starts over; the holder is replaced by a new empty one (whoever shares the
    // old holder keeps it).
    virtual void reset();
    // The jobs answer whether they were accepted: always here.
    // Maps a copy of the result and parks the local map that follows.
    virtual bool call_mapping(ResultLoc& result);
    virtual bool update_kfs(ResultLoc& result);
    virtual bool update_objects(ResultLoc& result);
    virtual bool update_more(ResultLoc& result);
    // True whether or not the coordinator relocalised; on success the relocalised local map is
    // parked and the extra points start over.
    virtual bool call_reloc(ResultLoc& result);
    // A parked local map with points (map or extra) is moved into out and the holder emptied:
    // true. Otherwise out is untouched: false.
    virtual bool check_for_update(LocalBase& out, ResultLoc& result);
    // The coordinator's loop closure, then the parked local map is emptied.
    virtual void call_loop_closure();
    virtual bool update_map();

    void enable_optimization(bool enabled);
    MappingInterface* coordinator() { return mapping.get(); }
    const MappingInterface* coordinator() const { return mapping.get(); }

protected:
    void park(const LocalBase& base);

    std::shared_ptr<Mutexed<LocalBase>> local_base;
    std::unique_ptr<MappingInterface> mapping;
};

// Parallel adapter. Threads: the owner's thread calls every operation; the worker runs the jobs on
// async_result, the copy taken at submission. Lock order: start_stop_mutex, then optimise_mutex,
// then the holder's mutex. The worker holds optimise_mutex while it runs a job; the owner's thread
// only try-locks it, except in start, stop and wait_for_mapping.
class AsynchronousMapping : public CallMapping {
public:
    // Job codes held in `state`.
    enum : std::int32_t { kStop = -1, kMap = 0, kUpdateKfs = 1, kUpdateMap = 2, kReloc = 3, kUpdateMore = 4,
                          kUpdateObjects = 5 };

    explicit AsynchronousMapping(Config config, const MappingFactory& factory = {});
    ~AsynchronousMapping() override;

    // stop, the coordinator and the holder start over, start.
    void reset() override;
    // Every job is refused (false, nothing queued) while the worker runs one (or has one queued
    // that it has not started); an offered keyframe
    // asks a running optimisation to end early. A keyframe from a result that did not see an
    // initialised map is refused while the map holds keyframes.
    bool call_mapping(ResultLoc& result) override;
    bool update_kfs(ResultLoc& result) override;
    bool update_objects(ResultLoc& result) override;
    bool update_more(ResultLoc& result) override;
    // A finished relocalisation not yet collected: true, nothing queued.
    bool call_reloc(ResultLoc& result) override;
    // False while the worker runs or has a job. A finished relocalisation is handed back first: result
    // becomes it and state returns to kMap.
    bool check_for_update(LocalBase& out, ResultLoc& result) override;
    // Does nothing.
    void call_loop_closure() override;
    bool update_map() override;

    // Both idempotent: start runs the worker (waiting until it waits for a job), stop ends it
    // once its job has run.
    void start();
    void stop();
    // Returns once the worker has run the job it was handed and waits for the next, so that an
    // offer made then is taken (at once without a running worker).
    void wait_for_mapping();

    std::int32_t get_state() const { return state; }
    // Read it only while no job runs.
    const ResultLoc& get_async_result() const { return async_result; }

private:
    // Under a held optimise_mutex: the job and, unless null, the copy of the result it works on;
    // the lock is released, then the worker woken.
    void queue(std::unique_lock<std::mutex>& lock, std::int32_t job, const ResultLoc* result);
    // optimise_mutex when it is free and no job waits for the worker: a job queued but not yet
    // started counts as running, so that every accepted job runs.
    bool hold(std::unique_lock<std::mutex>& lock);
    // A simple job: refused while busy, otherwise queued.
    bool offer(std::int32_t job, const ResultLoc* result);
    void run();
    void run_job(std::int32_t job);

    ResultLoc async_result;
    std::atomic<std::int32_t> state{kMap};
    std::atomic<bool> started{false};
    std::atomic<bool> worker_ended{false};  // the worker left its loop (stopped, or a lock failed)
    std::shared_ptr<std::thread> th;
    std::mutex optimise_mutex;
    std::mutex start_stop_mutex;
    std::condition_variable optimise_condition;
    bool job_pending = false;  // under optimise_mutex: a job was submitted and has not run yet
    bool worker_waiting = false;  // under optimise_mutex: the worker waits for a job (the mutex free)
};
