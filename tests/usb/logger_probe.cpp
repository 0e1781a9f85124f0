// Writes a fixed set of lines through the USB library's logger; run by the logger test with its
// standard output on a pipe.
#include "transport/usb/src/usb_log.h"

int main() {
    namespace log = wq::usb::log;
    log::info("device {} ready", 7);
    log::warn("low {}", "battery");
    log::error("fixed text {}");  // a fixed text: the braces are written as they are
    log::critical("halt {:.1f}", 2.5);
    log::debug("hidden {}", 1);
    log::setLogLevel(spdlog::level::debug);
    log::info("verbose {}", 2);
    log::debug("still hidden");
    return 0;
}
