/*
 * Expands the logger definition macro inside the namespace used by its header.
 */
#include "transport/vsc/src/vsc_log.h"

#include "common/log/console_logger.h"

namespace wq::vsc::log {

WQ_DEFINE_LIBRARY_LOG

}  // namespace wq::vsc::log
