// Host/device clock alignment. The model per device: server time of a sample =
// trunc(hostTimeAtDeviceBoot) + numLoops·period + deviceTimestamp − usbLatencyLowerBound − origin.
#include <wq/time_server.h>

#include "sdk/core/logger.h"
#include "transport/platform/clock.h"

#include <algorithm>

namespace wq {
namespace {

constexpr std::int64_t kFitBatch = 100;             // consistent samples per offset update
constexpr std::int64_t kLatencyWindow = 1000;       // samples per latency window
constexpr double kGainRampUs = 5000000.0;           // the fit gain falls from 1.2 to 0.2 over 5 s
constexpr std::int64_t kSmallJumpUs = 5000;         // estimate this much after reception: re-base
// Sensors other than imu and edge get no server time until this many imu or edge samples have
// agreed with the offset.
constexpr std::int64_t kConsistentBeforeOthers = 10;
// Bounds both loops of recomputeNumLoops, so wrap counts from 0 to 49 are tried.
constexpr int kMaxLoopCandidates = 50;

// Only these sensors move the offset through the averaged fit.
bool fitsOffset(const std::string& sensor) { return sensor == "imu" || sensor == "edge"; }

// Frames help to find the latency bound but do not enter the fit. They can still re-base the
// offset when their estimate lies too far after reception.
bool estimatesLatency(const std::string& sensor) { return sensor == "frame" || fitsOffset(sensor); }

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

// The offset is stored as a double so that small fit corrections add up; the times handed out use
// its whole microseconds, 100.75 becoming 100.
std::int64_t offsetOf(const auto& device) { return static_cast<std::int64_t>(device.hostTimeAtDeviceBoot); }

// External sources stamp their samples with clocks of their own.
bool onDeviceClock(const std::string& sensor) { return sensor.rfind("external_", 0) != 0; }

// The wrap count that puts deviceTimestamp nearest to `latest` (never negative). Both times lie
// in 0..2⁶² and the period in 1..2⁴⁸, so nothing overflows.
std::int64_t nearestLoops(std::int64_t latest, std::int64_t deviceTimestamp, std::int64_t period) {
    // Adding half a period turns the truncating division into rounding to the nearest wrap. With
    // period 1000, latest 2990 and a new stamp of 5, shifted is 3485 and the result 3, so the
    // sample lands at 3005. The period must be positive.
    const std::int64_t shifted = latest - deviceTimestamp + period / 2;
    return shifted < 0 ? 0 : shifted / period;
}

std::int64_t unwrapped(const auto& sensor, std::int64_t deviceTimestamp) {
    return sensor.numLoops * sensor.period + deviceTimestamp;
}

}  // namespace

std::atomic<bool> TimeServer::s_saveCsvLogsImu{false};

TimeServer::TimeServer(Origin origin, std::int64_t toleranceUs)
    : hostTimeAtHostBoot(0), hostTimeAtKernelBoot(0), hostTimeAtServerBoot(0), sensorTimeTolerance(toleranceUs),
      hostTimeAtServerOrigin(0) {
    hostTimeAtHostBoot = getHostTimeAtHostBoot_();
    hostTimeAtKernelBoot = getHostTimeAtKernelBoot_();
    hostTimeAtServerBoot = FqSlam::platform::clock().now_us();
    // Must follow the three boot times above, because setServerOrigin copies one of them.
    setServerOrigin(origin, 0);
    log::getLogger()->debug("Driver time server start with origin: {} {}", hostTimeAtServerOrigin.load(),
                            static_cast<int>(origin));
    if (s_saveCsvLogsImu) {
        csv.open("imu_timestamps.csv", std::ios::out | std::ios::trunc);
        csv << "nowHostTimestampUs,edgeTimestampUs,hostRecievedTimestampUs\n";
        csv.precision(12);
    }
}

TimeServer::~TimeServer() { log::getLogger()->trace("delete TimeServer"); }

// Wall time minus uptime, with the uptime converted from milliseconds: at 5,000,000 µs with 3,000
// ms of uptime the host booted at 2,000,000 µs.
std::int64_t TimeServer::getHostTimeAtHostBoot_() const {
    return FqSlam::platform::clock().now_us() - 1000 * FqSlam::platform::clock().since_boot_ms();
}

std::int64_t TimeServer::getHostTimeAtKernelBoot_() const { return getHostTimeAtHostBoot_(); }

std::int64_t TimeServer::getHostTimeNow() const { return FqSlam::platform::clock().now_us(); }

std::int64_t TimeServer::getServerTimeNow() const { return getHostTimeNow() - hostTimeAtServerOrigin.load(); }

std::int64_t TimeServer::getServerTimeFromHostTime(std::int64_t hostTime) const {
    return hostTime - hostTimeAtServerOrigin.load();
}

// value is used only for Custom. Server times handed out earlier are not adjusted, so times from
// before and after a change of origin must not be compared.
void TimeServer::setServerOrigin(Origin origin, std::int64_t value) {
    switch (origin) {
        case HostClock: hostTimeAtServerOrigin = 0; break;
        case HostBoot: hostTimeAtServerOrigin = hostTimeAtHostBoot.load(); break;
        case KernelBoot: hostTimeAtServerOrigin = hostTimeAtKernelBoot.load(); break;
        case ServerBoot: hostTimeAtServerOrigin = hostTimeAtServerBoot.load(); break;
        case Custom: hostTimeAtServerOrigin = value; break;
    }
}

void TimeServer::setSensorTimeTolerance(std::int64_t toleranceUs) { sensorTimeTolerance = toleranceUs; }

// Creates the device's state on first use. The mutex covers only the map lookup; the reference is
// used after it is released, so entries must not be erased. The fields of the state are guarded by
// its own mutex, which the caller takes.
TimeServer::DeviceState& TimeServer::deviceState(const std::string& deviceId) {
    std::lock_guard lock(m_devicesMutex);
    return devices.try_emplace(deviceId).first->second;
}

// Looks up without creating, so asking about an unknown id leaves the map unchanged.
TimeServer::DeviceState* TimeServer::findDevice(const std::string& deviceId) {
    std::lock_guard lock(m_devicesMutex);
    const auto it = devices.find(deviceId);
    return it == devices.end() ? nullptr : &it->second;
}

// The CSV has its own mutex because samples of different devices can arrive on different threads.
// The file is opened here if logging was switched on after construction.
void TimeServer::writeImuCsvLine(std::int64_t deviceTimestamp, std::int64_t hostTimestamp) {
    std::lock_guard lock(m_csvMutex);
    if (!csv.is_open()) csv.open("imu_timestamp.csv", std::ios::out | std::ios::trunc);
    csv << getHostTimeNow() << ',' << deviceTimestamp << ',' << hostTimestamp << std::endl;
}

// Turns one sample into server time and learns from it on the way: it unwraps the device stamp,
// compares the estimated host time with the reception time, then adjusts the offset and the
// latency bound. Returns kNoTime while no trustworthy time can be given. All times are in
// microseconds.
std::int64_t TimeServer::newSensorData(const std::string& deviceId, const std::string& sensor,
                                       std::int64_t deviceTimestamp, std::int64_t hostTimestamp,
                                       std::int64_t period) {
    // The limits keep the later sums within 64 bits. The check comes before deviceState, so a
    // rejected sample does not create an entry.
    if (deviceTimestamp < 0 || deviceTimestamp > kMaxTimestamp || hostTimestamp < 0 ||
        hostTimestamp > kMaxTimestamp || period < 0 || period > kMaxPeriod) {
        log::getLogger()->debug("Sample out of range ignored: device time {} µs, host time {} µs, period {} (dev {}, {})",
                                deviceTimestamp, hostTimestamp, period, deviceId, sensor);
        return kNoTime;
    }
    if (s_saveCsvLogsImu && sensor == "imu") writeImuCsvLine(deviceTimestamp, hostTimestamp);

    DeviceState& device = deviceState(deviceId);
    std::lock_guard lock(device.mutex);
    SensorState& state = device.sensors.try_emplace(sensor).first->second;
    state.period = period;

    const bool fitting = fitsOffset(sensor);
    // The period is already stored at this point, but the last stamps are not, so a sensor that is
    // still waiting does not enter the search in recomputeNumLoops on account of this sample.
    if (!fitting && device.consistentSampleCount < kConsistentBeforeOthers) return kNoTime;
    // Read once, so the whole computation uses one origin even if setServerOrigin runs meanwhile.
    const std::int64_t origin = hostTimeAtServerOrigin.load();
    // A repeated stamp gets its time from the present model and is not counted again in the fit or
    // the latency window.
    if (deviceTimestamp == state.lastDeviceTimestamp) {
        return offsetOf(device) + unwrapped(state, deviceTimestamp) - device.usbLatencyLowerBound - origin;
    }

    // Stored before the tolerance check, because recomputeNumLoops works from the last stamps of
    // every sensor, this one included.
    state.lastDeviceTimestamp = deviceTimestamp;
    state.lastHostTimestamp = hostTimestamp;
    const bool sharedClock = onDeviceClock(sensor);
    if (sharedClock && device.hasLatestDeviceTime && period > 0) {
        // Choosing the nearest wrap, rather than counting drops in the stamp, also handles sensors
        // that arrive slightly out of order. With period 1000 and latest 3005, a late stamp of 995
        // gives 2510 / 1000 = 2 and unwraps to 2995, not 3995.
        state.numLoops = nearestLoops(device.latestDeviceTime, deviceTimestamp, period);
    }
    const std::int64_t tolerance = sensorTimeTolerance.load();
    std::int64_t u = unwrapped(state, deviceTimestamp);
    std::int64_t residual = offsetOf(device) + u - hostTimestamp;

    // A large residual means either a wrong wrap count or a restarted device clock. The counts are
    // searched first; if no set of counts makes the sensors agree, the sample gets no time.
    if (magnitude(residual) >= tolerance) {
        if (!recomputeNumLoops(device, hostTimestamp)) {
            log::getLogger()->debug("Time jump detected. Waiting for consistent sensor timestamps (dev {}, {})",
                                    deviceId, sensor);
            return kNoTime;
        }
        // The wrap count has changed, so both values must be computed again. The search only makes
        // the sensors agree with each other, so the residual can still be large; for imu and edge
        // that leads to the re-base below.
        u = unwrapped(state, deviceTimestamp);
        residual = offsetOf(device) + u - hostTimestamp;
    }

    // Re-bases the offset on this sample's reception and restarts the fit and the latency window.
    const auto rebase = [&] {
        // With reception at 9,000,000 and u = 4,000,000 the offset becomes 5,000,000, so this
        // sample's estimate equals its reception time. The consistent-sample count is kept, and
        // other sensors therefore go on receiving times.
        device.residualSum = 0.0;
        device.latencySampleCount = 0;
        device.fitStartHostTime = static_cast<double>(hostTimestamp);
        device.hostTimeAtDeviceBoot = static_cast<double>(hostTimestamp - u);
    };

    if (fitting) {
        if (magnitude(residual) < tolerance) {
            ++device.consistentSampleCount;
            device.residualSum += static_cast<double>(residual);
            if (device.consistentSampleCount % kFitBatch == 0) {
                // A negative start marks a fit that has not begun; it begins at the first full
                // batch.
                if (device.fitStartHostTime < 0.0) device.fitStartHostTime = static_cast<double>(hostTimestamp);
                const double w =
                    std::clamp(static_cast<double>(hostTimestamp) - device.fitStartHostTime, 0.0, kGainRampUs);
                // The gain is 1.2 at the start, 0.7 after 2.5 s and 0.2 from 5 s on: quick to
                // settle, then slow enough to smooth out jitter. A residual sum of 2000 over 100
                // samples is a mean of 20 µs, which moves the offset by 24 µs at first and by 4 µs
                // later.
                const double gain = (1.0 - w / kGainRampUs) + 0.2;
                device.hostTimeAtDeviceBoot -= (device.residualSum / kFitBatch) * gain;
                device.residualSum = 0.0;
            }
        } else {
            rebase();
            log::getLogger()->debug("Time jump detected. The device seems to have reboot at host time = {}µs (dev {}, {})",
                                    offsetOf(device), deviceId, sensor);
        }
    }

    if (estimatesLatency(sensor)) {
        // A positive residual places the sample after its own reception, which cannot be true.
        // From 5 ms on the offset is taken as wrong and re-based; a smaller excess, say 200 µs, is
        // absorbed by raising the bound.
        if (residual >= kSmallJumpUs) {
            log::getLogger()->debug("Strange USB latency lower bound estimation: {}  µs ({})", residual, sensor);
            rebase();
            log::getLogger()->debug("Apply small jump:  host time = {} µs (dev {}, {})", offsetOf(device), deviceId,
                                    sensor);
        } else {
            ++device.latencySampleCount;
            device.windowMaxResidual = std::max(device.windowMaxResidual, residual);
            // Keeps the bound at or above this sample's residual, so the returned time is not
            // later than reception. With an offset of 1,000,000, u = 5,000 and reception at
            // 1,004,800, the residual is 200; a bound of 200 gives 1,004,800 at origin 0.
            device.usbLatencyLowerBound = std::max(device.usbLatencyLowerBound, device.windowMaxResidual);
            if (device.latencySampleCount % kLatencyWindow == 0) {
                // Within a window the bound can only rise. Here it falls back to the largest
                // residual of the window just ended, so an old outlier does not shift the times
                // for good.
                device.usbLatencyLowerBound = device.windowMaxResidual;
                device.windowMaxResidual = 0;
                log::getLogger()->trace("USB latency lower bound reestimate : {} µs", device.usbLatencyLowerBound);
            }
        }
    }

    // Sources with clocks of their own must not set this reference, since it decides the wrap
    // counts of the device's sensors.
    if (sharedClock) {
        device.latestDeviceTime = u;
        device.hasLatestDeviceTime = true;
    }
    const std::int64_t t = offsetOf(device) - origin - device.usbLatencyLowerBound + u;
    // Both checks only log, so the clock is read only when their level is enabled.
    const auto logger = log::getLogger();
    if (logger->should_log(spdlog::level::debug)) {
        const std::int64_t now = getServerTimeNow();
        if (t - now > 100) {
            logger->debug("Sensor [{}] in future {} µs (usb latency lower bound: {} µs)", sensor, t - now,
                          device.usbLatencyLowerBound);
        }
    }
    if (sensor == "frame" && logger->should_log(spdlog::level::trace) && t > getServerTimeNow() - 1000) {
        const double nowForDelay = static_cast<double>(getServerTimeNow());
        const double nowForLine = static_cast<double>(getServerTimeNow());
        logger->trace("Warning: sensor [{}] too close to now: {} {} {}.", sensor, (nowForDelay - t) * 1e-6,
                      t * 1e-6, nowForLine * 1e-6);
    }
    return t;
}

// The prefix keeps the name apart from built-in sensors: an external "imu" becomes "external_imu",
// which neither fits the offset nor feeds the latency bound nor takes part in the shared device
// clock.
std::int64_t TimeServer::newExternalSensorData(const std::string& deviceId, const std::string& name,
                                               std::int64_t deviceTimestamp, std::int64_t hostTimestamp,
                                               std::int64_t period) {
    return newSensorData(deviceId, "external_" + name, deviceTimestamp, hostTimestamp, period);
}

// Searches for wrap counts under which all recent sensors imply the same boot time, hostTimestamp
// − count·period − last stamp, within the tolerance. With reception at 10,000, tolerance 300, a
// reference of period 4000 and stamp 1000, and another sensor of period 1000 and stamp 100, count
// 0 gives the reference 9,000 and count 1 gives the other 8,900, so they agree. The caller must
// hold the device's mutex and have added at least one sensor.
bool TimeServer::recomputeNumLoops(DeviceState& device, std::int64_t hostTimestamp) {
    auto& sensors = device.sensors;
    const auto backup = sensors;
    const std::int64_t tolerance = sensorTimeTolerance.load();
    // The search uses one reception time for every sensor, so the age of a sensor's last sample
    // adds directly to its error. A quarter of the tolerance limits that share.
    const auto recent = [&](const SensorState& s) { return hostTimestamp - s.lastHostTimestamp < tolerance / 4; };

    // The reference: the recent sensor with the longest period, ties to the first name.
    auto reference = sensors.begin();
    for (auto it = sensors.begin(); it != sensors.end(); ++it) {
        if (recent(it->second) && (it->second.period > reference->second.period || !recent(reference->second))) {
            reference = it;
        }
    }
    SensorState& ref = reference->second;
    ref.numLoops = -1;

    for (int i = 0; i < kMaxLoopCandidates; ++i) {
        const std::int64_t base = hostTimestamp - i * ref.period - ref.lastDeviceTimestamp;
        bool failed = false;
        for (auto it = sensors.begin(); it != sensors.end() && !failed; ++it) {
            SensorState& s = it->second;
            if (it == reference || !recent(s)) continue;
            for (int j = 0; j < kMaxLoopCandidates; ++j) {
                const std::int64_t candidate = hostTimestamp - j * s.period - s.lastDeviceTimestamp;
                if (magnitude(base - candidate) < tolerance) {
                    s.numLoops = j;
                    break;
                }
                // Candidates fall as j grows, so once one lies below the accepted range no later j
                // can match, and this reference count is given up.
                if (candidate < base - tolerance) {
                    failed = true;
                    break;
                }
            }
        }
        if (!failed) {
            // Counts are tried upwards, so the smallest one that fits wins.
            ref.numLoops = i;
            return true;
        }
    }
    // Rejected attempts have already written counts into the sensors, so the copy puts them all
    // back.
    sensors = backup;
    return false;
}

// Converts a stamp with the present wrap count and offset, without learning from it. The latency
// bound is not subtracted here, so the result differs from that of newSensorData by that amount.
std::int64_t TimeServer::getServerTime(const std::string& deviceId, const std::string& sensor,
                                       std::int64_t deviceTimestamp) {
    if (deviceTimestamp < 0 || deviceTimestamp > kMaxTimestamp) return kNoTime;
    DeviceState& device = deviceState(deviceId);
    std::lock_guard lock(device.mutex);
    const SensorState& state = device.sensors.try_emplace(sensor).first->second;
    if (!fitsOffset(sensor) && device.consistentSampleCount < kConsistentBeforeOthers) return kNoTime;
    return unwrapped(state, deviceTimestamp) + offsetOf(device) - hostTimeAtServerOrigin.load();
}

// Inverse of getServerTime for the same state. With offset 1,000,000, origin 0 and two wraps of
// 1000, stamp 300 maps to 1,002,300 and back to 300. If the wrap count changes in between, the
// result is off by whole periods.
std::int64_t TimeServer::getDeviceTime(const std::string& deviceId, const std::string& sensor,
                                       std::int64_t serverTime) {
    DeviceState& device = deviceState(deviceId);
    std::lock_guard lock(device.mutex);
    const SensorState& state = device.sensors.try_emplace(sensor).first->second;
    if (!fitsOffset(sensor) && device.consistentSampleCount < kConsistentBeforeOthers) return kNoTime;
    return serverTime + hostTimeAtServerOrigin.load() - state.numLoops * state.period - offsetOf(device);
}

// An unknown device gives −1 and a warning, and no state is created for it.
std::int64_t TimeServer::getHostTimeAtDeviceBoot(const std::string& deviceId) {
    DeviceState* device = findDevice(deviceId);
    if (!device) {
        log::getLogger()->warn("Cannot find device id : {}", deviceId);
        return -1;
    }
    std::lock_guard lock(device->mutex);
    return offsetOf(*device);
}

// Forgets the wraps and last stamps of one sensor. Its period stays, as do the device's offset and
// latency bound, which the other sensors share.
void TimeServer::reset(const std::string& deviceId, const std::string& sensor) {
    DeviceState* device = findDevice(deviceId);
    if (!device) return;
    std::lock_guard lock(device->mutex);
    const auto it = device->sensors.find(sensor);
    if (it == device->sensors.end()) return;
    it->second.numLoops = 0;
    it->second.lastDeviceTimestamp = 0;
    it->second.lastHostTimestamp = 0;
}

std::shared_ptr<TimeServer> getTimeServer() {
    // Never destroyed: streams may still convert times while the process shuts down.
    static const auto* server = new std::shared_ptr<TimeServer>(std::make_shared<TimeServer>(TimeServer::HostClock, 5000000));
    // Everyone shares one instance, created on the first call. With the HostClock origin of 0 its
    // server time equals host time, and the tolerance is 5 s.
    return *server;
}

}  // namespace wq
