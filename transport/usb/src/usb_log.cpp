/*
 * Expands the shared log-definition macro inside the USB library's own namespace.
 */
#include "transport/usb/src/usb_log.h"

#include "common/log/console_logger.h"

namespace wq::usb::log {

WQ_DEFINE_LIBRARY_LOG

}  // namespace wq::usb::log
