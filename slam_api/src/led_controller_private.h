// fq::LedController's state: the core tracker and the facade's own rate limit, and the access the
// library's tests have to the tracker behind the facade.
#pragma once

#include "fq/led_controller.h"
#include "slam/controller/controller.h"
#include "slam/controller/controller_private.h"

namespace fq {

class LedController::Private : public ctrl::Controller {
public:
    using ctrl::Controller::Controller;
    ctrl::LogRateLimit refused;
};

struct LedControllerAccess {
    static ctrl::Controller& core(LedController& tracker) { return *tracker.impl; }
};

}  // namespace fq
