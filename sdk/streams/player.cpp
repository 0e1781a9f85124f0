// wq::Player: the recording's calibrations loaded into the virtual device, then one replay thread
// per record sequence file pushing each record into the device at its recorded time.
#include <wq/player.h>

#include "sdk/core/logger.h"
#include "sdk/streams/record/record_file.h"

#include <wq/record.h>
#include <wq/sdk.h>

#include <fmt/ranges.h>
#include <pthread.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace wq {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps a 128-bit result to the int64 range. Callers multiply microseconds by 1000 in 128 bits
// first, so an extreme timestamp in a file ends at the limit instead of overflowing.
std::int64_t saturate(__int128 v) {
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() / 1000;
}

}  // namespace

// One file's replay loop and the state it shares with the player.
struct Player::Replay {
    // Each task works on its own copy of Replay, but all the copies refer to this one player, so
    // the player must outlive the tasks; its destructor waits for them.
    Player& player;

    // Reports why `reader` could not open `file` (given as `path`).
    template <typename Table>
    void reportOpenFailure(std::ifstream& file, const std::string& path, const record::SequenceReader<Table>& reader) {
        // A file that never opened gives no report; only the false result of play() tells of it.
        if (!file.is_open()) return;
        // A failed read leaves the stream's fail bit set, and with it seekg would do nothing and
        // tellg would return -1.
        file.clear();
        file.seekg(0, std::ios::end);
        const std::streamoff end = file.tellg();
        const std::uint64_t size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        if (!reader.headerRead()) {
            player.report({path, 0, size == 0 ? "the file is empty" : "its header does not read"});
            return;
        }
        const std::uint64_t index = reader.header().sequenceIndexPointer();
        // With a file of 1000 bytes, an index pointer of 4096 is reported at offset 1000 as cut
        // short, while a pointer of 600 is reported at offset 600 as an index that does not read.
        if (index >= size) {
            player.report({path, size,
                           "the file ends at byte " + std::to_string(size) + ", before its index at byte " +
                               std::to_string(index) + ": it was cut short"});
        } else {
            player.report({path, index, "its index at byte " + std::to_string(index) + " does not read"});
        }
    }

    // Replays one file from start to end on the calling thread: `convert` builds the record from
    // its table and the timestamp offset, `output` pushes it once its time has come. False means
    // the file did not open or is not consistent; skipped records and a stop still give true.
    template <typename Table, typename Record, typename Convert, typename Output>
    bool play(std::ifstream& file, const std::string& path, const std::string& name, const char* tableName, bool lead,
              Convert convert, Output output) {
        record::SequenceReader<Table> reader;
        const bool opened = reader.open(file, name);
        if (!opened) reportOpenFailure(file, path, reader);
        if (lead && opened) {
            // Both values map recorded time to the steady clock. With a start at 5,000,000,000 ns
            // and a header at 2,000,000 us, the origin is 3,000,000,000 ns and the offset 3.0 s,
            // so a record at 2,100,000 us is due at 5,100,000,000 ns, 100 ms after the start.
            const std::int64_t startNs = player.m_startTime.time_since_epoch().count();
            const std::int64_t t0 = startNs / 1000;
            const std::uint64_t h = reader.header().hostTimestampUs();
            log::getLogger()->trace("Host timestamps replay : t0={} headerT0={}", t0, h);
            player.m_timeOriginNs = saturate(__int128(startNs) - __int128(h) * 1000);
            player.m_hostTimestampOffset = static_cast<double>(__int128(t0) - __int128(h)) * 1e-6;
            // Must come after the origin and the offset are stored: start() waits for this value
            // before it launches the other streams, which read both. It is set before the
            // consistency check below, so an inconsistent lead file still lets them start.
            player.m_originState = 1;
        }
        if (!opened || !reader.consistent()) return false;
        std::vector<std::uint8_t> buffer;
        bool reported = false;
        for (std::size_t i = 0; !player.m_stop && i < reader.size(); ++i) {
            const Table* table = reader.read(file, i, tableName, buffer);
            if (!table) {
                // Only the first unreadable record of a file is reported; later ones are skipped
                // silently, so a damaged file does not flood the handler.
                if (!reported) {
                    reported = true;
                    player.report({path, reader.position(i),
                                   "record " + std::to_string(i) + " of " + std::to_string(reader.size()) + " (" +
                                       std::to_string(reader.bytes(i)) + " bytes at byte " +
                                       std::to_string(reader.position(i)) + ") does not read and is skipped"});
                }
                continue;
            }
            const auto due = Clock::time_point(
                Clock::duration(saturate(__int128(player.m_timeOriginNs.load()) + __int128(reader.timeUs(i)) * 1000)));
            // Converting before the wait keeps that work out of the push time. The offset is
            // loaded anew for each record, because the IMU stream may replace it during replay.
            Record value = convert(*table, player.m_hostTimestampOffset.load());
            {
                std::unique_lock lock(player.m_sleepMutex);
                // Returns true only when a stop was requested. A due time already past returns at
                // once, so late records are pushed without a pause rather than dropped.
                if (player.m_wake.wait_until(lock, due, [this] { return player.m_stop.load(); })) break;
            }
            // Taken before the push, so the lateness does not include the time the device spends
            // on the record. At 700 us late the value is 0.7 and warns; at exactly 500 us it does
            // not.
            const auto now = Clock::now();
            output(value);
            const double latenessMs =
                double(std::chrono::duration_cast<std::chrono::microseconds>(now - due).count()) * 0.001;
            if (std::abs(latenessMs) > 0.5) {
                log::getLogger()->warn("Replay {} time inaccuracy : {:.3f} ms", name, latenessMs);
            }
        }
        return true;
    }
};

Player::Player(const std::string& calibrationFile, const std::string& imuFile, const std::string& imagesFile,
               const std::string& keyPointsFile)
    : m_device(init(calibrationFile)), m_imuPath(imuFile), m_imagesPath(imagesFile), m_keyPointsPath(keyPointsFile) {
    // Without a device the recording's files stay closed and start() refuses.
    if (!m_device) return;
    m_imuFile.open(imuFile, std::ios::binary);
    m_imagesFile.open(imagesFile, std::ios::binary);
    // A recording may lack keypoints by design (host SLAM then detects the features itself).
    if (keyPointsFile.empty()) {
        log::getLogger()->info("No FisheyeKeyPoints file: the images are replayed without keypoints");
    } else {
        m_keyPointsFile.open(keyPointsFile, std::ios::binary);
    }
}

// The tasks use this object and its files, so they are asked to stop and then waited for before
// any member goes. A task that was never launched has no valid future and is passed over.
Player::~Player() {
    stop();
    for (auto* task : {&m_imuTask, &m_keyPointsTask, &m_imagesTask}) {
        if (task->valid()) task->wait();
    }
}

// Builds the virtual device from the calibration file. Null when the file cannot be read or
// verified, or when the process's device is of another type; a missing fisheye or IMU calibration
// is not an error and leaves that part unset.
std::shared_ptr<DeviceEx> Player::init(const std::string& calibrationFile) {
    std::ifstream file(calibrationFile, std::ios::binary);
    if (!file.is_open()) {
        log::getLogger()->error("Cannot load device calibration file {}", calibrationFile);
        return nullptr;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Verification has to precede GetRoot, since FlatBuffers accessors follow the offsets in the
    // data unchecked. The table points into `bytes`, which must therefore stay alive while it is
    // used.
    if (file.bad() || !fbs::verifyDevice(bytes.data(), bytes.size())) {
        log::getLogger()->error("Error parsing device calibration from file {}", calibrationFile);
        return nullptr;
    }
    const fbs::Device* table = flatbuffers::GetRoot<fbs::Device>(bytes.data());
    std::string id;
    // A non-empty id string wins over the uuid; with neither, the id stays empty.
    if (table->id() && table->id()->size() > 0) {
        id = table->id()->str();
    } else if (table->uuid()) {
        id = fbs::uuidToString(*table->uuid());
    }
    log::getLogger()->info("Loaded device [{}] calibration.", id);
    const auto device = std::dynamic_pointer_cast<DevicePrivate>(getVirtualDevice(id));
    if (!device) {
        log::getLogger()->error("The current device of the process is not one the recording can be replayed into");
        return nullptr;
    }
    // The SDK has a single logger: replay shows every step of the pushed records.
    log::getLogger()->set_level(spdlog::level::trace);

    if (const auto* fisheye = table->fisheyeCameras(); fisheye && fisheye->calibration()) {
        log::getLogger()->trace("deserialize FE ...");
        const std::vector<CalibrationEx> list = fbs::deserialize(fisheye->calibration());
        std::ostringstream text;
        for (const auto& c : list) text << c << "\n";
        log::getLogger()->info("Fisheye cameras calibration is loaded: \n{}", text.str());
        device->setFisheyeCalibration(list, 0.0);
    }
    if (const auto* imu = table->imuSensor(); imu && imu->calibration()) {
        log::getLogger()->trace("deserialize IMU calib ...");
        const ImuSensorCalibration calibration = fbs::deserialize(*imu->calibration());
        if (!calibration.defined()) {
            log::getLogger()->error("The IMU calibration of {} gives no model: the device has none", calibrationFile);
        } else {
            // Converted for the log text only; the device receives `calibration` itself.
            const DeprecatedImuSensorCalibration d(calibration);
            log::getLogger()->info("IMU calibration is loaded: temperature:{}\naccel:{}\n{}\ngyro:{}\n{}", d.temperature,
                                   d.accelBias, d.accelScaleInv, d.gyroBias, d.gyroScaleInv);
            device->setImuCalibration(calibration);
        }
    }
    return device;
}

std::shared_ptr<DeviceEx> Player::device() { return m_device; }

// Launches the IMU stream first, waits until it has fixed the time origin, then chooses the stereo
// input and launches the other streams. False without a device or when the IMU file does not open;
// true means only that replay has begun.
bool Player::start() {
    if (!m_device) {
        log::getLogger()->error("Replay cannot start: no device calibration was loaded");
        return false;
    }
    // Set before the IMU task is launched, which derives the time origin from it.
    m_startTime = Clock::now();
    m_originState = 0;
    Replay replay{*this};

    m_imuTask = std::async(std::launch::async, [this, replay]() mutable {
        // Linux limits thread names to 15 characters, so longer names would be refused.
        pthread_setname_np(pthread_self(), "wq_play_imu");
        const bool ok = replay.play<fbs::Imu, Imu>(
            m_imuFile, m_imuPath, "IMU", "Imu", true,
            [this](const fbs::Imu& table, double offset) {
                Imu imu = fbs::deserialize(table);
                // A negative sum means the recorded clock does not fit the header's origin. With
                // an offset of -4900 s and a sample at 200 s, the sum is -4700; if the clock now
                // reads 100.2 s, the new offset is -99.805 and the sample gets 100.195, 5 ms
                // before now. The due times still follow m_timeOriginNs.
                if (offset + imu.hostTimestamp < 0) {
                    log::getLogger()->warn(
                        "Bad timestamp offset for replay : the data hostTimestamp may be not at the same date origin "
                        "than std::chrono::steady_clock, origin is changed.");
                    offset = double(nowUs()) * 1e-6 - imu.hostTimestamp - 0.005;
                    m_hostTimestampOffset = offset;
                }
                imu.hostTimestamp += offset;
                return imu;
            },
            [this](const Imu& imu) { m_device->pushImu(imu, false, false); });
        int pending = 0;
        // Changes 0 to 2 only if play() never set the origin, which releases the wait in start()
        // when the file did not open. An origin already set stays 1.
        m_originState.compare_exchange_strong(pending, 2);
        return ok;
    });
    while (m_originState == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_originState != 1) return false;

    // A file that was named but could not be opened counts as absent here. The input mode is set
    // before either stereo task exists, so it is in place for the first pushStereo.
    const bool images = m_imagesFile.is_open();
    const bool keypoints = m_keyPointsFile.is_open();
    m_device->enableStereoInput(images && keypoints ? DeviceEx::STEREO_INPUT_IMAGES_AND_KEYPOINTS
                                : images            ? DeviceEx::STEREO_INPUT_IMAGES
                                : keypoints         ? DeviceEx::STEREO_INPUT_KEYPOINTS
                                                    : DeviceEx::STEREO_INPUT_NOTHING);
    // The path decides, not whether the file opened; the images task below is launched in either
    // case.
    if (!m_keyPointsPath.empty()) {
        m_keyPointsTask = std::async(std::launch::async, [this, replay]() mutable {
            pthread_setname_np(pthread_self(), "wq_play_kp");
            return replay.play<fbs::FisheyeKeyPoints, FisheyeKeyPoints<2, 32>>(
                m_keyPointsFile, m_keyPointsPath, "FisheyeKeyPoints", "FisheyeKeyPoints", false,
                [](const fbs::FisheyeKeyPoints& table, double offset) {
                    FisheyeKeyPoints<2, 32> keypoints = fbs::deserialize<2, 32>(&table);
                    // Moves the recorded time, in seconds, onto the steady clock, as the IMU and
                    // image streams do, so that the three stay comparable.
                    keypoints.hostTimestamp += offset;
                    return keypoints;
                },
                [this](const FisheyeKeyPoints<2, 32>& keypoints) { m_device->pushStereo(keypoints); });
        });
    }
    m_imagesTask = std::async(std::launch::async, [this, replay]() mutable {
        pthread_setname_np(pthread_self(), "wq_play_fe");
        return replay.play<fbs::FisheyeImages, FisheyeImages>(
            m_imagesFile, m_imagesPath, "Fisheyes", "FisheyeImages", false,
            [](const fbs::FisheyeImages& table, double offset) {
                FisheyeImages images = fbs::deserialize(table);
                images.hostTimestamp += offset;
                return images;
            },
            [this](const FisheyeImages& images) { m_device->pushStereo(images); });
    });
    return true;
}

// Polls without blocking. Tasks never launched are ignored, so this is also true before start().
bool Player::finished() {
    for (auto* task : {&m_imuTask, &m_keyPointsTask, &m_imagesTask}) {
        if (task->valid() && task->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    }
    return true;
}

double Player::hostTimestmapOffset() const { return m_hostTimestampOffset.load(); }

// Stored without a lock while the replay threads read it in report(), so the handler is to be set
// before start().
void Player::onProblem(std::function<void(const ReplayProblem&)> handler) { m_onProblem = std::move(handler); }

// Runs on the replay thread that met the problem: a slow handler delays that stream, and handlers
// may be called from several streams at once.
void Player::report(const ReplayProblem& problem) const {
    log::getLogger()->error("Replay of {} stopped at byte {}: {}", problem.file, problem.offset, problem.what);
    if (m_onProblem) m_onProblem(problem);
}

// Only requests the end and returns without waiting; finished() tells when the tasks are done.
void Player::stop() {
    {
        // Setting the flag under the mutex keeps a thread from testing it, missing the
        // notification and then sleeping until its record is due.
        std::lock_guard lock(m_sleepMutex);
        m_stop = true;
    }
    // All streams sleep on this one condition variable, so waking a single one would not be
    // enough.
    m_wake.notify_all();
}

}  // namespace wq
