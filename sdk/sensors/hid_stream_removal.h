// The removal of a callback of a stream fed by one HID callback, which the stream's last callback
// ends: in two steps, so that no removal waits for a running callback under the stream's lock.
#pragma once

#include <wq/callback_map.h>

#include "transport/hid/include/hid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace wq::detail {

// Removes callback `id` of `map`. When it was the last and `mayUnsubscribe`, the HID callback
// `hidId` on `subscribed` goes too (through `unsubscribe(hid, id)`), and its result is returned;
// false otherwise and for an unknown `id`. `mutex` guards `hidId` and `subscribed`.
//
// `current` numbers the stream's HID subscriptions: a subscription delivers its packets only while
// `current` still holds the value it was made with. The HID callback is unsubscribed after the
// lock is released, so a registration in between subscribes anew while the old one still runs;
// moving `current` on under the lock silences the old one at once, and no packet reaches the
// stream's callbacks twice.
template <typename Map, typename Unsubscribe>
bool removeStreamCallback(Map& map, int id, std::mutex& mutex, bool mayUnsubscribe, int& hidId,
                          std::weak_ptr<FqSlam::HID>& subscribed, std::atomic<std::uint64_t>& current,
                          Unsubscribe unsubscribe) {
    std::optional<GatedConnection> removed;
    std::shared_ptr<FqSlam::HID> hid;
    int endingId = -1;
    {
        std::lock_guard lock(mutex);
        removed = map.detachCallback(id);
        if (!removed) return false;
        if (mayUnsubscribe && !map.hasRegistered()) {
            hid = subscribed.lock();
            endingId = std::exchange(hidId, -1);
            subscribed.reset();
            if (endingId >= 0) current.fetch_add(1);
        }
    }
    // Without the lock: a running callback may register again, and both removals wait for the
    // calls they end.
    removed->release();
    return endingId >= 0 && hid && unsubscribe(*hid, endingId);
}

}  // namespace wq::detail
