/*
 * Merges sensor inputs from producer threads into one sequence ordered by time. An add function
 * stores its input under the mutex of its queue, and an ArrivalNote then raises a counter that
 * wakes the consumer. The consumer calls get_next_datatype, which locks the five queue mutexes,
 * refreshes the status table, compares the queue fronts and takes the earliest one into a current_
 * member. The status and rate-logger mutexes are taken while queue mutexes are held, so a thread
 * that owns either of them must not call back into a function that locks a queue.
 */
#include "slam/input/scheduler.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>

namespace fq {
// Scheduler's member functions do not read these two: there the same names mean the scheduler's
// own members, set by the constructor and update().
bool wait_for_fisheye = true;
bool wait_for_tof = false;
}  // namespace fq

using fq::log::RateLoggerSensor;

namespace {

// Each limit is paired with a much smaller kept size, so an overflow is cleared in one batch and
// not again on the very next add. The 1001st IMU sample leaves 10 and drops 991; the 11th depth or
// colour image leaves 2 and drops 9.
constexpr std::size_t kImuLimit = 1000;
constexpr std::size_t kImuKept = 10;
constexpr std::size_t kDepthLimit = 10;
constexpr std::size_t kDepthKept = 2;
constexpr std::size_t kLandmarksLimit = 100;

// Microseconds to seconds, the unit of the other keys: 1500000 gives 1.5.
double rgb_key(const FqSlamRGB& image) { return double(image.host_time_us) / 1000000.0; }

// A NaN key goes before every number, so the sort keeps a strict weak order and such an input
// is consumed at once instead of blocking its queue.
bool earlier(double a, double b) {
    // Two NaN keys give false both ways, so they count as equal.
    if (std::isnan(a)) return !std::isnan(b);
    if (std::isnan(b)) return false;
    return a < b;
}

// The last clock value from now on at which the blend of (last_us, period_us) still equals blend,
// the value it has at now; now itself when no later one is found. Every step of the blend is
// non-decreasing in the clock, so equal blends at both ends of a range mean the same blend
// throughout it: the estimate of the range's end is checked, never trusted.
std::int64_t same_blend_until(std::int64_t now_us, std::int64_t last_us, std::int64_t period_us,
                              std::int64_t blend_us) {
    if (blend_us <= 0) return now_us;
    // The blend steps up once 0.01 (t - last) reaches blend + 1 - 0.99 period.
    const double step = (double(blend_us) + 1.0 - 0.99 * double(period_us)) / 0.01 - double(now_us - last_us) - 2.0;
    // With last 0, period 10000, now 5000 and blend 9950, step is (9951 - 9900) / 0.01 - 5000 - 2
    // = 98, so the clock value 5098 is tried. The 2 taken off is a margin for rounding. The
    // negated test also catches a NaN step.
    if (!(step >= 1.0)) return now_us;
    // The cap of 10^12 microseconds, about 11.6 days, keeps the cast within range.
    const std::int64_t ahead = step < 1e12 ? std::int64_t(step) : std::int64_t(1000000000000);
    // Written as a subtraction so that the check itself cannot overflow.
    if (now_us > std::numeric_limits<std::int64_t>::max() - ahead) return now_us;
    const std::int64_t until = now_us + ahead;
    return blended_period_us(until, last_us, period_us) == blend_us ? until : now_us;
}

}  // namespace

void update_stream_info(fq::StreamStatus::StreamInfo& info, BadTimeStampGuard& guard) {
    update_stream_info(info, guard, timing_now_us());
}

// Leaves in_buffer alone, since the guard does not know the queue length.
void update_stream_info(fq::StreamStatus::StreamInfo& info, BadTimeStampGuard& guard, std::int64_t now_us) {
    info.total = guard.count;
    info.lost = std::int32_t(guard.lost);
    info.frequency = guard.fps_at(now_us);
    info.last_timestamp = guard.last_timestamp();
}

// The default waiter. It returns the value of done at the end, so an arrival right at the deadline
// still counts and a spurious wake-up does not. The caller must hold the lock, and holds it again
// on return.
bool Scheduler::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         std::chrono::microseconds duration, const std::function<bool()>& done) {
    return cv.wait_for(lock, duration, done);
}

// Declared before an add's queue lock, so that the arrival is counted once that lock is released.
class Scheduler::ArrivalNote {
public:
    explicit ArrivalNote(Scheduler& scheduler_) : scheduler(scheduler_) {}
    // Runs on every return path of an add, including those that dropped entries. Locals are
    // destroyed in reverse order, so the arrival mutex is never taken while the add still holds
    // its queue mutex.
    ~ArrivalNote() { scheduler.count_arrival(); }
    ArrivalNote(const ArrivalNote&) = delete;
    ArrivalNote& operator=(const ArrivalNote&) = delete;

private:
    Scheduler& scheduler;
};

// The count changes under the mutex the waiter checks it with, so an arrival cannot slip in
// between that check and the sleep. Notifying after the unlock spares the woken thread a second
// wait. One notification wakes one thread, which fits a single consumer.
void Scheduler::count_arrival() {
    {
        std::lock_guard<std::mutex> lock(arrival_mutex);
        ++arrivals;
    }
    arrived.notify_one();
}

// An empty waiter or clock selects the real one, so a caller can supply both to control time. The
// status mutex is shared with the producers and must outlive the scheduler. A null rate logger is
// allowed.
Scheduler::Scheduler(bool wait_for_fisheye_, bool wait_for_tof_,
                     std::shared_ptr<fq::log::RateLogger> rate_logger_, fq::StreamStatus& status_,
                     std::mutex& status_mutex_, BadTimeStampGuard& get_guard_,
                     BadTimeStampGuard& imu_guard_, BadTimeStampGuard& frame_guard_,
                     BadTimeStampGuard& landmarks_guard_, BadTimeStampGuard& tof_guard_,
                     BadTimeStampGuard& rgb_guard_, BadTimeStampGuard& ir_guard_,
                     BadTimeStampGuard& cloud_guard_, bool keep_all_, Waiter waiter_,
                     Clock clock_)
    : status(status_),
      status_mutex(status_mutex_),
      wait_for_fisheye(wait_for_fisheye_),
      wait_for_tof(wait_for_tof_),
      rate_logger(std::move(rate_logger_)),
      get_guard(get_guard_),
      imu_guard(imu_guard_),
      frame_guard(frame_guard_),
      landmarks_guard(landmarks_guard_),
      tof_guard(tof_guard_),
      rgb_guard(rgb_guard_),
      ir_guard(ir_guard_),
      cloud_guard(cloud_guard_),
      keep_all(keep_all_),
      waiter(waiter_ ? std::move(waiter_) : Waiter(&Scheduler::wait_for)),
      clock(clock_ ? std::move(clock_) : Clock(&timing_now_us)) {
    FQ_LOG(fq::log::DEV) << "[CREATE Scheduler]";
}

Scheduler::~Scheduler() { FQ_LOG(fq::log::DEV) << "[DESTROY Scheduler]"; }

// Has its own mutex because the IMU, depth and colour producers get here holding different queue
// mutexes, which do not exclude one another.
void Scheduler::record_drop(RateLoggerSensor sensor, double t) {
    if (!rate_logger) return;
    std::lock_guard<std::mutex> lock(rate_logger_mutex);
    rate_logger->init_logger(sensor);
    rate_logger->add_drop(sensor, t);
}

// The caller holds the queue's mutex. The key is read before the pop because the pop destroys the
// entry, and it has to cope with a null pointer where the queue holds pointers.
template <typename Queue, typename Key>
std::int32_t Scheduler::trim(Queue& queue, std::size_t kept, RateLoggerSensor sensor, Key key) {
    std::int32_t dropped = 0;
    while (queue.size() > kept) {
        record_drop(sensor, key(queue.front()));
        queue.pop_front();
        ++dropped;
    }
    return dropped;
}

// Without keep_all a new set replaces whatever is still waiting, so the consumer sees the newest
// set and at most one is queued afterwards. A null set is queued too and is rejected when it is
// taken.
std::int32_t Scheduler::add(std::shared_ptr<w::Frames> frames) {
    const ArrivalNote note(*this);
    std::lock_guard<std::mutex> lock(frames_mutex);
    std::int32_t dropped = 0;
    if (!keep_all && !frames_queue.empty()) {
        dropped = std::int32_t(frames_queue.size());
        const double oldest = frames_queue.front() ? frames_queue.front()->sec() : -1.0;
        FQ_LOG(fq::log::WARNING) << "Losing " << dropped << " frame(s) " << std::fixed << oldest
                                 << " (not processed in time)";
        frames_queue.clear();
    }
    frames_queue.push_back(std::move(frames));
    return dropped;
}

// Just the converted sample is queued; the shared pointer is ignored.
std::int32_t Scheduler::add(std::shared_ptr<fqslam::imu>, const ImuData& sample) {
    const ArrivalNote note(*this);
    std::lock_guard<std::mutex> lock(imu_mutex);
    imu_queue.push_back(sample);
    if (keep_all || imu_queue.size() <= kImuLimit) return 0;
    const std::int32_t dropped =
        trim(imu_queue, kImuKept, RateLoggerSensor::IMU, [](const ImuData& d) { return d.time; });
    FQ_LOG(fq::log::WARNING) << " Lost " << dropped << " IMU, not processed in time...";
    return dropped;
}

// No arrival is counted: get_next_datatype does not pick from this queue, so waking it would be
// pointless. Trimming goes down to the limit itself, so an add to a queue of 100 drops one entry.
std::int32_t Scheduler::add(double time, const Landmarks& landmarks) {
    std::int32_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(landmarks_mutex);
        landmarks_queue.emplace_back(time, landmarks);
        while (!keep_all && landmarks_queue.size() > kLandmarksLimit) {
            landmarks_queue.pop_front();
            ++dropped;
        }
    }
    FQ_LOG(fq::log::WARNING) << "Loader: loosing " << dropped << " landmarks ...";
    return dropped;
}

// Shared by the three depth queues, which one mutex guards. The queue comes in by reference and is
// first touched after the lock.
std::int32_t Scheduler::add_depth(std::deque<std::shared_ptr<w::Frame>>& queue,
                                  std::shared_ptr<w::Frame> frame, const char* message,
                                  RateLoggerSensor sensor) {
    const ArrivalNote note(*this);
    std::lock_guard<std::mutex> lock(depth_mutex);
    queue.push_back(std::move(frame));
    if (keep_all || queue.size() <= kDepthLimit) return 0;
    FQ_LOG(fq::log::WARNING) << message;
    return trim(queue, kDepthKept, sensor, [](const std::shared_ptr<w::Frame>& f) { return f ? f->time : -1.0; });
}

std::int32_t Scheduler::add_tof(std::shared_ptr<w::Frame> frame) {
    return add_depth(tof_queue, std::move(frame), "SECURITY Tof queue too big",
                     RateLoggerSensor::TOF_DEPTH);
}

std::int32_t Scheduler::add_ir(std::shared_ptr<w::Frame> frame) {
    return add_depth(ir_queue, std::move(frame), "SECURITY Ir queue too big", RateLoggerSensor::TOF_IR);
}

std::int32_t Scheduler::add_cloud(std::shared_ptr<w::Frame> frame) {
    return add_depth(cloud_queue, std::move(frame), "SECURITY Cloud queue too big",
                     RateLoggerSensor::TOF_CLOUD);
}

// Follows the depth limits but under its own mutex, so colour and depth producers do not block
// each other.
std::int32_t Scheduler::add_rgb(std::shared_ptr<FqSlamRGB> image) {
    const ArrivalNote note(*this);
    std::lock_guard<std::mutex> lock(rgb_mutex);
    rgb_queue.push_back(std::move(image));
    if (keep_all || rgb_queue.size() <= kDepthLimit) return 0;
    FQ_LOG(fq::log::WARNING) << "SECURITY RGB queue too big";
    return trim(rgb_queue, kDepthKept, RateLoggerSensor::RGB,
                [](const std::shared_ptr<FqSlamRGB>& image) { return image ? rgb_key(*image) : -1.0; });
}

// Odometry and lidar share a mutex and have no size limit, whatever keep_all says; entries leave
// when they are consumed or cleared.
void Scheduler::add_odometer(const OdoData& sample) {
    const ArrivalNote note(*this);
    std::lock_guard<std::mutex> lock(odo_lidar_mutex);
    odo_queue.push_back(sample);
}

void Scheduler::add_lidar(const LidarData& scan) {
    const ArrivalNote note(*this);
    std::lock_guard<std::mutex> lock(odo_lidar_mutex);
    lidar_queue.push_back(scan);
}

// This input and the edge input below are discarded without counting an arrival, so the consumer
// is not woken for them.
void Scheduler::add(std::shared_ptr<fqslam::stereo_depth>) {}

void Scheduler::add(std::shared_ptr<fqslam::edge>) {}

// The caller holds all five queue mutexes, because the queue sizes are read here. Values are
// compared with those last written, and the shared table is touched only when something differs.
void Scheduler::update_status() {
    // One clock read for the six rates: the clock costs more than the rest of the table.
    const std::int64_t now_us = clock();
    // The producers stamp and count the guards under the status mutex, on their own threads.
    std::lock_guard<std::mutex> lock(status_mutex);
    using E = fq::StreamStatus;
    const std::pair<E::Entry, BadTimeStampGuard*> entries[6] = {
        {E::FISHEYE, &frame_guard}, {E::IMU, &imu_guard}, {E::RGB, &rgb_guard},
        {E::TOF, &tof_guard},       {E::IR, &ir_guard},   {E::CLOUD, &cloud_guard}};
    const std::size_t queued[6] = {frames_queue.size(), imu_queue.size(), rgb_queue.size(),
                                   tof_queue.size(),    ir_queue.size(),  cloud_queue.size()};

    // The fields as update_stream_info would write them.
    bool changed = !status_valid;
    for (std::size_t k = 0; k < 6; ++k) {
        const BadTimeStampGuard& guard = *entries[k].second;
        StatusSource& f = status_written[k];
        const std::int32_t in_buffer = std::int32_t(queued[k]);
        const std::int32_t lost = std::int32_t(guard.lost);
        if (in_buffer != f.in_buffer || guard.count != f.total || lost != f.lost) {
            f.in_buffer = in_buffer;
            f.total = guard.count;
            f.lost = lost;
            changed = true;
        }
        // The rate depends on the clock, but the blend stays constant over a range found earlier.
        // With a range of 5000 to 5098, a call at 5050 skips the work; a clock that steps back
        // below 5000 recomputes it.
        if (guard.last_us != f.last_us || guard.period_us != f.period_us || now_us < f.blend_from_us ||
            now_us > f.blend_to_us) {
            const std::int64_t blend_us = blended_period_us(now_us, guard.last_us, guard.period_us);
            // A new last_us counts as a change even with an equal blend, because the published
            // timestamp is derived from it.
            changed = changed || guard.last_us != f.last_us || blend_us != f.blend_us;
            // The first pass computes the rate regardless, since the blend could equal the initial
            // cached value while no rate has been stored yet.
            if (blend_us != f.blend_us || !status_valid) f.frequency = rate_of_blended_period(blend_us);
            f.last_us = guard.last_us;
            f.period_us = guard.period_us;
            f.blend_us = blend_us;
            f.blend_from_us = now_us;
            f.blend_to_us = same_blend_until(now_us, guard.last_us, guard.period_us, blend_us);
        }
    }
    if (!changed) return;

    // One difference rewrites all six rows, which also fills the whole table on the first pass.
    for (std::size_t k = 0; k < 6; ++k) {
        fq::StreamStatus::StreamInfo& info = status[entries[k].first];
        const StatusSource& f = status_written[k];
        info.in_buffer = f.in_buffer;
        info.total = f.total;
        info.lost = f.lost;
        info.frequency = f.frequency;
        info.last_timestamp = last_timestamp_s(f.last_us);
    }
    status_valid = true;
}

// The caller holds all five queue mutexes. Only the fronts are compared, so inputs of one kind
// keep their arrival order. A null front gets key -1 and so goes ahead of normal times instead of
// holding up its queue.
DataType Scheduler::next_kind(double& key) const {
    // Candidates in the order that breaks ties between equal keys: a later one wins only when
    // strictly earlier, which is what a stable sort would put in front.
    DataType kind = DataType::NOP;
    key = 0.0;
    const auto consider = [&kind, &key](DataType k, double t) {
        // The NOP test admits the first candidate whatever its key. For an image and an IMU sample
        // both at 2.0, the image is considered first and stays.
        if (kind == DataType::NOP || earlier(t, key)) {
            kind = k;
            key = t;
        }
    };
    const auto frame_time = [](const std::shared_ptr<w::Frame>& f) { return f ? f->time : -1.0; };
    if (!frames_queue.empty()) consider(DataType::IMAGE, frames_queue.front() ? frames_queue.front()->sec() : -1.0);
    if (!imu_queue.empty()) consider(DataType::IMU, imu_queue.front().time);
    if (!tof_queue.empty()) consider(DataType::TOFIMAGE, frame_time(tof_queue.front()));
    if (!cloud_queue.empty()) consider(DataType::CLOUD, frame_time(cloud_queue.front()));
    if (!odo_queue.empty()) consider(DataType::ODO, odo_queue.front().time);
    if (!lidar_queue.empty()) consider(DataType::LIDAR, double(lidar_queue.front().floats[0]));
    if (!ir_queue.empty()) consider(DataType::IR, frame_time(ir_queue.front()));
    if (!rgb_queue.empty()) consider(DataType::RGB, rgb_queue.front() ? rgb_key(*rgb_queue.front()) : -1.0);
    // While an awaited queue is empty everything is held back, since its next entry may be earlier
    // than the candidates. The key has no meaning when the result is NOP.
    if ((wait_for_fisheye && frames_queue.empty()) || (wait_for_tof && tof_queue.empty())) return DataType::NOP;
    return kind;
}

// Answers NOP when no usable input arrives within kIdleWait, and also when an entry was taken but
// rejected. For other answers the input is in the matching current_ member until a later call
// replaces it. The bool argument is ignored.
DataType Scheduler::get_next_datatype(bool) {
    // The arrivals before the queues are looked at: an input added after the look moves the count
    // on, so the wait below cannot miss it.
    std::uint64_t seen;
    {
        std::lock_guard<std::mutex> lock(arrival_mutex);
        seen = arrivals;
    }
    // Here several queue mutexes are held at once; the adds, flush and resume hold one at a time.
    // Both lock sequences in this function use the same order, and new code that nests them must
    // follow it.
    std::unique_lock<std::mutex> frames_lock(frames_mutex);
    std::unique_lock<std::mutex> imu_lock(imu_mutex);
    std::unique_lock<std::mutex> depth_lock(depth_mutex);
    std::unique_lock<std::mutex> rgb_lock(rgb_mutex);
    std::unique_lock<std::mutex> odo_lidar_lock(odo_lidar_mutex);

    update_status();

    double key = 0.0;
    DataType kind = next_kind(key);
    if (kind == DataType::NOP) {
        // All queue mutexes are released before the wait, otherwise no producer could add the
        // input being waited for.
        odo_lidar_lock.unlock();
        rgb_lock.unlock();
        depth_lock.unlock();
        imu_lock.unlock();
        frames_lock.unlock();
        bool woken = false;
        {
            std::unique_lock<std::mutex> lock(arrival_mutex);
            woken = waiter(arrived, lock, kIdleWait, [this, seen] { return arrivals != seen; });
        }
        if (!woken) return DataType::NOP;
        frames_lock.lock();
        imu_lock.lock();
        depth_lock.lock();
        rgb_lock.lock();
        odo_lidar_lock.lock();
        // An arrival does not guarantee a result: an IMU sample wakes the loop, but it stays held
        // back if a frame is still awaited.
        kind = next_kind(key);
        if (kind == DataType::NOP) return DataType::NOP;
    }

    bool bad = false;
    // Only image and IMU times pass through this guard, so the other kinds neither affect it nor
    // are rejected by it.
    if (kind == DataType::IMAGE || kind == DataType::IMU) bad = !get_guard(key);

    switch (kind) {
        case DataType::IMAGE:
            w::pop_front(frames_queue, current_frames);
            // Also catches a NaN time and a missing set.
            if (bad || !current_frames || !(current_frames->sec() >= 0.0)) {
                // Clears the member so that a rejected set cannot be mistaken for the current one.
                current_frames.reset();
                bad = true;
            }
            break;
        case DataType::IMU: w::pop_front(imu_queue, current_imu); break;
        case DataType::ODO: w::pop_front(odo_queue, current_odo); break;
        case DataType::LIDAR: w::pop_front(lidar_queue, current_lidar); break;
        case DataType::TOFIMAGE: w::pop_front(tof_queue, current_tof); break;
        case DataType::IR: w::pop_front(ir_queue, current_ir); break;
        case DataType::CLOUD: w::pop_front(cloud_queue, current_cloud); break;
        case DataType::RGB: w::pop_front(rgb_queue, current_rgb); break;
        default: break;
    }
    // The rejected entry has already left its queue, so the next call goes on to the one behind
    // it.
    return bad ? DataType::NOP : kind;
}

// Copies up to 20 samples from the front, the oldest still waiting, in queue order and without
// removing them. With 5 queued it returns 5.
std::vector<ImuData> Scheduler::get_recent_imus() {
    std::lock_guard<std::mutex> lock(imu_mutex);
    const std::size_t n = std::min<std::size_t>(20, imu_queue.size());
    std::vector<ImuData> recent;
    recent.reserve(n);
    for (std::size_t i = 0; i < n; ++i) recent.push_back(imu_queue[i]);
    return recent;
}

std::size_t Scheduler::frames_queue_size() {
    std::lock_guard<std::mutex> lock(frames_mutex);
    return frames_queue.size();
}

// Counts no arrival, so a consumer already waiting is not woken by new flags.
void Scheduler::update(bool wait_for_fisheye_, bool wait_for_tof_) {
    wait_for_fisheye = wait_for_fisheye_;
    wait_for_tof = wait_for_tof_;
}

// This and the next three functions do not lock; the caller must hold the mutex of the queues
// being cleared.
void Scheduler::clear_frames() { frames_queue.clear(); }
void Scheduler::clear_imu() { imu_queue.clear(); }
void Scheduler::clear_rgb() { rgb_queue.clear(); }

void Scheduler::clear_depth() {
    tof_queue.clear();
    ir_queue.clear();
    cloud_queue.clear();
}

// Unlike the clear functions above it locks for itself, so calling it with odo_lidar_mutex held
// would deadlock.
void Scheduler::clear_odo_lidar() {
    std::lock_guard<std::mutex> lock(odo_lidar_mutex);
    odo_queue.clear();
    lidar_queue.clear();
}

// Waits for each mutex in turn and never holds two, so an input added to a queue already cleared
// survives the flush. The current_ members keep their values.
void Scheduler::flush() {
    {
        std::lock_guard<std::mutex> lock(frames_mutex);
        clear_frames();
    }
    {
        std::lock_guard<std::mutex> lock(imu_mutex);
        clear_imu();
    }
    {
        std::lock_guard<std::mutex> lock(depth_mutex);
        clear_depth();
    }
    {
        std::lock_guard<std::mutex> lock(rgb_mutex);
        clear_rgb();
    }
    clear_odo_lidar();
}

// Does not wait for the first four mutexes: a queue in use at that moment is skipped and keeps its
// entries. The odometry and lidar queues are cleared after a normal, blocking lock.
void Scheduler::resume() {
    const auto try_clear = [this](std::mutex& mutex, void (Scheduler::*clear)()) {
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        if (lock.owns_lock()) (this->*clear)();
    };
    try_clear(frames_mutex, &Scheduler::clear_frames);
    try_clear(imu_mutex, &Scheduler::clear_imu);
    try_clear(depth_mutex, &Scheduler::clear_depth);
    try_clear(rgb_mutex, &Scheduler::clear_rgb);
    clear_odo_lidar();
}

// Returns a copy of the table as update_status last left it, so the buffer counts date from the
// consumer's latest call.
fq::StreamStatus Scheduler::stream_status() {
    std::lock_guard<std::mutex> lock(status_mutex);
    return status;
}
