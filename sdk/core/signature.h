// The two lines the SDK's stream and device operations share about themselves: the info line naming
// an operation as it is called, and the exception of an operation this device family lacks.
#pragma once

#include "sdk/core/logger.h"

#include <stdexcept>
#include <string>

namespace wq {

// Logs the operation's signature (`__PRETTY_FUNCTION__`) at info level.
inline void logSignature(const char* signature) { log::getLogger()->info("{}", signature); }

// Throws `std::runtime_error` "<signature>: Not implementd yet." (the spelling callers match).
[[noreturn]] inline void notImplemented(const char* signature) {
    throw std::runtime_error(std::string(signature) + ": Not implementd yet.");
}

}  // namespace wq
