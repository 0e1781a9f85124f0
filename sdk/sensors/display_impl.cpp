/*
 * Switches the display by short HID commands and keeps the two eyes' calibration in memory,
 * loading it when a getter first needs it. Storage is chosen by isVirtual(): a JSON file through
 * the display_calibration_file functions, or the stereo PDM record in flash through the HID
 * object. Either way a read ends in m_calibrationsEx, from which calibration() and camerasModel()
 * derive their results. Memory and storage are changed separately: setCalibration replaces only
 * the list held, writeCalibration only what is stored, so a caller who wants both has to call
 * both.
 */
#include "sdk/sensors/display_impl.h"

#include "sdk/core/calibration_folder.h"
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/flash_pdm.h"
#include "sdk/core/formatters.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/display_calibration_file.h"
#include "transport/hid/include/hid.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

namespace wq {
namespace {

using Bytes = std::vector<unsigned char>;

// Display commands: 02 FE 20 and the operation (0D on, 0C off, 07 brightness with its level).
constexpr unsigned char kDisplayOn = 0x0D;
constexpr unsigned char kDisplayOff = 0x0C;
constexpr unsigned char kDisplayBrightness = 0x07;

// The entry's extrinsic and first PDM model in the device's record of one eye.
void fillEye(FqSlam::pdm_calibration& camera, const CalibrationEx& entry) {
    // The entry must have passed checkDisplayCalibrationForWrite, since front() below needs a
    // model.
    std::copy(entry.pose.rotation.begin(), entry.pose.rotation.end(), camera.extrinsic.rotation);
    std::copy(entry.pose.translation.begin(), entry.pose.translation.end(), camera.extrinsic.translation);
    camera.intrinsic = detail::blockOf(entry.pdcm.front());
}

}  // namespace

// The old content is dropped first, and each camera of the record gives one entry whether or not
// its values were ever set. The model is kept twice, as plain values in pdcm and as a Pdcm object
// in camerasModel.
void stereoCalibrationConvert(const FqSlam::stereo_pdm_calibration& pdm, std::vector<CalibrationEx>& calibrations) {
    calibrations.clear();
    for (const FqSlam::pdm_calibration& camera : pdm.calibrations) {
        CalibrationEx entry;
        std::copy(std::begin(camera.extrinsic.translation), std::end(camera.extrinsic.translation),
                  entry.pose.translation.begin());
        std::copy(std::begin(camera.extrinsic.rotation), std::end(camera.extrinsic.rotation),
                  entry.pose.rotation.begin());
        const PolynomialDistortionCameraModel model = detail::modelOf(camera.intrinsic);
        entry.pdcm.push_back(model);
        entry.camerasModel.push_back(std::make_shared<Pdcm>(model));
        calibrations.push_back(std::move(entry));
    }
}

DisplayImpl::DisplayImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)), m_calibrationTemplate(detail::displayJsonTemplate()) {}

DisplayImpl::~DisplayImpl() { log::getLogger()->trace("delete DisplayImplImpl"); }

// A missing driver counts as virtual. Code that runs only when this is false can therefore use
// m_driver without testing it, as the flash read and write do.
bool DisplayImpl::isVirtual() const { return !m_driver || m_driver->deviceSupport() == DEVICE_SUPPORT_VIRTUAL; }

// The file name is appended without a separator, so the folder string has to end in one. Without a
// driver or a device object the default folder is used.
std::string DisplayImpl::calibrationFilePath() const {
    const std::shared_ptr<DeviceImpl> device = m_driver ? m_driver->deviceImpl() : nullptr;
    const std::string folder = device ? device->calibrationFolder : detail::defaultCalibrationFolder();
    return folder + detail::kDisplayCalibrationFileName;
}

// Gives false without a driver or device object. The reply is fetched but its bytes are not looked
// at, so true means no more than that the exchange succeeded.
bool DisplayImpl::sendCommand(const Bytes& command) {
    const std::shared_ptr<DeviceImpl> device = m_driver ? m_driver->deviceImpl() : nullptr;
    Bytes reply;
    return device && device->hidWriteAndRead(command, reply);
}

bool DisplayImpl::open() {
    log::getLogger()->debug("open display");
    return sendCommand({0x02, 0xFE, 0x20, kDisplayOn});
}

bool DisplayImpl::close() {
    log::getLogger()->debug("close display");
    return sendCommand({0x02, 0xFE, 0x20, kDisplayOff});
}

bool DisplayImpl::setBrightnessLevel(int level) {
    log::getLogger()->debug("set display brightness to {}", level);
    // Only the low byte of the level is sent, with no clamping: 300 goes out as 44 and -1 as 255.
    return sendCommand({0x02, 0xFE, 0x20, kDisplayBrightness, static_cast<unsigned char>(level & 0xFF)});
}

// An empty list is the mark for "not read yet". A failed read leaves it empty, so the next getter
// call tries again, with the lock held during the transfer.
void DisplayImpl::readOnFirstUse() {
    if (!m_calibrationsEx.empty()) return;
    log::getLogger()->trace("Read display calibration for device {}", m_driver ? m_driver->serialNumber() : "");
    readCalibration();
}

const std::vector<CalibrationEx>& DisplayImpl::calibrationEx() {
    std::lock_guard lock(m_mutex);
    readOnFirstUse();
    return m_calibrationsEx;
}

const std::vector<Calibration>& DisplayImpl::calibration() {
    std::lock_guard lock(m_mutex);
    readOnFirstUse();
    // Rebuilt on every call so that a list installed by setCalibration shows up here too; just the
    // Calibration part of each entry is taken over.
    m_calibrations.assign(m_calibrationsEx.begin(), m_calibrationsEx.end());
    return m_calibrations;
}

// Does not trigger the first read, so the result is empty until a getter or setCalibration has
// filled the list. Eyes without a model are skipped: if only the right eye has one, it stands at
// index 0.
std::vector<std::shared_ptr<CameraModel>> DisplayImpl::camerasModel() {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<CameraModel>> models;
    for (const CalibrationEx& entry : m_calibrationsEx) {
        if (!entry.pdcm.empty()) models.push_back(std::make_shared<Pdcm>(entry.pdcm.front()));
    }
    return models;
}

bool DisplayImpl::setCalibration(const std::vector<CalibrationEx>& calibrations) {
    log::getLogger()->trace("Set display calibration for device {}", m_driver ? m_driver->serialNumber() : "");
    std::lock_guard lock(m_mutex);
    // The list is taken unchecked. Installing an empty one brings back the unread state, and the
    // next getter reads from storage again.
    m_calibrationsEx = calibrations;
    return true;
}

bool DisplayImpl::readCalibration() {
    const auto& logger = log::getLogger();
    if (isVirtual()) {
        std::ifstream file(calibrationFilePath(), std::ios::binary);
        if (!file) {
            logger->error("Display calibration file open failed");
            return false;
        }
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A text that is not a JSON object gives false and leaves the held list untouched.
        return detail::readDisplayCalibrationText(text, m_calibrationsEx);
    }
    const std::shared_ptr<FqSlam::HID> hid = m_driver->hid();
    FqSlam::stereo_pdm_calibration pdm;
    // The test comes before the conversion because that begins by clearing the held list.
    if (!hid || !hid->readStereoDisplayCalibration(pdm)) {
        logger->warn("Unable to read display calibration from device");
        return false;
    }
    stereoCalibrationConvert(pdm, m_calibrationsEx);
    logger->debug("Stereo display calibration loaded:\nLeft:\n{}Right:\n{}",
                  static_cast<const Calibration&>(m_calibrationsEx[0]),
                  static_cast<const Calibration&>(m_calibrationsEx[1]));
    return true;
}

// Neither path touches the two lists the mutex guards, so it is not taken, and the getters go on
// returning the calibration held before.
bool DisplayImpl::writeCalibration(const std::vector<CalibrationEx>& calibrations) {
    log::getLogger()->debug("Write display calibration on device {}", m_driver ? m_driver->serialNumber() : "");
    return isVirtual() ? writeToFile(calibrations) : writeToFlash(calibrations);
}

bool DisplayImpl::writeToFlash(const std::vector<CalibrationEx>& calibrations) {
    // Must precede the loop, where fillEye takes the first model of each entry.
    if (!detail::checkDisplayCalibrationForWrite(calibrations)) return false;
    // An eye without entry keeps the record's defaults: identity rotation, zero values.
    FqSlam::stereo_pdm_calibration pdm;
    // The record has room for two eyes, so further entries are ignored.
    for (std::size_t i = 0; i < calibrations.size() && i < 2; ++i) {
        fillEye(pdm.calibrations[i], calibrations[i]);
    }
    const std::shared_ptr<FqSlam::HID> hid = m_driver->hid();
    return hid && hid->writeStereoDisplayCalibration(pdm);
}

bool DisplayImpl::writeToFile(const std::vector<CalibrationEx>& calibrations) {
    // A refused list never reaches the open, which would empty the file.
    const std::optional<std::string> text = detail::displayCalibrationText(calibrations, m_calibrationTemplate);
    if (!text) return false;
    const auto& logger = log::getLogger();
    std::FILE* file = std::fopen(calibrationFilePath().c_str(), "w");
    if (!file) {
        logger->error("Display calibration file open failed");
        return false;
    }
    const bool written = std::fwrite(text->data(), 1, text->size(), file) == text->size();
    // The file is closed even after a short write. The result of fclose counts as well, because
    // buffered bytes may reach the disk only then and a full disk can show up first at this point.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        logger->error("Display calibration file write failed");
        return false;
    }
    return true;
}

}  // namespace wq
