// Callback registries behind every register/unregister pair of the SDK: integer identifiers
// 0, 1, 2 … and synchronous delivery to every callback in registration order.
#pragma once

#include <boost/signals2/signal.hpp>

#include "transport/common/include/callback_gate.h"

#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace wq {
namespace detail {
// Trace line "delete CallbackMap <payload type>" of a registry's destructor.
void logCallbackMapDeleted(const std::type_info& payload);
// Error line of a registry that has handed out every identifier up to INT_MAX.
void logCallbackIdsExhausted(const std::type_info& payload);
}  // namespace detail

// The lock of each registry (m_mutex) guards the identifiers only. Sends never take it and
// callbacks run without any registry lock held, so a callback may register or remove callbacks
// of the same registry: one added during a send is first called by the next send, one removed
// before its turn is not called. Removing a callback (unregisterCallback, clear, the destructor)
// returns once no call of it is running on another thread, so what it uses may be freed then;
// from inside that callback it returns at once. Exceptions of a callback leave sendSignal; the
// remaining callbacks of that send are not called.
template <typename Signature>
class BasicCallbackMap {
public:
    using Function = std::function<Signature>;

    BasicCallbackMap() = default;
    BasicCallbackMap(const BasicCallbackMap&) = delete;
    BasicCallbackMap& operator=(const BasicCallbackMap&) = delete;
    ~BasicCallbackMap() { clear(); }

    // The new identifier, one above the last handed out; −1 (nothing connected, an error
    // logged) once INT_MAX has been handed out.
    int registerCallback(Function f) {
        std::lock_guard lock(m_mutex);
        if (m_lastId == INT_MAX) {
            detail::logCallbackIdsExhausted(typeid(Signature));
            return -1;
        }
        const int id = ++m_lastId;
        m_connections.emplace(id, connectGated(m_signal, std::move(f)));
        return id;
    }

    // False for an identifier never handed out or already removed.
    bool unregisterCallback(int id) {
        auto removed = detachCallback(id);
        if (!removed) return false;
        // Outside the lock: the running call may itself register or remove callbacks here.
        removed->release();
        return true;
    }

    // Removes the callback without waiting for a running call: the owner of a registry that
    // removes under a lock of its own, which the callback may take too, releases the result once
    // it has let go of that lock. Empty for an unknown identifier.
    std::optional<GatedConnection> detachCallback(int id) {
        std::lock_guard lock(m_mutex);
        const auto it = m_connections.find(id);
        if (it == m_connections.end()) return std::nullopt;
        GatedConnection removed = std::move(it->second);
        m_connections.erase(it);
        removed.connection.disconnect();
        return removed;
    }

    bool hasRegistered() const { return !m_signal.empty(); }

    // Disconnects everything; identifiers keep counting from where they were.
    void clear() {
        std::map<int, GatedConnection> removed;
        {
            std::lock_guard lock(m_mutex);
            removed.swap(m_connections);
        }
        for (auto& entry : removed) entry.second.release();
    }

protected:
    template <typename... Args>
    void send(Args&&... args) {
        if (m_signal.empty()) return;
        m_signal(std::forward<Args>(args)...);
    }

    std::mutex m_mutex;
    boost::signals2::signal<Signature> m_signal;
    std::map<int, GatedConnection> m_connections;
    int m_lastId = -1;
};

// Registry of callbacks taking T as declared: a reference payload reaches every callback as the
// sender's own object, a value payload (shared pointer, vector, tuple) as a copy per callback.
template <typename T>
class CallbackMap : public BasicCallbackMap<void(T)> {
public:
    CallbackMap() = default;
    ~CallbackMap() { detail::logCallbackMapDeleted(typeid(std::remove_cvref_t<T>)); }

    void sendSignal(T payload) { this->send(std::forward<T>(payload)); }
};

// Registry of callbacks without arguments; its destructor logs nothing.
class CallbackVoidMap : public BasicCallbackMap<void()> {
public:
    void sendSignal() { this->send(); }
};

}  // namespace wq
