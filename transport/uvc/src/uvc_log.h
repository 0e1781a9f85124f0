// The console logger of the UVC transport library, "wq-uvc-sdk-logger": shared logger access,
// the pattern switch, and one write function per level.
#pragma once

#include "common/log/library_log.h"

namespace wq::uvc::log {

inline constexpr const char* kLoggerName = "wq-uvc-sdk-logger";

WQ_DECLARE_LIBRARY_LOG

}  // namespace wq::uvc::log
