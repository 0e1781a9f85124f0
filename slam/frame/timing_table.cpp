/*
 * Keeps one stopwatch per step name behind a single mutex. The public operations lock it and then
 * reach the map directly or through step(), which does not lock, so no public operation may call
 * another.
 */
#include "slam/frame/timing_table.h"

TicToc& TimingTable::step(const std::string& name) { return steps.try_emplace(name, name).first->second; }

void TimingTable::tic(const std::string& name) {
    std::lock_guard lock(mutex);
    step(name).tic();
}

void TimingTable::tic(const std::string& name, double t) {
    std::lock_guard lock(mutex);
    step(name).tic(t);
}

void TimingTable::toc(const std::string& name) {
    std::lock_guard lock(mutex);
    step(name).toc();
}

double TimingTable::dt(const std::string& name) {
    std::lock_guard lock(mutex);
    return step(name).last;
}

void TimingTable::add(const std::string& name, double dt) {
    std::lock_guard lock(mutex);
    TicToc& watch = step(name);
    watch.total += dt;
    watch.count += 1;
}

void TimingTable::set(const std::string& name, const TicToc& watch) {
    std::lock_guard lock(mutex);
    TicToc& target = step(name);
    target = watch;
    // The assignment brings the other stopwatch's own name with it, so the map key is written
    // back.
    target.name = name;
}

std::map<std::string, TicToc> TimingTable::snapshot() const {
    std::lock_guard lock(mutex);
    return steps;
}

void TimingTable::clear() {
    std::lock_guard lock(mutex);
    steps.clear();
}
