// Operating-system thread names for the SLAM library's threads (shown by top -H, gdb, perf) and
// the thread start-up hook of its workers.
#pragma once

#include <string>
#include <thread>

// Linux keeps at most 15 bytes of a thread name: longer names are cut to their first 15 bytes
// ("wq_slam_detection_0" becomes "wq_slam_detecti") and the call still succeeds. A name is cut
// at its first NUL byte.
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// Names the calling thread; true when the system accepted the name.
bool set_current_thread_name(const std::string& name);
// Names a running thread; false for a thread object that holds no thread.
bool set_thread_name(std::thread& thread, const std::string& name);

// The calling thread's name; "" when the system call fails.
std::string get_current_thread_name();
// The name of a running thread; "" for a thread object that holds no thread or on failure.
std::string get_thread_name(std::thread& thread);

// Start-up hook of a worker given a positive thread option: it pins nothing in this system and
// returns 0.
int set_current_thread_affinity(int option);
