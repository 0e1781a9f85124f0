/*
 * Simulates time: the clock moves when it is set, advanced or slept on, and a sleep normally
 * returns at once. For a held duration, sleep_for parks its thread until step releases it, the
 * hold ends or exemptParked lets it go. Counters in each hold, guarded by one mutex, tie sleeper
 * and test together.
 */
#include "tests/support/fake_clock.h"

#include <algorithm>
#include <thread>

namespace wq::test {

namespace {
// The clock that let this thread go for good; thread-local, so a new thread never inherits it,
// even when it reuses an old thread's id.
thread_local const FakeClock* t_exemptFrom = nullptr;
}  // namespace

int64_t FakeClock::now_us() {
    std::lock_guard lock(m_mutex);
    return m_now_us;
}

int64_t FakeClock::since_boot_ms() {
    std::lock_guard lock(m_mutex);
    // Whole milliseconds with the fraction cut off: now 5000900 and boot 2000000 give 3000.
    return (m_now_us - m_boot_us) / 1000;
}

void FakeClock::setNow(int64_t us) {
    std::lock_guard lock(m_mutex);
    m_now_us = us;
}

void FakeClock::advance(int64_t us) {
    std::lock_guard lock(m_mutex);
    m_now_us += us;
}

void FakeClock::setBootTime(int64_t us) {
    std::lock_guard lock(m_mutex);
    m_boot_us = us;
}

void FakeClock::sleep_for(std::chrono::microseconds duration) {
    std::unique_lock lock(m_mutex);
    m_sleeps.push_back(duration);
    // Time moves before the thread parks, so a parked sleeper has already been charged its full
    // duration.
    m_now_us += duration.count();
    auto it = m_holds.find(duration.count());
    if (it == m_holds.end() || !it->second.active || t_exemptFrom == this) {
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    Hold& hold = it->second;  // map nodes are stable; holds are never erased
    ++hold.parked;
    ++hold.arrivals;
    m_changed.notify_all();
    // Read under the lock while parking, so a later change can only come from an exemptParked call
    // made while this thread is parked.
    const long epoch = hold.exemptEpoch;
    m_changed.wait(lock, [&] { return hold.releases > 0 || !hold.active || hold.exemptEpoch != epoch; });
    if (hold.exemptEpoch != epoch) {
        t_exemptFrom = this;
    } else if (hold.releases > 0) {
        --hold.releases;
    }
    --hold.parked;
    m_changed.notify_all();
}

bool FakeClock::wait_for(std::condition_variable&, std::unique_lock<std::mutex>& lock, std::chrono::microseconds duration,
                         const std::function<bool()>& done) {
    if (done()) return true;
    // A parked thread must not keep the caller's mutex, or no other thread could take it to change
    // what done reads. The condition variable is ignored, so notifying it does not shorten the
    // sleep.
    lock.unlock();
    sleep_for(duration);
    lock.lock();
    return done();
}

void FakeClock::hold(std::chrono::microseconds duration) {
    std::lock_guard lock(m_mutex);
    m_holds[duration.count()].active = true;
}

void FakeClock::unhold(std::chrono::microseconds duration) {
    std::lock_guard lock(m_mutex);
    Hold& hold = m_holds[duration.count()];
    hold.active = false;
    // A leftover release would let a sleeper straight through the next hold.
    hold.releases = 0;
    m_changed.notify_all();
}

void FakeClock::exemptParked(std::chrono::microseconds duration) {
    std::lock_guard lock(m_mutex);
    Hold& hold = m_holds[duration.count()];
    // The hold stays active for threads that arrive later; those parked now skip every hold of
    // this clock from here on.
    ++hold.exemptEpoch;
    hold.releases = 0;
    m_changed.notify_all();
}

void FakeClock::unholdAll() {
    std::lock_guard lock(m_mutex);
    for (auto& [duration, hold] : m_holds) {
        hold.active = false;
        hold.releases = 0;
    }
    m_changed.notify_all();
}

bool FakeClock::waitParked(std::chrono::microseconds duration, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    Hold& hold = m_holds[duration.count()];
    // Releases already granted are subtracted, so a thread that was released but has not woken yet
    // does not count as parked.
    return m_changed.wait_for(lock, timeout, [&] { return hold.parked > hold.releases; });
}

bool FakeClock::step(std::chrono::microseconds duration, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    Hold& hold = m_holds[duration.count()];
    if (!m_changed.wait_for(lock, timeout, [&] { return hold.parked > hold.releases; })) {
        return false;
    }
    // Noted before the release, so the wait below needs a new arrival. From parked 1 and arrivals
    // 1, the thread leaves and parks again, arrivals becomes 2 and step returns true; if no thread
    // parks again, it returns false after the time-out.
    const long arrivals = hold.arrivals;
    ++hold.releases;
    m_changed.notify_all();
    return m_changed.wait_for(lock, timeout, [&] { return hold.arrivals > arrivals; });
}

std::vector<std::chrono::microseconds> FakeClock::sleeps() const {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

int FakeClock::sleepCount(std::chrono::microseconds duration) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_sleeps.begin(), m_sleeps.end(), duration));
}

// The clock is passed by address, so it must outlive this object.
ScopedClock::ScopedClock(FqSlam::platform::Clock& clock) { FqSlam::platform::setClock(&clock); }
ScopedClock::~ScopedClock() { FqSlam::platform::setClock(nullptr); }

}  // namespace wq::test
