// The per-resolution fisheye calibrations: the device's resolution list, the calibrations scaled
// from the native one, and the current resolution handed to the video transport.
#include "sdk/sensors/fisheye_resolutions.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/formatters.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/fisheye_cameras_impl.h"
#include "transport/uvc/include/uvc.h"
#include "transport/vsc/include/vsc.h"

#include <cmath>

namespace wq {
namespace detail {
namespace {

// Layout of the resolution reply: five header bytes, the last of them the entry count, then six
// bytes per entry. The minimum of 11 is the header plus one entry, so a shorter reply is refused
// even when its count is 0.
constexpr std::size_t kHeaderBytes = 5;
constexpr std::size_t kEntryBytes = 6;
constexpr std::size_t kMinimumReplyBytes = 11;

// Width and height scaled by e and truncated; false when either leaves the image size range.
template <typename Model>
bool scaleSize(Model& model, double e) {
    // Both sizes are computed before either is stored, so a refused size leaves w and h as they
    // were. 1280x800 with e = 0.5 becomes 640x400.
    const auto w = checkedImageSize(model.w * e);
    const auto h = checkedImageSize(model.h * e);
    if (!w || !h) {
        return false;
    }
    model.w = *w;
    model.h = *h;
    return true;
}

// The first model of a kind, when its width is not `width`: sizes, focal lengths and principal
// point (and what `scaleMore` adds) times width / model width. False when a size leaves the range.
template <typename Model, typename ScaleMore>
bool scaleFirstModel(std::vector<Model>& models, int width, const char* kind, std::size_t k, ScaleMore scaleMore) {
    // An absent model kind counts as fitting, because a calibration need not carry all three
    // kinds. A model already at the target width keeps its exact values.
    if (models.empty() || models.front().w == width) {
        return true;
    }
    Model& m = models.front();
    // Taken before scaleSize() overwrites m.w. A model width of 0 makes e infinite, and 0 times
    // infinity is NaN, which checkedImageSize() refuses.
    const double e = static_cast<double>(width) / m.w;
    const int oldW = m.w;
    const int oldH = m.h;
    // The result is returned, not acted on here: after a failure the focal lengths and principal
    // point are scaled while the sizes are not, so the caller has to discard the model.
    const bool fits = scaleSize(m, e);
    m.fx *= e, m.fy *= e, m.u0 *= e, m.v0 *= e;
    scaleMore(m, e);
    log::getLogger()->debug("Use {}x{} {} calibartion to compute {}x{} {} for FE #{}", oldW, oldH, kind, m.w, m.h,
                            kind, k);
    return fits;
}

}  // namespace

// Only the product is compared, because the transport's mode values are themselves pixel counts:
// 640x400 is looked up as 256000.
bool isStereoResolution(std::int64_t pixels) {
    return pixels == FqSlam::RESOLUTION_640x400 || pixels == FqSlam::RESOLUTION_640x480 ||
           pixels == FqSlam::RESOLUTION_1280x720 || pixels == FqSlam::RESOLUTION_1280x800;
}

std::optional<int> checkedImageSize(double value) {
    // NaN has to be caught here: both range comparisons below are false for it, and converting it
    // to int is undefined.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // The range applies after truncation, so 0.9 is refused as 0 while 65535.7 is accepted as
    // 65535.
    const double truncated = std::trunc(value);
    if (truncated < 1.0 || truncated > 65535.0) {
        return std::nullopt;
    }
    return static_cast<int>(truncated);
}

std::optional<std::vector<FisheyeResolution>> parseFisheyeResolutions(const std::vector<std::uint8_t>& reply) {
    const auto& logger = log::getLogger();
    if (reply.size() < kMinimumReplyBytes) {
        logger->error("Cannot get the available resolutions for the Fisheyes (buffer size {} < {}).", reply.size(),
                      kMinimumReplyBytes);
        return std::nullopt;
    }
    const std::size_t n = reply[4];
    // The count comes from the device, so the length is checked against it before any entry is
    // read: two entries need 17 bytes. Extra bytes at the end are ignored.
    const std::size_t needed = kEntryBytes * n + kHeaderBytes;
    if (reply.size() < needed) {
        logger->error(
            "Cannot get the available resolutions for the Fisheyes (buffer should contain {} resolution but "
            "buffersize {} < {}).",
            n, reply.size(), needed);
        return std::nullopt;
    }
    // A count of 0 gives an empty list, which callers can tell from the nullopt of a malformed
    // reply.
    std::vector<FisheyeResolution> entries(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t* entry = reply.data() + kHeaderBytes + kEntryBytes * k;
        // Sizes arrive low byte first: 0x80 0x02 reads as 128 + 512 = 640.
        entries[k].width = entry[0] | (entry[1] << 8);
        entries[k].height = entry[2] | (entry[3] << 8);
        entries[k].flags = entry[4];
        entries[k].extra = entry[5];
    }
    return entries;
}

std::optional<FisheyeCamerasEx::ResolutionMode> resolutionModeOfWidth(int width) {
    // The bands are tested from the widest down, so the order matters: 1280 gives high, 640
    // medium, 320 low, and anything under 300 no mode.
    if (width >= 1000) {
        return FisheyeCamerasEx::RESOLUTION_HIGH;
    }
    if (width >= 600) {
        return FisheyeCamerasEx::RESOLUTION_MEDIUM;
    }
    if (width >= 300) {
        return FisheyeCamerasEx::RESOLUTION_LOW;
    }
    return std::nullopt;
}

std::optional<std::vector<CalibrationEx>> scaleCalibrations(const std::vector<CalibrationEx>& native, int width) {
    const auto& logger = log::getLogger();
    std::vector<CalibrationEx> scaled;
    scaled.reserve(native.size());
    for (std::size_t k = 0; k < native.size(); ++k) {
        // Scaling works on a copy, so the native list stays usable for the next resolution.
        CalibrationEx c = native[k];
        const bool ucmFits = scaleFirstModel(c.ucm, width, "UCM", k, [](UnifiedCameraModel&, double) {});
        const bool pdcmFits =
            scaleFirstModel(c.pdcm, width, "PDCM", k, [](PolynomialDistortionCameraModel&, double) {});
        const bool seucmFits = scaleFirstModel(c.seucm, width, "SEUCM", k, [](SpecialUnifiedCameraModel& m, double e) {
            // eu and ev take the same factor as fx and fy; the other two kinds pass an empty
            // function because nothing further is scaled for them.
            m.eu *= e;
            m.ev *= e;
        });
        const bool sizesFit = ucmFits && pdcmFits && seucmFits;
        // One camera that cannot be scaled rejects the whole list, so a stored resolution holds as
        // many cameras as the native list.
        if (!sizesFit) {
            logger->error("Cannot scale FE calibration #{} to width {}", k, width);
            return std::nullopt;
        }
        // camerasModel holds separate model objects, which the scaling above has not touched. The
        // first is rebuilt from the scaled parameters so that both forms agree, preferring SEUCM,
        // then UCM, then PDCM. Without any of these it is dropped rather than left at the old
        // size.
        if (!c.camerasModel.empty() && c.camerasModel.front() && c.camerasModel.front()->width() != width) {
            c.camerasModel.erase(c.camerasModel.begin());
            std::shared_ptr<CameraModel> model;
            if (!c.seucm.empty()) {
                model = std::make_shared<Seucm>(c.seucm.front());
            } else if (!c.ucm.empty()) {
                model = std::make_shared<Ucm>(c.ucm.front());
            } else if (!c.pdcm.empty()) {
                model = std::make_shared<Pdcm>(c.pdcm.front());
            }
            if (model) {
                c.camerasModel.insert(c.camerasModel.begin(), std::move(model));
            }
        }
        scaled.push_back(std::move(c));
    }
    return scaled;
}

}  // namespace detail

// Needs a non-null m_driver. True means that the pixel count is a known one, not that a transport
// took it: another channel name or an absent transport also returns true.
bool FisheyeCamerasImpl::setTransportResolution(std::int64_t pixels) const {
    const std::string channel = m_driver->description().fe_channel;
    if (!detail::isStereoResolution(pixels)) {
        log::getLogger()->error("Cannot change [{}] FE resolution mode {}.", channel, pixels);
        return false;
    }
    const auto mode = static_cast<FqSlam::ResolutionMode>(pixels);
    if (channel == "UVC") {
        if (const auto uvc = m_driver->uvc()) {
            uvc->setStereoResolutionMode(mode);
        }
    } else if (channel == "VSC") {
        if (const auto vsc = m_driver->vsc()) {
            vsc->setResolutionMode(mode);
        }
    }
    return true;
}

std::map<FisheyeCamerasEx::ResolutionMode, std::vector<CalibrationEx>>
FisheyeCamerasImpl::calibrationsPerResolution() const {
    // Returns a copy, so the caller can use it after the lock is released. The mutex is not
    // recursive: code already holding it must read the member directly.
    std::lock_guard lock(m_calibrationMutex);
    return m_calibrationsPerResolution;
}

std::map<FisheyeCamerasEx::ResolutionMode, std::vector<CalibrationEx>>
FisheyeCamerasImpl::fetchCalibrationsForAllResolutions() const {
    // A filled table is final and the device is not asked again; a failed read leaves it empty, so
    // a later call retries.
    if (!m_calibrationsPerResolution.empty()) {
        return m_calibrationsPerResolution;
    }
    const auto& logger = log::getLogger();
    const std::shared_ptr<DeviceImpl> device = m_driver ? m_driver->deviceImpl() : nullptr;
    std::vector<unsigned char> reply;
    if (!device || !device->hidWriteAndRead({0x02, 0xCA, 0x13, 0x00}, reply)) {
        logger->error("Cannot get the available resolutions for the Fisheyes.");
        return {};
    }
    const auto entries = detail::parseFisheyeResolutions(reply);
    if (!entries) {
        return {};
    }
    logger->trace("Try to read {} FE resolutions.", entries->size());
    // m_calibrations must still hold the native calibration on entry, since every resolution is
    // scaled from it; it may be replaced further down.
    const std::vector<CalibrationEx> native = m_calibrations;
    std::optional<ResolutionMode> currentMode;
    int index = 0;
    for (const detail::FisheyeResolution& entry : *entries) {
        if (entry.native()) {
            if (native.empty()) {
                logger->error("Camera nativeCalib are empty");
                return m_calibrationsPerResolution;
            }
            int width = 0;
            int height = 0;
            if (!native.front().camerasModel.empty() && native.front().camerasModel.front()) {
                width = native.front().camerasModel.front()->width();
                height = native.front().camerasModel.front()->height();
            } else {
                logger->error("All camera model are empty");
            }
            // A mismatch is only logged. Scaling still works from the calibration's own width, not
            // from the one the device reports.
            if (width != entry.width) {
                logger->error("FE current calibration is {}x{} but native calibration is {}x{}.", width, height,
                              entry.width, entry.height);
            }
        }
        // Set only when this entry's list went into the table, so a current entry that is
        // unavailable or cannot be scaled never becomes currentMode.
        std::optional<ResolutionMode> stored;
        if (entry.available()) {
            logger->trace("Resolution #{}: {}x{} isNativeCalibration={} extra={:x}", index++, entry.width,
                          entry.height, entry.native(), entry.extra);
            if (const auto mode = detail::resolutionModeOfWidth(entry.width)) {
                if (auto scaled = detail::scaleCalibrations(native, entry.width)) {
                    // Two widths in the same band share one key, and the later entry replaces the
                    // earlier.
                    m_calibrationsPerResolution[*mode] = std::move(*scaled);
                    stored = mode;
                }
            } else {
                logger->error("Cannot support resolution {}x{} for FE.", entry.width, entry.height);
            }
        }
        if (entry.current()) {
            logger->trace("Current FE resolution: {}x{} extra={:x}", entry.width, entry.height, entry.extra);
            if (stored) {
                currentMode = stored;
            }
        }
    }

    logger->trace("Loaded {} resolutions for FE", m_calibrationsPerResolution.size());
    for (const auto& [mode, calibrations] : m_calibrationsPerResolution) {
        logger->trace("FE Resolution: #{}", static_cast<int>(mode));
        for (const CalibrationEx& c : calibrations) {
            logger->trace("{}", static_cast<const Calibration&>(c));
        }
    }

    // A single stored resolution is used whatever the device marks as current. With several and
    // none current, medium is looked up for the transport and m_calibrations stays native.
    ResolutionMode mode = RESOLUTION_MEDIUM;
    if (m_calibrationsPerResolution.size() == 1) {
        mode = m_calibrationsPerResolution.begin()->first;
        m_calibrations = m_calibrationsPerResolution.begin()->second;
    } else if (currentMode) {
        mode = *currentMode;
        m_calibrations = m_calibrationsPerResolution[mode];
    }

    std::int64_t width = 0;
    std::int64_t height = 0;
    // Looked up with find() because operator[] would add an empty list for a mode the device does
    // not offer.
    const auto found = m_calibrationsPerResolution.find(mode);
    if (found != m_calibrationsPerResolution.end() && !found->second.empty()) {
        const CalibrationEx& first = found->second.front();
        // Same preference order as the model rebuilt in scaleCalibrations(), so the transport gets
        // the size that model has.
        if (!first.seucm.empty()) {
            logger->debug("FishEye resolution use seucm calibration!");
            width = first.seucm.front().w, height = first.seucm.front().h;
        } else if (!first.ucm.empty()) {
            logger->debug("FishEye resolution use ucm calibration!");
            width = first.ucm.front().w, height = first.ucm.front().h;
        } else if (!first.pdcm.empty()) {
            logger->debug("FishEye resolution use pdcm calibration!");
            width = first.pdcm.front().w, height = first.pdcm.front().h;
        }
    }
    setTransportResolution(width * height);
    return m_calibrationsPerResolution;
}

}  // namespace wq
