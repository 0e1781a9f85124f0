// The console logger of the USB discovery library, "wq-usb-sdk-logger": shared logger access,
// the pattern switch, and one write function per level.
#pragma once

#include "common/log/library_log.h"

namespace wq::usb::log {

inline constexpr const char* kLoggerName = "wq-usb-sdk-logger";

WQ_DECLARE_LIBRARY_LOG

}  // namespace wq::usb::log
