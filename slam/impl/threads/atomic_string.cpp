/*
 * Keeps a bounded list of texts under one mutex, which every operation takes. An identifier is a
 * position, so it may refer to a different text once an eviction has shifted the entries behind
 * the pinned ones.
 */
#include "slam/impl/threads/atomic_string.h"

#include "slam/impl/log/logger.h"

#include <stdexcept>

AtomicString::AtomicString(int pinned_, int maximum_) : pinned(pinned_), maximum(maximum_) {
    // Eviction erases entry `pinned`, which must exist once the history exceeds maximum.
    if (pinned < 0 || maximum < 1 || pinned >= maximum)
        throw std::invalid_argument("AtomicString needs 0 <= pinned < maximum, got pinned " +
                                    std::to_string(pinned) + " and maximum " +
                                    std::to_string(maximum));
}

int AtomicString::operator()(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    // Logging under the lock keeps the log lines in the same order as the entries.
    FQ_LOG(fq::log::INFO) << text;
    entries.push_back(text);
    // With pinned 1 and maximum 3, adding D to A, B, C erases B, leaves A, C, D and returns 2.
    if (int(entries.size()) > maximum) entries.erase(entries.begin() + pinned);
    return int(entries.size()) - 1;
}

AtomicString& AtomicString::replace(int id, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (id >= 0 && id < int(entries.size())) entries[std::size_t(id)] = text;
    return *this;
}

void AtomicString::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    entries.clear();
}

std::vector<std::string> AtomicString::to_vector() const {
    std::lock_guard<std::mutex> lock(mutex);
    return {entries.begin(), entries.end()};
}
