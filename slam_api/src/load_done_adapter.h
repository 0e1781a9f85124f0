// The adapter behind the one-argument fq::Slam::loadMapAndSwitchToCslam: a session report
// (status, loop quality) becomes the loop quality for status 2 and the status otherwise.
#pragma once

#include <functional>

namespace fq {

std::function<void(int, int)> adapt_load_done(std::function<void(int)> done);

}  // namespace fq
