/*
 * Sets and reads thread names through the pthread calls, for the calling thread or a given
 * std::thread. Both variants share the two helpers, which turn a failed call into false or an
 * empty string.
 */
#include "slam/impl/threads/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace {

bool set_name(pthread_t handle, const std::string& name) {
    // pthread_setname_np rejects names of 16 bytes and more with ERANGE, so cut them first.
    const std::string cut = name.substr(0, std::min(std::strlen(name.c_str()), kMaxThreadNameBytes));
    return pthread_setname_np(handle, cut.c_str()) == 0;
}

std::string get_name(pthread_t handle) {
    // One byte beyond the name limit makes 16, the smallest buffer that pthread_getname_np
    // accepts.
    char buffer[kMaxThreadNameBytes + 1] = {};
    if (pthread_getname_np(handle, buffer, sizeof buffer) != 0) return {};
    buffer[kMaxThreadNameBytes] = '\0';
    return buffer;
}

}  // namespace

bool set_current_thread_name(const std::string& name) { return set_name(pthread_self(), name); }

bool set_thread_name(std::thread& thread, const std::string& name) {
    // joinable() is tested first, so the handle of an object without a thread never reaches
    // pthread.
    return thread.joinable() && set_name(thread.native_handle(), name);
}

std::string get_current_thread_name() { return get_name(pthread_self()); }

std::string get_thread_name(std::thread& thread) {
    return thread.joinable() ? get_name(thread.native_handle()) : std::string();
}

int set_current_thread_affinity(int /*option*/) { return 0; }
