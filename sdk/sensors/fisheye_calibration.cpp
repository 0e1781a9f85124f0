// The fisheye calibration of the fisheye camera object: the lazy load from device flash (the
// four-fisheye record or the legacy two-camera record) with plausibility checks and retries, or
// from the virtual device's file; replacement by the application; the write back to flash.
#include "sdk/core/device_driver.h"
#include "sdk/core/formatters.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/fisheye_cameras_impl.h"
#include "sdk/sensors/fisheye_resolutions.h"
#include "transport/hid/include/hid.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

namespace wq {

static_assert(std::endian::native == std::endian::little, "the flash record is little-endian");

namespace {

using Record = FourFisheyesCalibration;
constexpr int kReadAttempts = 5;
constexpr std::int32_t kMaxTimeShiftUs = 50000;
constexpr std::size_t kBlockBytes = 432;

bool realDevice(const std::shared_ptr<DeviceDriver>& driver) {
    return driver && driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL;
}

// The sizes of a camera as the flash stores them, kept for the size check's message.
struct FlashSize {
    double width = 1;
    double height = 1;
    bool valid() const { return detail::checkedImageSize(width) && detail::checkedImageSize(height); }
};

template <typename T>
void setPose(CalibrationEx& c, const T (&rotation)[9], const T (&translation)[3]) {
    for (int i = 0; i < 9; ++i) {
        c.pose.rotation[i] = rotation[i];
    }
    for (int i = 0; i < 3; ++i) {
        c.pose.translation[i] = translation[i];
    }
}

int sizeOf(double value) { return detail::checkedImageSize(value).value_or(0); }

// One camera of the four-fisheye record; `size` receives the stored image size (unchanged for a
// camera without a supported model).
CalibrationEx fromEntry(const Record::Camera& entry, int nbCamera, FlashSize& size) {
    CalibrationEx c;
    setPose(c, entry.rotation, entry.translation);
    const float* v = entry.intrinsics;
    switch (entry.intrinsicType) {
    case Record::UCM: {
        size = {v[5], v[6]};
        const UnifiedCameraModel m{sizeOf(v[5]), sizeOf(v[6]), v[0], v[1], v[2], v[3], v[4]};
        c.ucm.push_back(m);
        c.camerasModel.push_back(std::make_shared<Ucm>(m));
        break;
    }
    case Record::PDCM: {
        size = {v[9], v[10]};
        PolynomialDistortionCameraModel m;
        m.w = sizeOf(v[9]), m.h = sizeOf(v[10]);
        m.fx = v[0], m.fy = v[1], m.u0 = v[2], m.v0 = v[3];
        for (int i = 0; i < 5; ++i) {
            m.distor[i] = v[4 + i];
        }
        c.pdcm.push_back(m);
        c.camerasModel.push_back(std::make_shared<Pdcm>(m));
        break;
    }
    case Record::SEUCM: {
        size = {v[8], v[9]};
        const SpecialUnifiedCameraModel m{sizeOf(v[8]), sizeOf(v[9]), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        c.seucm.push_back(m);
        c.camerasModel.push_back(std::make_shared<Seucm>(m));
        break;
    }
    default:
        log::getLogger()->error("Reading intrinsic type of {} cameras calibration with unsupported intrinsic type {}",
                                nbCamera, static_cast<int>(entry.intrinsicType));
        break;
    }
    return c;
}

CalibrationEx fromLegacy(const FqSlam::unified_calibration& camera, FlashSize& size) {
    CalibrationEx c;
    setPose(c, camera.extrinsic.rotation, camera.extrinsic.translation);
    const FqSlam::unified& u = camera.intrinsic;
    size = {u.width, u.height};
    const UnifiedCameraModel m{sizeOf(u.width), sizeOf(u.height), u.fx, u.fy, u.u0, u.v0, u.xi};
    c.ucm.push_back(m);
    c.camerasModel.push_back(std::make_shared<Ucm>(m));
    return c;
}

bool checkSize(const FlashSize& size) {
    if (!size.valid()) {
        log::getLogger()->error("Read  fisheye calibration size error and will retry, {}x{}!", size.width,
                                size.height);
        return false;
    }
    return true;
}

// The model a camera is written with: exactly one UCM, else one PDCM, else one SEUCM.
std::optional<Record::IntrinsicType> writtenType(const CalibrationEx& c) {
    if (c.ucm.size() == 1) {
        return Record::UCM;
    }
    if (c.pdcm.size() == 1) {
        return Record::PDCM;
    }
    if (c.seucm.size() == 1) {
        return Record::SEUCM;
    }
    return std::nullopt;
}

Record::Camera toEntry(const CalibrationEx& c, Record::IntrinsicType type) {
    Record::Camera entry;
    for (int i = 0; i < 9; ++i) {
        entry.rotation[i] = static_cast<float>(c.pose.rotation[i]);
    }
    for (int i = 0; i < 3; ++i) {
        entry.translation[i] = static_cast<float>(c.pose.translation[i]);
    }
    entry.intrinsicType = type;
    float* v = entry.intrinsics;
    auto put = [&](std::initializer_list<double> values) {
        int i = 0;
        for (double value : values) {
            v[i++] = static_cast<float>(value);
        }
    };
    switch (type) {
    case Record::UCM: {
        const UnifiedCameraModel& m = c.ucm.front();
        put({m.fx, m.fy, m.u0, m.v0, m.xi, double(m.w), double(m.h)});
        break;
    }
    case Record::PDCM: {
        const PolynomialDistortionCameraModel& m = c.pdcm.front();
        put({m.fx, m.fy, m.u0, m.v0, m.distor[0], m.distor[1], m.distor[2], m.distor[3], m.distor[4], double(m.w),
             double(m.h)});
        break;
    }
    case Record::SEUCM: {
        const SpecialUnifiedCameraModel& m = c.seucm.front();
        put({m.fx, m.fy, m.u0, m.v0, m.eu, m.ev, m.alpha, m.beta, double(m.w), double(m.h)});
        break;
    }
    }
    return entry;
}

template <typename Target>
void copyPose(Target& extrinsic, const CalibrationEx& c) {
    std::copy(c.pose.rotation.begin(), c.pose.rotation.end(), extrinsic.rotation);
    std::copy(c.pose.translation.begin(), c.pose.translation.end(), extrinsic.translation);
}

// The two-camera record of older firmware, written before the four-fisheye record; its result is
// not used.
void writeLegacyRecord(FqSlam::HID& hid, const std::vector<CalibrationEx>& calibrations, std::int32_t shiftUs) {
    const auto& logger = log::getLogger();
    if (!calibrations.front().ucm.empty()) {
        FqSlam::stereo_fisheyes record;
        for (int i = 0; i < 2; ++i) {
            const CalibrationEx& c = calibrations[i];
            copyPose(record.calibrations[i].extrinsic, c);
            if (c.ucm.size() == 1) {
                const UnifiedCameraModel& m = c.ucm.front();
                record.calibrations[i].intrinsic = {m.fx, m.fy, m.u0, m.v0, m.xi, double(m.w), double(m.h)};
            } else {
                logger->error("Expect 1 UCM model fisheye cameras for calibration write, but {} provided.",
                              c.ucm.size());
            }
        }
        hid.writeStereoFisheyesCalibration(record, shiftUs);
    } else if (!calibrations.front().pdcm.empty()) {
        FqSlam::stereo_pdm_calibration record;
        for (int i = 0; i < 2; ++i) {
            const CalibrationEx& c = calibrations[i];
            copyPose(record.calibrations[i].extrinsic, c);
            if (c.pdcm.size() == 1) {
                const PolynomialDistortionCameraModel& m = c.pdcm.front();
                FqSlam::pdm& p = record.calibrations[i].intrinsic;
                p.fx = m.fx, p.fy = m.fy, p.u0 = m.u0, p.v0 = m.v0;
                std::copy(m.distor.begin(), m.distor.end(), p.k);
                p.width = m.w, p.height = m.h;
            } else {
                logger->error("Expect 1 UCM or PDM model fisheye cameras for calibration write, but {} provided.",
                              c.pdcm.size());
            }
        }
        hid.writeStereoFisheyesPDMCalibration(record);
    }
}

}  // namespace

namespace detail {

float determinant(std::array<float, 9> m, int n) {
    if (n == 2) {
        return m[0] * m[4] - m[3] * m[1];
    }
    float result = 0.0f;
    for (int p = 0; p < n; ++p) {
        std::array<float, 9> minor{};
        for (int r = 1; r < n; ++r) {
            int column = 0;
            for (int c = 0; c < n; ++c) {
                if (c != p) {
                    minor[3 * (r - 1) + column++] = m[3 * r + c];
                }
            }
        }
        const float sign = p % 2 == 0 ? 1.0f : -1.0f;
        result = result + sign * m[p] * determinant(minor, n - 1);
    }
    return result;
}

}  // namespace detail

// ---- checks --------------------------------------------------------------------------------------

bool FisheyeCamerasImpl::checkRotation(const CalibrationEx& calibration) {
    std::array<float, 9> values{};
    for (int i = 0; i < 9; ++i) {
        values[i] = static_cast<float>(calibration.pose.rotation[i]);
    }
    const float det = detail::determinant(values, 3);
    // A value that is not finite gives a determinant that is not either; both fail.
    if (!std::isfinite(det) || det < 0.9f) {
        log::getLogger()->error("Read  fisheye calibration rotation error and will retry, {} value: {}!",
                                calibration.pose.rotation, det);
        return false;
    }
    return true;
}

bool FisheyeCamerasImpl::checkTranslation(const CalibrationEx& calibration) {
    const auto& t = calibration.pose.translation;
    if (t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0) {
        log::getLogger()->error("Read  fisheye calibration translation error and will retry, value: {}!", t);
        return false;
    }
    return true;
}

bool FisheyeCamerasImpl::checkTranslationMaxValue(const CalibrationEx& calibration) {
    const auto& t = calibration.pose.translation;
    const bool finite = std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); });
    const double largest = std::max({std::abs(t[0]), std::abs(t[1]), std::abs(t[2])});
    if (!finite || largest > 0.5) {
        log::getLogger()->error("Read  fisheye calibration translation error and will retry, value: {}!", t);
        return false;
    }
    return true;
}

// ---- load ----------------------------------------------------------------------------------------

const std::vector<CalibrationEx>& FisheyeCamerasImpl::calibrationEx() const {
    std::lock_guard lock(m_calibrationMutex);
    loadLocked();
    return m_calibrations;
}

const std::vector<CalibrationEx>& FisheyeCamerasImpl::defaultcalibration() const {
    std::lock_guard lock(m_calibrationMutex);
    return m_defaultCalibrations;
}

const std::vector<Calibration>& FisheyeCamerasImpl::calibration() const {
    log::getLogger()->info("{}", __PRETTY_FUNCTION__);
    std::lock_guard lock(m_calibrationMutex);
    loadLocked();
    m_calibrationCache.assign(m_calibrations.begin(), m_calibrations.end());
    return m_calibrationCache;
}

std::pair<std::vector<CalibrationEx>, double> FisheyeCamerasImpl::calibrationSnapshot() const {
    std::lock_guard lock(m_calibrationMutex);
    loadLocked();
    return {m_calibrations, m_imuFisheyeTimeShiftUs.load() * 1e-6};
}

void FisheyeCamerasImpl::loadLocked() const {
    if (!m_calibrations.empty()) {
        return;
    }
    if (realDevice(m_driver)) {
        readCalibration();
        // A failed read leaves the object unloaded; the table waits for a read that gave cameras.
        if (!m_calibrations.empty()) {
            fetchCalibrationsForAllResolutions();
        }
        return;
    }
    std::vector<CalibrationEx> calibrations;
    double offset = 0.0;
    getFisheyeCalibrationFromFile(calibrations, offset, m_calibrationFolder);
    setCalibrationLocked(calibrations, offset);
}

void FisheyeCamerasImpl::applyDeviceTimeShift(std::int32_t shiftUs) const {
    if (shiftUs > -kMaxTimeShiftUs && shiftUs < kMaxTimeShiftUs) {
        m_imuFisheyeTimeShiftUs = shiftUs;
        return;
    }
    m_imuFisheyeTimeShiftUs = 0;
    log::getLogger()->debug("Strange IMU Fisheyes timeshift value: {} the value is ignored (use {} instead) ",
                            shiftUs, 0);
}

std::vector<CalibrationEx> FisheyeCamerasImpl::readCalibration() const {
    if (!realDevice(m_driver)) {
        return m_calibrations;
    }
    const std::shared_ptr<FqSlam::HID> hid = m_driver->hid();
    if (!hid) {
        throw std::runtime_error("Cannot read calibration, HID not initialized");
    }
    const auto& logger = log::getLogger();
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        m_calibrations.clear();
        std::array<std::uint8_t, kBlockBytes> block{};
        if (!hid->readFisheyesBufferCalibration(block)) {
            logger->error("readFisheyesBufferCalibration failed, will retry!");
            continue;
        }
        Record record;
        std::memcpy(static_cast<void*>(&record), block.data(), sizeof(record));
        logger->debug("readCalibration: fisheyes.version = {}, nbCamera = {}", record.version, record.nbCamera);

        std::vector<CalibrationEx> cameras;
        std::vector<FlashSize> sizes;
        const bool fourFisheye = record.version >= 1 && (record.nbCamera == 2 || record.nbCamera == 4);
        if (fourFisheye) {
            logger->debug("Load m_imuFisheyeTimeShiftUs={} ", record.imuFisheyeTimeShiftUs);
            applyDeviceTimeShift(record.imuFisheyeTimeShiftUs);
            for (int i = 0; i < record.nbCamera; ++i) {
                sizes.emplace_back();
                cameras.push_back(fromEntry(record.cameras[i], record.nbCamera, sizes.back()));
            }
        } else {
            FqSlam::stereo_fisheyes legacy;
            int shiftUs = 0;
            if (!hid->readStereoFisheyesCalibration(legacy, shiftUs)) {
                logger->error("Read Fisheyes calibration failed");
                return m_calibrations;
            }
            applyDeviceTimeShift(shiftUs);
            for (const auto& camera : legacy.calibrations) {
                sizes.emplace_back();
                cameras.push_back(fromLegacy(camera, sizes.back()));
            }
        }

        bool passed = true;
        for (std::size_t i = 0; i < cameras.size() && passed; ++i) {
            const CalibrationEx& c = cameras[i];
            passed = checkRotation(c) && checkTranslation(c) && checkTranslationMaxValue(c) && checkSize(sizes[i]);
            if (passed && fourFisheye) {
                logger->debug("Fisheyes calibration loaded:\nT{} = {}\n{}\ntimeshift = {} us", i, c.pose.translation,
                              c.pose.rotation, m_imuFisheyeTimeShiftUs.load());
            }
        }
        if (!passed) {
            continue;
        }
        if (!fourFisheye) {
            logger->debug("Fisheyes calibration loaded:\nT1 = {}\n{}\nT2 = {}\n{}\ntimeshift = {} us",
                          cameras[0].pose.translation, cameras[0].pose.rotation, cameras[1].pose.translation,
                          cameras[1].pose.rotation, m_imuFisheyeTimeShiftUs.load());
        }
        m_calibrations = cameras;
        m_defaultCalibrations.insert(m_defaultCalibrations.end(), cameras.begin(), cameras.end());
        return m_calibrations;
    }
    logger->error("Read Fisheye calibration failed 5 times, return empty calibration!");
    return m_calibrations;
}

// ---- set and write -------------------------------------------------------------------------------

double FisheyeCamerasImpl::getImuFisheyeTimestampOffset() const { return m_imuFisheyeTimeShiftUs.load() * 1e-6; }

bool FisheyeCamerasImpl::setCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) {
    std::lock_guard lock(m_calibrationMutex);
    setCalibrationLocked(calibrations, imuFisheyeShift);
    return true;
}

void FisheyeCamerasImpl::setCalibrationLocked(const std::vector<CalibrationEx>& calibrations,
                                              double imuFisheyeShift) const {
    if (&calibrations != &m_calibrations) {
        m_calibrations = calibrations;
    }
    const double shiftUs = imuFisheyeShift * 1e6;
    if (std::abs(shiftUs) < kMaxTimeShiftUs) {
        m_imuFisheyeTimeShiftUs = static_cast<std::int32_t>(shiftUs);
        return;
    }
    m_imuFisheyeTimeShiftUs = 0;
    log::getLogger()->debug("Strange IMU Fisheyes timeshift value: {} the value is ignored (use: {} instead)",
                            imuFisheyeShift, 0);
}

bool FisheyeCamerasImpl::writeCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) {
    if (!realDevice(m_driver)) {
        return writeFisheyeCalibrationToFile(calibrations, imuFisheyeShift, m_calibrationFolder);
    }
    const auto& logger = log::getLogger();
    if (calibrations.size() != 2 && calibrations.size() != 4) {
        logger->error("Expect 2 or 4 fisheye cameras for calibration write, but {} provided.", calibrations.size());
        return false;
    }
    // Everything is checked before the first transfer, so that a refused list leaves the flash as
    // it was.
    std::vector<Record::IntrinsicType> types;
    for (const CalibrationEx& c : calibrations) {
        const auto type = writtenType(c);
        if (!type) {
            logger->error("No camera model found.");
            return false;
        }
        types.push_back(*type);
    }
    const double shiftUs = imuFisheyeShift * 1e6;
    if (!std::isfinite(shiftUs) || shiftUs <= double(std::numeric_limits<std::int32_t>::min()) - 1.0 ||
        shiftUs >= double(std::numeric_limits<std::int32_t>::max()) + 1.0) {
        logger->error("Fisheye time offset {} s cannot be written", imuFisheyeShift);
        return false;
    }
    const auto shift = static_cast<std::int32_t>(shiftUs);
    const std::shared_ptr<FqSlam::HID> hid = m_driver->hid();
    if (!hid) {
        return false;
    }
    if (calibrations.size() == 2) {
        writeLegacyRecord(*hid, calibrations, shift);
    }
    Record record;
    record.version = 1;
    record.nbCamera = static_cast<std::int32_t>(calibrations.size());
    record.imuFisheyeTimeShiftUs = shift;
    for (std::size_t i = 0; i < calibrations.size(); ++i) {
        record.cameras[i] = toEntry(calibrations[i], types[i]);
    }
    std::array<std::uint8_t, kBlockBytes> block{};
    std::memcpy(block.data(), &record, sizeof(record));
    return hid->writeFisheyesBufferCalibration(block);
}

}  // namespace wq
