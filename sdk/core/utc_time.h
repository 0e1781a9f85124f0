// Breaking a calendar time down into the SDK's UTC date record.
#pragma once

#include <wq/sdk.h>

#include <ctime>

namespace wq::detail {

// Year with four digits, month from 1; all zero when the time cannot be broken down.
DateTime utcDateTime(std::time_t time);

}  // namespace wq::detail
