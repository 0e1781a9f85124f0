// `wq::Stream<T>`: the interface every data stream of a device offers: start and stop it, and
// register callbacks that receive its payloads on the stream's delivering thread.
#pragma once

#include <functional>

namespace wq {

// T is the payload as the callbacks take it (usually a constant reference to a record).
template <typename T>
class Stream {
public:
    virtual ~Stream() = default;

    virtual bool start() = 0;
    virtual bool stop() = 0;
    // The new callback's identifier (0, 1, … per stream), or -1 when the stream cannot deliver.
    virtual int registerCallback(std::function<void(T)> callback) = 0;
    // False for an identifier that is not registered.
    virtual bool unregisterCallback(int id) = 0;
};

}  // namespace wq
