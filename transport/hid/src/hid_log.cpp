#include "transport/hid/src/hid_log.h"

#include "common/log/console_logger.h"

namespace wq::hid::log {

WQ_DEFINE_LIBRARY_LOG

}  // namespace wq::hid::log
