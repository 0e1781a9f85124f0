// The console logger of the VSC transport library, "wq-vsc-sdk-logger": shared logger access,
// the pattern switch, and one write function per level.
#pragma once

#include "common/log/library_log.h"

namespace wq::vsc::log {

inline constexpr const char* kLoggerName = "wq-vsc-sdk-logger";

WQ_DECLARE_LIBRARY_LOG

}  // namespace wq::vsc::log
