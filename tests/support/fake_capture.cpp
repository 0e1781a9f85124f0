/*
 * Plays a scripted set of capture devices to a reader. The test side adds devices, scripts set-up
 * results and queues frames; the reader sets a device up, polls isFrameNew and copies the frame it
 * was handed. The two sides may run on different threads: one mutex guards the state, and one
 * condition variable announces pushes, set-ups, stops and idle polls. A poll that finds the queue
 * empty is recorded, which is how waitFramesConsumed knows the reader came back.
 */
#include "tests/support/fake_capture.h"

#include <algorithm>
#include <cstring>

namespace wq::test {

using namespace std::chrono_literals;

int FakeCapture::addDevice(std::string name, std::optional<UsbLocation> where) {
    std::lock_guard lock(m_mutex);
    Device device;
    device.name = std::move(name);
    device.where = std::move(where);
    m_devices.push_back(std::move(device));
    // Devices are only appended, so an index stays valid for the life of the object.
    return static_cast<int>(m_devices.size()) - 1;
}

void FakeCapture::scriptSetup(int device, std::vector<bool> results) {
    std::lock_guard lock(m_mutex);
    if (Device* found = find(device)) {
        found->setupScript.assign(results.begin(), results.end());
    }
}

void FakeCapture::pushFrame(int device, std::vector<uint8_t> bytes, int width, int height) {
    {
        std::lock_guard lock(m_mutex);
        // The device need not be set up yet: its frames wait in the queue. Those for an unknown
        // index are dropped.
        if (Device* found = find(device)) {
            found->queue.push_back({std::move(bytes), width, height});
        }
        m_changed.notify_all();
    }
}

bool FakeCapture::waitFramesConsumed(int device, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        const Device* found = find(device);
        // An empty queue alone means the last frame was taken, not handled. With two frames pops
        // reaches 2 while idleAfterPops still holds its start value ~0; the reader's next poll
        // sets it to 2 and the wait ends. The start value also keeps a device that was never
        // polled from counting as consumed.
        return found && found->queue.empty() && found->idleAfterPops == found->pops;
    });
}

bool FakeCapture::isOpen(int device) const {
    std::lock_guard lock(m_mutex);
    const Device* found = find(device);
    return found && found->open;
}

std::vector<CaptureCall> FakeCapture::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int FakeCapture::count(CaptureCall::Kind kind, int device) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [&](const CaptureCall& call) {
        return call.kind == kind && (device < 0 || call.device == device);
    }));
}

void FakeCapture::clearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

int FakeCapture::listDevices(bool silent) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({CaptureCall::ListDevices, -1, silent ? 1 : 0});
    return static_cast<int>(m_devices.size());
}

std::string FakeCapture::deviceName(int device) {
    std::lock_guard lock(m_mutex);
    const Device* found = find(device);
    return found ? found->name : std::string();
}

void FakeCapture::setUseCallback(bool useCallback) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({CaptureCall::SetUseCallback, -1, useCallback ? 1 : 0});
}

void FakeCapture::setVerbose(bool verbose) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({CaptureCall::SetVerbose, -1, verbose ? 1 : 0});
}

void FakeCapture::setIdealFramerate(int device, int framesPerSecond) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({CaptureCall::SetIdealFramerate, device, framesPerSecond});
}

void FakeCapture::setRequestedFormat(int device, CaptureFormat format) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({CaptureCall::SetRequestedFormat, device, static_cast<int>(format)});
}

bool FakeCapture::setupDevice(int device, int width, int height) {
    bool result = false;
    {
        std::lock_guard lock(m_mutex);
        if (Device* found = find(device)) {
            result = true;
            if (!found->setupScript.empty()) {
                // Each attempt uses up one entry: {false, true} fails once, then succeeds, and
                // later attempts succeed too.
                result = found->setupScript.front();
                found->setupScript.pop_front();
            }
            // A failed attempt also closes a device that was open.
            found->open = result;
            found->setupWidth = width;
            found->setupHeight = height;
            // Forgets the last frame so that width and height fall back to the new set-up size;
            // queued frames stay.
            found->current.reset();
        }
        m_calls.push_back({CaptureCall::SetupDevice, device, width, height, result});
        m_changed.notify_all();
    }
    return result;
}

bool FakeCapture::isFrameNew(int device) {
    std::unique_lock lock(m_mutex);
    Device* found = find(device);
    if (found && found->open && !found->queue.empty()) {
        found->current = std::move(found->queue.front());
        found->queue.pop_front();
        ++found->pops;
        return true;
    }
    if (found && found->open) {
        // The queue is empty here, so the reader has come back after taking pops frames.
        found->idleAfterPops = found->pops;
        m_changed.notify_all();
    }
    // Waits a little so that an idle reader does not spin; a push ends the wait.
    m_changed.wait_for(lock, 1ms, [&] {
        // Looked up afresh because the wait gives up the mutex, and addDevice may move the
        // vector's elements meanwhile.
        const Device* again = find(device);
        return again && again->open && !again->queue.empty();
    });
    // False even if a push ended the wait; the next call hands that frame out.
    return false;
}

int FakeCapture::width(int device) {
    std::lock_guard lock(m_mutex);
    const Device* found = find(device);
    return !found ? 0 : found->current ? found->current->width : found->setupWidth;
}

int FakeCapture::height(int device) {
    std::lock_guard lock(m_mutex);
    const Device* found = find(device);
    return !found ? 0 : found->current ? found->current->height : found->setupHeight;
}

std::size_t FakeCapture::getPixels(int device, uint8_t* buffer, std::size_t size) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({CaptureCall::GetPixels, device, 0, static_cast<int>(size)});
    const Device* found = find(device);
    // A stopped device still answers with its last frame, as only a set-up clears it.
    if (!found || !found->current) {
        return 0;
    }
    const std::vector<uint8_t>& bytes = found->current->bytes;
    if (buffer != nullptr) {
        // Copies at most size bytes, yet the full length is returned: a 100-byte frame into a
        // 64-byte buffer copies 64 and returns 100. A null buffer just asks for the length.
        std::memcpy(buffer, bytes.data(), std::min(size, bytes.size()));
    }
    return bytes.size();
}

void FakeCapture::stopDevice(int device) {
    {
        std::lock_guard lock(m_mutex);
        if (Device* found = find(device)) {
            found->open = false;
        }
        m_calls.push_back({CaptureCall::StopDevice, device});
        m_changed.notify_all();
    }
}

std::optional<FakeCapture::UsbLocation> FakeCapture::location(int device) {
    std::lock_guard lock(m_mutex);
    const Device* found = find(device);
    return found ? found->where : std::nullopt;
}

FakeCapture::Device* FakeCapture::find(int device) {
    // The caller must hold m_mutex and drop the pointer with it, since a later addDevice can
    // reallocate the vector.
    return device >= 0 && static_cast<std::size_t>(device) < m_devices.size() ? &m_devices[device] : nullptr;
}

const FakeCapture::Device* FakeCapture::find(int device) const {
    return device >= 0 && static_cast<std::size_t>(device) < m_devices.size() ? &m_devices[device] : nullptr;
}

}  // namespace wq::test
