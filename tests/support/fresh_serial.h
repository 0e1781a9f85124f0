// Serial numbers of their own for tests whose device must start unknown to the process-wide time
// server, which keeps what it learnt of a device (its clock alignment) for the life of the process:
// whichever tests ran before in the same program, a fresh serial starts unaligned (header only).
#pragma once

#include <atomic>
#include <string>

namespace wq::test {

inline std::string freshSerial(const std::string& base) {
    static std::atomic<int> runs{0};
    return base + "-" + std::to_string(++runs);
}

}  // namespace wq::test
