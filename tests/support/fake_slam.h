// `FakeSlam`: a `wq::SlamEx` for the viewer's SLAM models in tests and benchmarks. It records
// every call the models make ("start", "unregisterLostCallback -1", ...), hands out identifiers
// per registry as the SDK does, and delivers poses, losses, maps and planes to the registered
// callbacks, either on the calling thread or from its own emitter thread. As the SDK's registries
// do, it calls callbacks without holding a lock, so a callback may still run after its
// unregistration returned.
#pragma once

#include <wq/slam.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace viewer::test {

// One mutex guards the call log, the registries, the stored completions and the loaded bytes. The
// public flags and mapBytes are read without it, so set them while no other thread is calling into
// the fake.
class FakeSlam : public wq::SlamEx {
public:
    // The emitter thread works on this object, so it is joined before any member is destroyed.
    // Destroying a joinable std::thread would also end the process.
    ~FakeSlam() override { stopEmitting(); }

    // ---- what the tests set
    bool throwOnMaps = false;        // map save and load throw, as the edge back-ends do
    // The call is logged before the throw, so calls() shows the failed attempt too.
    bool throwOnReset = false;       // reset, pause, resume and clears throw
    // Returned after the bytes and callbacks are stored, so completeLoad and progress still reach
    // them when the answer is false.
    bool loadResult = true;          // loadMapAndSwitchToCslam's answer
    // Has no effect while throwOnReset is set, because the throw comes first.
    bool clearResult = true;         // clearStereoPlanes / clearTofPlanes answer
    std::string mapBytes = "fake map bytes";  // what a save writes into the stream

    // ---- what the tests read
    std::vector<std::string> calls() const {
        // The result is copied while the lock is held, so the caller owns a snapshot that later
        // calls do not change.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Empties the log only. Registrations stay, and identifiers go on counting from where they
    // were.
    void clearCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    // The bytes of the latest load that did not throw. Each such load replaces them, and they are
    // empty before the first.
    std::string loadedBytes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_loaded;
    }

    // ---- deliveries, on the calling thread
    void emitPose(const wq::Pose& pose) { deliver(m_poses, pose); }
    void emitLost() { deliver(m_lost); }
    void emitMap(std::shared_ptr<const wq::SlamMap> map) { deliver(m_maps, std::move(map)); }
    void emitStereoPlanes(std::shared_ptr<const std::vector<wq::Plane>> planes) { deliver(m_stereoPlanes, std::move(planes)); }
    void emitTofPlanes(std::shared_ptr<const std::vector<wq::Plane>> planes) { deliver(m_tofPlanes, std::move(planes)); }

    // Completion of the last save (status, quality) and load (quality), and load progress.
    void completeSave(int status, int quality) {
        // The callback is copied under the lock and called after its release, so it may call back
        // into the fake; the mutex is not recursive and would deadlock otherwise. It stays stored,
        // so a second completeSave calls it again.
        std::function<void(int, int)> done;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            done = m_saveDone;
        }
        // Empty until a save has stored a callback, and calling an empty std::function throws.
        if (done) done(status, quality);
    }
    // Works as completeSave does. The progress callback is left in place, so progress can still be
    // reported afterwards.
    void completeLoad(int quality) {
        std::function<void(int)> done;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            done = m_loadDone;
        }
        if (done) done(quality);
    }
    // The fraction is passed on unchecked, and nothing happens before a load has supplied a
    // callback.
    void progress(float fraction) {
        std::function<void(float)> localized;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            localized = m_loadProgress;
        }
        if (localized) localized(fraction);
    }

    // Emits `pose(i)` for i = 0, 1, ... every `period` from a thread of its own until stopped.
    void startEmitting(std::chrono::microseconds period, std::function<wq::Pose(int)> pose) {
        // Ends an earlier emitter first, since assigning to a joinable std::thread terminates the
        // process.
        stopEmitting();
        // Must be set before the thread starts, or the loop could read false and end without
        // emitting anything.
        m_emitting = true;
        m_emitter = std::thread([this, period, pose = std::move(pose)] {
            for (int i = 0; m_emitting; ++i) {
                emitPose(pose(i));
                // Reports a loss right after poses 0, 7, 14 and so on, on the same thread, so a
                // loss is never delivered at the same time as one of this thread's poses.
                if (i % 7 == 0) emitLost();
                std::this_thread::sleep_for(period);
            }
        });
    }
    // Harmless when nothing is emitting. The flag is read once per pass, so the join waits for the
    // current callbacks and one sleep of the period. Do not call it from a callback on the emitter
    // thread, which would then join itself.
    void stopEmitting() {
        m_emitting = false;
        if (m_emitter.joinable()) m_emitter.join();
    }

    // ---- wq::Stream<const wq::Pose&>
    bool start() override { return record("start", true); }
    // Only logged: the emitter and the registrations carry on, so a test can still deliver after a
    // stop.
    bool stop() override { return record("stop", true); }
    int registerCallback(std::function<void(const wq::Pose&)> callback) override {
        return add(m_poses, "registerCallback", std::move(callback));
    }
    bool unregisterCallback(int id) override { return remove(m_poses, "unregisterCallback", id); }

    // ---- wq::Slam
    Mode mode() const override { return Edge; }
    // Logged under its own name to tell the overloads apart. The requested mode is neither kept
    // nor logged, and mode() goes on answering Edge.
    bool start(Mode) override { return record("start(mode)", true); }
    bool reset() override {
        record("reset", true);
        if (throwOnReset) throw std::runtime_error("reset not implemented");
        return true;
    }
    bool pause() override {
        record("pause", true);
        if (throwOnReset) throw std::runtime_error("pause not implemented");
        return true;
    }
    bool resume() override {
        record("resume", true);
        if (throwOnReset) throw std::runtime_error("resume not implemented");
        return true;
    }
    // Polling gives no pose and leaves the output untouched; poses arrive through registerCallback
    // alone.
    bool getPose(wq::Pose&, double) override { return false; }
    bool getPoseAt(wq::Pose&, double) override { return false; }
    // Nothing is stored or logged, and -1 is an identifier that add() never hands out.
    int registerVisualPoseCallback(std::function<void(const wq::Pose&)>) override { return -1; }
    bool unregisterVisualPoseCallback(int) override { return false; }
    int registerLostCallback(std::function<void()> callback) override {
        return add(m_lost, "registerLostCallback", std::move(callback));
    }
    bool unregisterLostCallback(int id) override { return remove(m_lost, "unregisterLostCallback", id); }
    int registerStereoPlanesCallback(PlanesCallback callback) override {
        return add(m_stereoPlanes, "registerStereoPlanesCallback", std::move(callback));
    }
    bool unregisterStereoPlanesCallback(int id) override {
        return remove(m_stereoPlanes, "unregisterStereoPlanesCallback", id);
    }
    bool clearStereoPlanes() override {
        record("clearStereoPlanes", true);
        if (throwOnReset) throw std::runtime_error("clear not implemented");
        return clearResult;
    }
    int registerTofPlanesCallback(PlanesCallback callback) override {
        return add(m_tofPlanes, "registerTofPlanesCallback", std::move(callback));
    }
    bool unregisterTofPlanesCallback(int id) override { return remove(m_tofPlanes, "unregisterTofPlanesCallback", id); }
    bool clearTofPlanes() override {
        record("clearTofPlanes", true);
        if (throwOnReset) throw std::runtime_error("clear not implemented");
        return clearResult;
    }
    int registerMapCallback(std::function<void(std::shared_ptr<const wq::SlamMap>)> callback) override {
        return add(m_maps, "registerMapCallback", std::move(callback));
    }
    bool unregisterMapCallback(int id) override { return remove(m_maps, "unregisterMapCallback", id); }
    bool loadMapAndSwitchToCslam(std::streambuf& map, std::function<void(int)> done,
                                 std::function<void(float)> localized) override {
        record("loadMapAndSwitchToCslam", true);
        if (throwOnMaps) throw std::runtime_error("map load not implemented");
        std::string bytes;
        // sbumpc returns an int, so a 0xFF byte arrives as 255 and is not mistaken for the end of
        // the stream. Zero bytes are kept as well.
        for (int c = map.sbumpc(); c != std::char_traits<char>::eof(); c = map.sbumpc())
            bytes.push_back(static_cast<char>(c));
        // Locked only here because record() takes the same mutex, and so that reading the stream
        // does not block other threads.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loaded = bytes;
        // Stored, not called: the load stays pending until the test calls completeLoad. A later
        // load replaces both callbacks.
        m_loadDone = std::move(done);
        m_loadProgress = std::move(localized);
        return loadResult;
    }
    bool saveMapAndSwitchToCslam(std::streambuf& map, std::function<void(int, int)> done,
                                 std::function<void(float)>) override {
        record("saveMapAndSwitchToCslam", true);
        // Throws before anything is written, so the stream stays untouched and the completion of
        // an earlier save stays stored.
        if (throwOnMaps) throw std::runtime_error("map save not implemented");
        map.sputn(mapBytes.data(), static_cast<std::streamsize>(mapBytes.size()));
        // Flushes the buffer, so the bytes have been handed on before the test can report
        // completion. The progress callback of a save is ignored.
        map.pubsync();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_saveDone = std::move(done);
        return true;
    }
    wq::Pose poseScaleCalibration(const wq::Pose& pose) override { return pose; }
    void poseReset() override {}

    // ---- wq::SlamEx
    void setEnableOnlineLoopClosure(bool enable) override {
        record(std::string("setEnableOnlineLoopClosure ") + (enable ? "1" : "0"), true);
    }
    int registerLocal3dPointsCallback(
        std::function<void(std::shared_ptr<const std::vector<std::array<double, 3>>>)>) override {
        return -1;
    }
    bool unregister3dPointsCallback(int) override { return false; }
    void setTagsMap(const std::string&, double, const std::vector<int>&, const std::vector<wq::Transform>&) override {}
    bool getPoseInTagsMap(wq::Pose&, double) override { return false; }
    int registerPointCloudCallback(std::function<void(std::shared_ptr<const wq::ex::PointClouds>)>) override {
        return -1;
    }
    bool unregisterPointCloudCallback(int) override { return false; }
    bool getPointCloud(std::shared_ptr<const wq::ex::PointClouds>&) override { return false; }
    int registerSurfaceCallback(std::function<void(std::shared_ptr<const wq::ex::Surfaces>)>) override { return -1; }
    bool unregisterSurfaceCallback(int) override { return false; }
    bool getSurface(std::shared_ptr<const wq::ex::Surfaces>&) override { return false; }
    int registerPointMatchesCallback(std::function<void(std::shared_ptr<const wq::PointMatches>)>) override {
        return -1;
    }
    bool unregisterPointMatchesCallback(int) override { return false; }
    bool addTags(const std::vector<wq::TagInfo>&) override { return true; }
    bool onTagUpdate(std::function<void(const std::string&, const wq::Transform&, const double&)>) override {
        return false;
    }

private:
    // Identifiers start at 0 and are not reused after a removal. The map is ordered by identifier,
    // so delivery follows the order of registration.
    template <typename F>
    struct Registry {
        int next = 0;
        std::map<int, F> callbacks;
    };

    // Hands `result` back so that an override can log and answer in one expression.
    bool record(const std::string& call, bool result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        return result;
    }
    // Logs the name and assigns the identifier under one lock. After registrations 0 and 1,
    // removing 0 does not free it: the next one gets 2.
    template <typename F>
    int add(Registry<F>& registry, const char* name, F callback) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(name);
        const int id = registry.next++;
        registry.callbacks.emplace(id, std::move(callback));
        return id;
    }
    // Logs the identifier even when it is unknown, which lets a test catch a stray
    // "unregisterLostCallback -1". The answer is then false, because nothing was erased.
    template <typename F>
    bool remove(Registry<F>& registry, const char* name, int id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::string(name) + " " + std::to_string(id));
        return registry.callbacks.erase(id) > 0;
    }
    // Works on a copy of the callbacks, so one of them may register or unregister while the
    // delivery runs. A callback added meanwhile first takes part in the next delivery.
    template <typename F, typename... A>
    void deliver(Registry<F>& registry, A&&... args) {
        std::vector<F> targets;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& [id, callback] : registry.callbacks) targets.push_back(callback);
        }
        // The arguments are passed as lvalues on purpose: forwarding a shared_ptr would move it
        // into the first callback and leave null for the rest.
        for (auto& callback : targets) callback(args...);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    Registry<std::function<void(const wq::Pose&)>> m_poses;
    Registry<std::function<void()>> m_lost;
    Registry<std::function<void(std::shared_ptr<const wq::SlamMap>)>> m_maps;
    Registry<PlanesCallback> m_stereoPlanes;
    Registry<PlanesCallback> m_tofPlanes;
    std::function<void(int, int)> m_saveDone;
    std::function<void(int)> m_loadDone;
    std::function<void(float)> m_loadProgress;
    std::string m_loaded;
    // Atomic because the controlling thread writes it while the emitter reads it without the
    // mutex.
    std::atomic<bool> m_emitting{false};
    std::thread m_emitter;
};

}  // namespace viewer::test
