// The console logger of the HID transport library, "wq-hid-sdk-logger": shared logger access,
// the pattern switch, and one write function per level.
#pragma once

#include "common/log/library_log.h"

namespace wq::hid::log {

inline constexpr const char* kLoggerName = "wq-hid-sdk-logger";

WQ_DECLARE_LIBRARY_LOG

}  // namespace wq::hid::log
