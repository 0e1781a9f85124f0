// Turns the SLAM library's console and file logging off, for the entries that reach its code (they
// link wqslam; this header needs nothing else).
#pragma once

#include "slam/impl/log/logger.h"

namespace wq::fuzz {

inline void silenceSlamLog() {
    auto& s = fq::log::priv::loggerStaticsSingleton();
    s.console_level.store(fq::log::NONE);
    s.file_level.store(fq::log::NONE);
}

}  // namespace wq::fuzz
