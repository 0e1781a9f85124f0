/*
 * Carries mapping jobs from the front end to a coordinator and holds the resulting local map until
 * check_for_update collects it. CallMapping does the work directly; AsynchronousMapping copies the
 * result into async_result, wakes its worker, and the worker then calls the CallMapping versions
 * of the same operations. The handshake rests on optimise_mutex, which the worker keeps for the
 * whole length of a job, and on job_pending, which covers the gap between queueing a job and the
 * worker picking it up. state keeps the code of the last job after it has finished, and
 * check_for_update relies on this to recognise a completed relocalisation.
 */
#include "slam/frontend/mapping_adapters.h"

#include "slam/coordinator/mixed_mapping.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/map/solution.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

LocalBase empty_base() { return LocalBase(std::array<std::uint64_t, 2>{0, 0}); }

}  // namespace

MappingFactory default_mapping_factory() {
    return [](const Config& config) { return std::unique_ptr<MappingInterface>(std::make_unique<Mapping>(config)); };
}

// ---- CallMapping ------------------------------------------------------------------------------

CallMapping::CallMapping(Config config, const MappingFactory& factory)
    : local_base(std::make_shared<Mutexed<LocalBase>>(empty_base())),
      mapping(factory ? factory(config) : default_mapping_factory()(config)) {
    // The jobs dereference mapping without testing it, so a missing coordinator is rejected at
    // construction.
    if (!mapping) throw std::invalid_argument("CallMapping: the coordinator factory made no coordinator");
}

CallMapping::~CallMapping() = default;

// Overwrites a local map that nobody has collected yet: only the newest one is kept.
void CallMapping::park(const LocalBase& base) { local_base->set(base); }

void CallMapping::reset() {
    mapping->reset();
    local_base = std::make_shared<Mutexed<LocalBase>>(empty_base());
}

bool CallMapping::call_mapping(ResultLoc& result) {
    // Both coordinator calls work on this one copy, so update_kfs sees what map wrote to it.
    ResultLoc copy = result;
    mapping->map(copy);
    park(mapping->update_kfs(copy));
    return true;
}

bool CallMapping::update_kfs(ResultLoc& result) {
    result.tic("LocalMap");
    park(mapping->update_kfs(result));
    result.toc("LocalMap");
    return true;
}

// Parks nothing, so this job alone never gives check_for_update a new local map.
bool CallMapping::update_objects(ResultLoc& result) {
    result.tic("LocalMap");
    mapping->update_objects(result);
    result.toc("LocalMap");
    return true;
}

bool CallMapping::update_more(ResultLoc& result) {
    result.tic("UpdateMore");
    park(mapping->update_more(result));
    result.toc("UpdateMore");
    return true;
}

bool CallMapping::call_reloc(ResultLoc& result) {
    // Filled by the coordinator and parked only on success; after a failure the previously parked
    // map stays available.
    LocalBase base = empty_base();
    if (mapping->call_reloc(result, base)) {
        FQ_LOG(fq::log::DEV) << " ===RELOC === call_reloc " << 123 << " Call Reloc ok, setting local base with "
                             << base.local_map.p3ds.size() << " P3D and " << base.keyframes.size() << " keyframes";
        park(base);
        mapping->reset_more();
    } else {
        FQ_LOG(fq::log::DEV) << " ===RELOC === call_reloc " << 129 << " Call Reloc failed";
    }
    return true;
}

bool CallMapping::check_for_update(LocalBase& out, ResultLoc&) {
    // The test, the move and the refill happen under one lock, so a park from another thread
    // cannot fall between them and be lost.
    std::lock_guard lock(local_base->mutex);
    LocalBase& held = local_base->value;
    // Points decide, not keyframes: a base with keyframes but neither map nor extra points stays
    // parked.
    const bool updated = !held.local_map.p3ds.empty() || !held.more_points.p3ds.empty();
    if (updated) {
        out = std::move(held);
        // A moved-from value has no dependable content, so the holder gets a fresh empty base and
        // the next check answers false until something is parked.
        held = empty_base();
    }
    FQ_LOG(fq::log::DEV) << " ===CheckForUpdate === " << 149 << "  setting local base with "
                         << out.local_map.p3ds.size() << " P3D and " << out.keyframes.size() << " keyframes";
    return updated;
}

void CallMapping::call_loop_closure() {
    mapping->call_loop();
    // A local map parked before the closure is discarded, so it cannot be collected afterwards.
    local_base->set(empty_base());
}

bool CallMapping::update_map() {
    mapping->update_map();
    return true;
}

void CallMapping::enable_optimization(bool enabled) { mapping->enable_optimization(enabled); }

// ---- AsynchronousMapping ----------------------------------------------------------------------

AsynchronousMapping::AsynchronousMapping(Config config, const MappingFactory& factory)
    : CallMapping(std::move(config), factory) {
    // Called from the constructor body because the worker uses the coordinator and the
    // synchronisation members, which must all exist by then.
    start();
}

// The worker must be joined before the members it uses are destroyed; destroying a std::thread
// that is still joinable would also terminate the process.
AsynchronousMapping::~AsynchronousMapping() { stop(); }

void AsynchronousMapping::start() {
    std::lock_guard guard(start_stop_mutex);
    started = false;
    state = kMap;
    if (th) return;  // a running worker keeps running
    {
        std::lock_guard lock(optimise_mutex);
        job_pending = false;
    }
    // Cleared before the thread exists; otherwise the wait below could take the end of an earlier
    // worker for that of the new one.
    worker_ended = false;
    th = std::make_shared<std::thread>([this] { run(); });
    while (!started && !worker_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The worker set `started` under the mutex: once we hold it, the worker waits for a job.
    std::lock_guard wait_for_worker(optimise_mutex);
}

void AsynchronousMapping::stop() {
    FQ_LOG(fq::log::DEBUG) << "Stopping Mapping thread";
    std::lock_guard guard(start_stop_mutex);
    if (th) {
        FQ_LOG(fq::log::DEV) << "optimise_mutex.lock(); try";
        std::unique_lock lock(optimise_mutex);
        FQ_LOG(fq::log::DEV) << "optimise_mutex.lock(); locked";
        // Written under the mutex, so the worker cannot test its wait condition, miss the change
        // and then sleep through the notification. Getting the mutex also means that no job is
        // running at this point.
        state = kStop;
        FQ_LOG(fq::log::DEV) << "optimise_condition.notify_one(); ->";
        optimise_condition.notify_one();
        FQ_LOG(fq::log::DEV) << "optimise_condition.notify_one(); <-";
        // Released before the join: the worker needs the mutex to return from its wait, and
        // joining with it held would deadlock.
        lock.unlock();
        FQ_LOG(fq::log::DEV) << "th->join();";
        th->join();
        FQ_LOG(fq::log::DEV) << "th.reset();";
        // An empty th makes a second stop do nothing and lets start create a new worker.
        th.reset();
        started = false;
    }
    FQ_LOG(fq::log::DEBUG) << "Mapping thread is stopped";
}

void AsynchronousMapping::wait_for_mapping() {
    for (;;) {
        {
            // Held only for the check and released before the sleep, so the worker can take the
            // mutex and make progress.
            std::lock_guard lock(optimise_mutex);
            if (!th || worker_ended) return;
            // Done once the worker waits again, with the mutex free: an offer made next is taken.
            if (!job_pending && worker_waiting) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void AsynchronousMapping::reset() {
    // The worker is joined first, so the coordinator and the local_base pointer are replaced while
    // no job can be using them.
    stop();
    mapping->reset();
    local_base = std::make_shared<Mutexed<LocalBase>>(empty_base());
    start();
}

// The code, the data and the flag are all set under the lock, so the worker sees a complete job.
// Unlocking before the notification spares the woken worker from blocking on the mutex at once. A
// null result leaves async_result as it was.
void AsynchronousMapping::queue(std::unique_lock<std::mutex>& lock, std::int32_t job, const ResultLoc* result) {
    state = job;
    if (result) async_result = *result;
    job_pending = true;
    lock.unlock();
    optimise_condition.notify_one();
}

// Never waits. On true the caller owns the mutex and the worker is idle; on false the lock is not
// owned. The second test catches a job that is queued while the mutex is still free, before the
// worker has woken.
bool AsynchronousMapping::hold(std::unique_lock<std::mutex>& lock) {
    lock = std::unique_lock(optimise_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (!job_pending) return true;
    lock.unlock();
    return false;
}

bool AsynchronousMapping::offer(std::int32_t job, const ResultLoc* result) {
    std::unique_lock<std::mutex> lock;
    if (!hold(lock)) return false;
    queue(lock, job, result);
    return true;
}

bool AsynchronousMapping::call_mapping(ResultLoc& result) {
    // Read before the attempt, so that a refusal can tell which job is in the way.
    const std::int32_t before = state;
    std::unique_lock<std::mutex> lock;
    if (!hold(lock)) {
        // Called without optimise_mutex, since the worker holds it until the optimisation ends.
        // The keyframe itself is not queued, so the caller has to offer it again.
        if (before == kUpdateMap) mapping->enable_optimization(false);
        return false;
    }
    // The solution can be read here because holding optimise_mutex keeps the worker out of any
    // job.
    if (!result.map_initialized && !mapping->get_solution().poses.empty()) {
        FQ_LOG(fq::log::DEBUG) << couleur.red()
                               << "!!!! result pas init et mapping pas vide, on n'ajoute pas d'image clé !!!!"
                               << couleur.reset();
        return false;
    }
    queue(lock, kMap, &result);
    return true;
}

bool AsynchronousMapping::update_kfs(ResultLoc& result) { return offer(kUpdateKfs, &result); }

bool AsynchronousMapping::update_objects(ResultLoc& result) { return offer(kUpdateObjects, &result); }

bool AsynchronousMapping::update_more(ResultLoc& result) { return offer(kUpdateMore, &result); }

bool AsynchronousMapping::update_map() {
    std::unique_lock<std::mutex> lock;
    if (!hold(lock)) return false;
    // Set before the worker can start, so that the optimisation runs to its end unless stopped.
    mapping->enable_optimization(true);
    queue(lock, kUpdateMap, nullptr);
    return true;
}

bool AsynchronousMapping::call_reloc(ResultLoc& result) {
    FQ_LOG(fq::log::DEV) << " ===RELOC=== " << 499 << " try to start reloc";
    std::unique_lock<std::mutex> lock;
    if (!hold(lock)) return false;
    // A nonzero mode marks a relocalisation result still waiting in async_result; queueing another
    // would overwrite it before check_for_update hands it over.
    if (async_result.reloc_mode != 0) {
        FQ_LOG(fq::log::DEV) << " ===RELOC=== " << 512 << " reloc mode " << async_result.reloc_mode;
        return true;
    }
    FQ_LOG(fq::log::DEV) << " AsynchronousMapping<SlamTypes>::call_reloc " << 520 << " set state to 3";
    queue(lock, kReloc, &result);
    return true;
}

bool AsynchronousMapping::check_for_update(LocalBase& out, ResultLoc& result) {
    std::unique_lock<std::mutex> lock;
    if (!hold(lock)) {
        FQ_LOG(fq::log::DEV) << " ===CheckForUpdate=== IS LOCKED";
        return false;
    }
    FQ_LOG(fq::log::DEV) << " ===CheckForUpdate=== " << 343 << " state " << state
                         << " Check for update async_result.reloc_mode=" << async_result.reloc_mode;
    // Nothing resets state when a job ends, so kReloc with the mutex free means that the
    // relocalisation has run.
    if (state == kReloc && async_result.reloc_mode != 0) {
        state = kMap;
        result = async_result;
        // Clears reloc_mode along with the rest, which lets call_reloc queue a new attempt.
        async_result = ResultLoc();
    }
    // The return value speaks only for the local map: result may have been replaced above even
    // when this answers false.
    const bool updated = CallMapping::check_for_update(out, result);
    FQ_LOG(fq::log::DEV) << " ===CheckForUpdate=== " << 367 << " state " << state << " Check for update with "
                         << out.local_map.p3ds.size() << " P3D and " << out.keyframes.size() << " keyframes";
    return updated;
}

void AsynchronousMapping::call_loop_closure() {}

void AsynchronousMapping::run_job(std::int32_t job) {
    const auto bold = [](const char* text) {
        FQ_LOG(fq::log::DEV) << couleur.bold() << text << couleur.reset();
    };
    switch (job) {
    case kMap:
        bold(" ASYNC  ----------------  Start Parallel mapping1 ");
        // The explicit CallMapping:: bypasses virtual dispatch. A plain call would reach the
        // override, which tries to lock optimise_mutex while this thread already holds it.
        CallMapping::call_mapping(async_result);
        bold(" ASYNC  ----------------  Finish Parallel mapping1 <<<<<<<<<<<<<<<<<<<<<<<< ");
        break;
    case kUpdateKfs:
        bold(" ASYNC  ----------------  Start Parallel update kfs ");
        CallMapping::update_kfs(async_result);
        bold(" ASYNC  ----------------  Finish Parallel update kfs <<<<<<<<<<<<<<<<<<<<<<<<<<<<< ");
        break;
    case kUpdateMap:
        bold(" ASYNC  ----------------  Start Parallel mapping2");
        mapping->update_map();
        bold(" ASYNC  ----------------  Finish Parallel mapping2 <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<");
        break;
    case kReloc:
        bold(" ASYNC  ----------------  Start relocalization");
        CallMapping::call_reloc(async_result);
        bold(" ASYNC  ----------------  Finish relocalization <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<");
        break;
    case kUpdateMore:
        bold(" ASYNC  ----------------  Update more");
        CallMapping::update_more(async_result);
        bold(" ASYNC  ----------------  Update more <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<");
        break;
    case kUpdateObjects:
        bold(" ASYNC  ----------------  Start Parallel update kfs ");
        CallMapping::update_objects(async_result);
        bold(" ASYNC  ----------------  Finish Parallel update kfs <<<<<<<<<<<<<<<<<<<<<<<<<<<<< ");
        break;
    // kStop arrives here when stop wakes the worker; nothing runs, and the loop then ends on the
    // negative state.
    default:
        break;
    }
}

void AsynchronousMapping::run() {
    set_current_thread_name("wq_slam_mapping");
    FQ_LOG(fq::log::DEBUG) << "Start Mapping thread ";
    try {
        for (;;) {
            FQ_LOG(fq::log::DEV) << "std::unique_lock<std::mutex> lock(optimise_mutex); try";
            // Taken afresh on each pass and released at its end or inside the wait, which is when
            // the owner's thread can submit or collect.
            std::unique_lock lock(optimise_mutex);
            FQ_LOG(fq::log::DEV) << "std::unique_lock<std::mutex> lock(optimise_mutex); locked";
            started = true;
            // Catches a stop that got the mutex between two passes, before the worker waits again.
            if (state < 0) {
                FQ_LOG(fq::log::DEV) << "if(state<0); early break";
                break;
            }
            FQ_LOG(fq::log::DEV) << "optimise_condition.wait(lock);";
            worker_waiting = true;
            // The condition is tested under the lock before sleeping, so a job queued between
            // passes is not missed, and a spurious wake-up just waits again.
            optimise_condition.wait(lock, [this] { return job_pending || state < 0; });
            worker_waiting = false;
            // Cleared before the job runs; from here until the end of the pass, the held mutex is
            // what makes offers fail.
            job_pending = false;
            // A failing job is logged and the worker waits for the next one: later offers still run.
            try {
                run_job(state);
            } catch (const std::exception& e) {
                FQ_LOG(fq::log::ERROR) << " Parallel : void ProcessMap::operator()() -> uncaught exception " << e.what();
            } catch (...) {
                FQ_LOG(fq::log::ERROR) << " Parallel : void ProcessMap::operator()() -> uncaught exception";
            }
            if (state < 0) {
                FQ_LOG(fq::log::DEV) << "if(state<0); break";
                break;
            }
            FQ_LOG(fq::log::DEV) << "release optimise_mutex";
        }
    } catch (...) {
        FQ_LOG(fq::log::DEBUG) << " Parallel : void ProcessMap::operator()() -> uncaught exception";
    }
    // Reached on a normal end and after an exception alike; start and wait_for_mapping poll this
    // flag and would otherwise wait for a worker that is gone.
    worker_ended = true;
}
