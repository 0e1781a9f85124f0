// Naming of the calling thread through the operating system, so that the transports' threads
// show up by name in debuggers and `top -H`.
#pragma once

namespace FqSlam::platform {

// Linux keeps at most 15 bytes of a thread name; a longer name is cut to its first 15 bytes.
void setCurrentThreadName(const char* name);

}  // namespace FqSlam::platform
