// The gate every callback registry of the SDK and the transports puts in front of each callback it
// holds, so that removing a callback returns only once no call of it is running.
#pragma once

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace wq {

// One registered callback's gate. A call passes it (`Pass`) while the gate is open; `close` shuts
// it and waits until the calls already through have returned. Closing from inside a call of the
// same callback (the callback removing itself, directly or through a callback it calls) returns at
// once instead of waiting for itself: that call finishes, and no later one starts.
class CallbackGate {
public:
    CallbackGate() = default;
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

    // Holds the gate for one call; converts to false when the gate was already closed.
    class Pass {
    public:
        explicit Pass(CallbackGate& gate) : m_gate(gate.enter() ? &gate : nullptr) {}
        ~Pass() {
            if (m_gate != nullptr) m_gate->leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        CallbackGate* m_gate;
    };

    // After this returns no call runs on another thread, and none starts again.
    void close() {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(m_mutex);
        m_closed = true;
        m_left.wait(lock, [&] {
            return std::all_of(m_callers.begin(), m_callers.end(), [&](std::thread::id id) { return id == self; });
        });
    }

    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    bool enter() {
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        m_callers.push_back(std::this_thread::get_id());
        return true;
    }

    void leave() {
        std::lock_guard lock(m_mutex);
        // The newest entry of this thread: calls of one callback nest on a thread.
        const auto it = std::find(m_callers.rbegin(), m_callers.rend(), std::this_thread::get_id());
        if (it != m_callers.rend()) m_callers.erase(std::next(it).base());
        if (m_closed) m_left.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_left;
    std::vector<std::thread::id> m_callers;  // one entry per call inside, by calling thread
    bool m_closed = false;
};

// `callback` behind `gate`: a call after the gate closed does nothing.
template <typename... Args>
std::function<void(Args...)> gatedCallback(std::shared_ptr<CallbackGate> gate, std::function<void(Args...)> callback) {
    return [gate = std::move(gate), callback = std::move(callback)](Args... args) {
        const CallbackGate::Pass pass(*gate);
        if (pass) callback(std::forward<Args>(args)...);
    };
}

// A callback connected to a boost signal behind its own gate, as the signal-based registries keep
// it by identifier.
struct GatedConnection {
    boost::signals2::connection connection;
    std::shared_ptr<CallbackGate> gate;

    // Disconnects, then waits as CallbackGate::close does. Call it with no lock held that the
    // callback might take.
    void release() {
        connection.disconnect();
        if (gate) gate->close();
    }
};

template <typename Signal, typename... Args>
GatedConnection connectGated(Signal& signal, std::function<void(Args...)> callback) {
    auto gate = std::make_shared<CallbackGate>();
    auto connection = signal.connect(gatedCallback(gate, std::move(callback)));
    return {std::move(connection), std::move(gate)};
}

}  // namespace wq
