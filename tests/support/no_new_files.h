// While a NoNewFiles lives the process cannot open any file (its descriptor limit is 0), so a
// test can make an existing, readable file fail to open, for root too.
#pragma once

#include <sys/resource.h>

#include <stdexcept>

namespace wq::test {

// Only for single-threaded stretches of a test: every open of every thread fails meanwhile
// (EMFILE); descriptors already open keep working. Check results after it is gone, since a
// failing assertion may need to open files.
class NoNewFiles {
public:
    NoNewFiles() {
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0) {
            throw std::runtime_error("getrlimit(RLIMIT_NOFILE) failed");
        }
        rlimit none = m_saved;
        none.rlim_cur = 0;
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) {
            throw std::runtime_error("setrlimit(RLIMIT_NOFILE) failed");
        }
    }
    ~NoNewFiles() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    NoNewFiles(const NoNewFiles&) = delete;
    NoNewFiles& operator=(const NoNewFiles&) = delete;

private:
    rlimit m_saved{};
};

}  // namespace wq::test
