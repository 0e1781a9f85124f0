// AtomicString: a thread-safe bounded history of texts whose identifiers are their positions; the
// oldest `pinned` entries are never evicted.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

class AtomicString {
public:
    // Throws std::invalid_argument unless 0 <= pinned < maximum.
    AtomicString(int pinned, int maximum);

    // Appends the text (logged at INFO) and returns its position. When the history is full the
    // first unpinned entry is evicted, so later entries move one place forward and the new text
    // gets maximum - 1.
    int operator()(const std::string& text);
    int operator=(const std::string& text) { return (*this)(text); }

    // Changes entry id when 0 <= id < number of entries; otherwise nothing.
    AtomicString& replace(int id, const std::string& text);
    void reset();
    std::vector<std::string> to_vector() const;

private:
    mutable std::mutex mutex;
    std::deque<std::string> entries;  // oldest first
    const int pinned;
    const int maximum;
};
