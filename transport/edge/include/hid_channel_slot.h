// `FqSlam::HidChannelSlot`: the edge library's hold on a device's shared HID channel, replaced and
// emptied by the owner while commands on other threads take a copy of it.
#pragma once

#include "transport/hid/include/hid.h"

#include <memory>
#include <mutex>
#include <utility>

namespace FqSlam {

// A command copies the pointer at its start and works on that copy, so a detach or attach on
// another thread never races it: the channel it took stays alive until it is done.
class HidChannelSlot {
public:
    HidChannelSlot() = default;
    explicit HidChannelSlot(std::shared_ptr<HID> channel) : m_channel(std::move(channel)) {}

    std::shared_ptr<HID> get() const {
        std::lock_guard lock(m_mutex);
        return m_channel;
    }
    void set(std::shared_ptr<HID> channel) {
        std::lock_guard lock(m_mutex);
        m_channel.swap(channel);
        // The previous channel goes out of scope here, after the lock is released.
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<HID> m_channel;
};

}  // namespace FqSlam
