/*
 * Expands the macro that defines this library's console logger functions.
 */
#include "transport/uvc/src/uvc_log.h"

#include "common/log/console_logger.h"

namespace wq::uvc::log {

WQ_DEFINE_LIBRARY_LOG

}  // namespace wq::uvc::log
