// The gate every callback registry of the SDK and the transports puts in front of each callback it
// holds, so that removing a callback returns only once no call of it is running.
#pragma once

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace wq {

// One registered callback's gate. A call passes it (`Pass`) while the gate is open; `close` shuts
// it and waits until the calls already through have returned. Closing from inside a call of the
// same callback (the callback removing itself, directly or through a callback it calls) does not
// wait for the calls of its own thread: that call finishes, and no later one starts.
// A pass costs two atomic operations; the calls a thread is inside are kept in a thread-local
// list, which is one list per thread for the whole process (the function below is inline with
// default visibility, so every library shares its one instance).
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
        m_closed.store(true);
        const auto& mine = entered();
        const int own = static_cast<int>(std::count(mine.begin(), mine.end(), this));
        for (int inside = m_inside.load(); inside > own; inside = m_inside.load()) m_inside.wait(inside);
    }

    bool closed() const { return m_closed.load(); }

private:
    static std::vector<const CallbackGate*>& entered() {
        thread_local std::vector<const CallbackGate*> gates;
        return gates;
    }

    // The count goes up before the flag is read and close sets the flag before it reads the count
    // (both sequentially consistent): a call either sees the gate closed or is waited for.
    bool enter() {
        m_inside.fetch_add(1);
        if (m_closed.load()) {
            exit();
            return false;
        }
        entered().push_back(this);
        return true;
    }

    void leave() {
        entered().pop_back();
        exit();
    }

    void exit() {
        m_inside.fetch_sub(1);
        if (m_closed.load()) m_inside.notify_all();
    }

    std::atomic<int> m_inside{0};  // calls through the gate and not yet returned
    std::atomic<bool> m_closed{false};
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
