/*
 * Names the calling thread, cutting first because pthread_setname_np refuses an over-long name
 * outright.
 */
#include "transport/platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace FqSlam::platform {

void setCurrentThreadName(const char* name) {
    const std::string cut = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace FqSlam::platform
