// One subscription of a stream object at the VSC channel: the identifier the channel gave, the
// channel it was made on (held weakly) and the flag its function reads before delivering, so that
// a subscription taken out delivers nothing more even while the channel may still call it.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace FqSlam {
class VSC;
}

namespace wq::detail {

struct VscSubscription {
    int id = -1;
    std::weak_ptr<FqSlam::VSC> vsc;
    std::shared_ptr<std::atomic<bool>> active;

    bool made() const { return id >= 0; }

    // A fresh subscription on `channel`; its function reads `active`.
    static VscSubscription on(const std::shared_ptr<FqSlam::VSC>& channel) {
        VscSubscription made;
        made.vsc = channel;
        made.active = std::make_shared<std::atomic<bool>>(true);
        return made;
    }

    // Marks this subscription inactive and hands it out; this one is left empty (id -1).
    VscSubscription take() {
        VscSubscription taken = std::exchange(*this, VscSubscription{});
        if (taken.active) taken.active->store(false);
        return taken;
    }
};

}  // namespace wq::detail
