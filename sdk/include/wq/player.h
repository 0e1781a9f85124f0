// Replay of a recording through the virtual device: a device calibration file and the IMU,
// fisheye image and fisheye keypoint record sequence files, each record at its recorded time.
#pragma once

#include <wq/device.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace wq {

// Where a replay of one file stopped short of its end or skipped a record: the file's path, the
// byte offset in it and what was wrong there.
struct ReplayProblem {
    std::string file;
    std::uint64_t offset = 0;
    std::string what;
};

// Build it, register callbacks on device()'s streams (or start SLAM on it), then start(). Records
// arrive on the streams' callbacks on three replay threads (IMU, images, keypoints), with host
// times moved onto the present steady clock. Destroying the player stops the replay and waits for
// its threads.
class Player {
public:
    Player(const std::string& calibrationFile, const std::string& imuFile, const std::string& imagesFile,
           const std::string& keyPointsFile);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The virtual device with the recorded calibrations; empty when the calibration file did not load.
    std::shared_ptr<DeviceEx> device();
    // Starts the three replays once the IMU replay has fixed the time origin. False, starting
    // nothing more, when there is no device or the IMU file's header or index cannot be read.
    bool start();
    // True once every replay has ended (replays never started count as ended); does not wait.
    bool finished();
    // Seconds added to recorded host times; 0 until the IMU replay has set it.
    double hostTimestmapOffset() const;
    // Ends every replay before its next record; sleeping replays wake at once.
    void stop();
    // Set before start: called on a replay thread once for each file (IMU, images, keypoints) that
    // is open but cannot be read whole: its header or index does not read (a file cut short loses
    // its index, which is written last), or a record is skipped (the first such record). Files
    // not given, or that did not open, are not reported.
    void onProblem(std::function<void(const ReplayProblem&)> handler);

private:
    struct Replay;
    std::shared_ptr<DeviceEx> init(const std::string& calibrationFile);

    void report(const ReplayProblem& problem) const;

    std::shared_ptr<DeviceEx> m_device;
    std::string m_imuPath;
    std::string m_imagesPath;
    std::string m_keyPointsPath;
    std::function<void(const ReplayProblem&)> m_onProblem;
    std::ifstream m_imuFile;
    std::ifstream m_imagesFile;
    std::ifstream m_keyPointsFile;
    std::atomic<bool> m_stop{false};
    std::chrono::steady_clock::time_point m_startTime{};
    std::atomic<std::int64_t> m_timeOriginNs{0};  // steady clock, ns
    std::atomic<double> m_hostTimestampOffset{0.0};
    // 0 while the IMU replay has not fixed the origin, 1 once it has, 2 when it failed before.
    std::atomic<int> m_originState{0};
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    std::future<bool> m_imuTask;
    std::future<bool> m_imagesTask;
    std::future<bool> m_keyPointsTask;
};

}  // namespace wq
