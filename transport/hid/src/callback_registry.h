// One callback list of the HID reader: ids from 1 that are never reused, delivery without a lock
// held, and callbacks that may unregister themselves (or others) while being called.
#pragma once

#include "transport/common/include/callback_gate.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace FqSlam::detail {

template <typename Arg>
class CallbackRegistry {
public:
    using Callback = std::function<void(Arg)>;

    // The new id (the first is 1).
    int add(const Callback& callback) {
        std::lock_guard lock(m_mutex);
        auto slot = std::make_shared<Slot>();
        slot->id = ++m_lastId;
        slot->callback = callback;
        auto next = std::make_shared<List>(*m_slots);
        next->push_back(slot);
        m_slots = std::move(next);
        m_count.fetch_add(1, std::memory_order_release);
        return slot->id;
    }

    // Returns once no call of the callback runs on another thread (at once from inside it).
    bool remove(int id) {
        std::shared_ptr<Slot> removed;
        {
            std::lock_guard lock(m_mutex);
            auto next = std::make_shared<List>();
            next->reserve(m_slots->size());
            for (const auto& slot : *m_slots) {
                if (slot->id == id) {
                    removed = slot;
                } else {
                    next->push_back(slot);
                }
            }
            if (removed) {
                m_slots = std::move(next);
                m_count.fetch_sub(1, std::memory_order_release);
            }
        }
        if (!removed) return false;
        // A delivery running on the reader thread skips it from now on.
        removed->gate.close();
        return true;
    }

    bool empty() const { return size() == 0; }
    int size() const { return m_count.load(std::memory_order_acquire); }

    // Calls every connected callback in registration order; the list is a snapshot, so callbacks
    // may register and unregister meanwhile.
    void deliver(Arg arg) const {
        std::shared_ptr<const List> slots;
        {
            std::lock_guard lock(m_mutex);
            slots = m_slots;
        }
        for (const auto& slot : *slots) {
            const wq::CallbackGate::Pass pass(slot->gate);
            if (pass) slot->callback(arg);
        }
    }

private:
    struct Slot {
        int id = 0;
        Callback callback;
        wq::CallbackGate gate;
    };
    using List = std::vector<std::shared_ptr<Slot>>;

    mutable std::mutex m_mutex;
    std::shared_ptr<const List> m_slots = std::make_shared<List>();  // replaced, never changed
    int m_lastId = 0;
    std::atomic<int> m_count{0};
};

}  // namespace FqSlam::detail
