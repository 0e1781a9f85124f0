// The edge library's trace lines: a logger object of its own, unregistered, so they never go to
// the process-wide default logger that every library of the process shares.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace FqSlam::detail {

// Colour console sink on standard output, threshold info: the library's trace lines are not
// written unless a test lowers the threshold.
std::shared_ptr<spdlog::logger> edgeLogger();

}  // namespace FqSlam::detail
