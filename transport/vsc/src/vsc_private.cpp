// The VSC engine's threads: start and stop, the reader that keeps the bulk IN transfer in flight
// and its completion, and the publisher that finishes stereo packets and calls the callbacks.
#include "transport/vsc/src/vsc_private.h"

#include "transport/common/include/stereo_block.h"
#include "transport/platform/thread_name.h"
#include "transport/vsc/src/tof_processor.h"
#include "transport/vsc/src/vsc_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace FqSlam {

namespace log = wq::vsc::log;
using namespace std::chrono_literals;

namespace {

constexpr int kTransferLength = 8388608;
constexpr int64_t kStartTimeout_us = 3000000;
constexpr int kCancelPasses = 10;
constexpr auto kCancelGrace = 200ms;
constexpr int kResubmitLimit = 10;
constexpr int kMaxKeypoints = 768;

const char* statusName(int status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return "LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_TRANSFER_ERROR: return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT: return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED: return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL: return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE: return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW: return "LIBUSB_TRANSFER_OVERFLOW";
    default: return "UNKNOWN";
    }
}

}  // namespace

VSC_Private::VSC_Private()
    : m_usb(platform::usbBackend()),
      m_clock(platform::clock()),
      m_sony_setup(std::make_shared<SonyTofSetup>()),
      m_tof_processor(std::make_unique<TofProcessor>(platform::tofDataPath())) {}

VSC_Private::~VSC_Private() {
    if (onPublisherThread()) {
        // Destroyed from its own callback: the publisher cannot join itself.
        m_stop = true;
        std::lock_guard lock(m_thread_mutex);
        if (m_reader_thread.joinable()) {
            m_reader_thread.join();
        }
        if (m_publisher_thread.joinable()) {
            m_publisher_thread.detach();
        }
    } else {
        stop();
    }
    libusb_transfer* abandoned = m_abandoned_transfer.load();
    if (abandoned != nullptr) {
        std::unique_lock lock(m_abandoned_link->mutex);
        if (m_transfer_submitted.load() <= 0) {
            lock.unlock();
            freeTransfer(abandoned, m_abandoned_link);
        } else {
            log::error("VSC transfer still in flight at destruction; left to libusb");
            m_abandoned_link->owner = nullptr;
        }
        m_abandoned_transfer = nullptr;
        m_abandoned_link = nullptr;
    }
}

void VSC_Private::freeTransfer(libusb_transfer* transfer, TransferLink* link) {
    {
        // A completion that has just given the transfer back may still be leaving the callback.
        std::lock_guard lock(link->mutex);
    }
    m_usb.free_transfer(transfer);
    delete link;
}

void VSC_Private::bind(libusb_context* context, libusb_device* device, libusb_device_handle* handle,
                       std::shared_ptr<HID> hid) {
    stop();
    m_context = context;
    m_device = device;
    m_handle = handle;
    m_hid = std::move(hid);
}

std::shared_ptr<spdlog::logger> VSC_Private::getLogger() const { return log::getLogger(); }

bool VSC_Private::hasDevice() const {
    if (m_handle == nullptr) {
        log::error("VSC channel has no device");
        return false;
    }
    return true;
}

void VSC_Private::releaseOnPublisherExit(std::unique_ptr<VSC_Private> self) { m_self = std::move(self); }

bool VSC_Private::onPublisherThread() const { return m_publisher_std_id.load() == std::this_thread::get_id(); }

bool VSC_Private::anyStreamEnabled() const {
    return m_cnn_enabled || m_rgb_enabled || m_rgb2_enabled || m_tof_enabled || m_stereo_enabled ||
           m_stereo_b_enabled || m_sgbm_enabled || m_audio_enabled || m_speaker_enabled || m_eyetracking_enabled ||
           m_thermal_enabled || m_edge_loc_enabled;
}

int VSC_Private::numSlots() const {
    return static_cast<int>(m_tof_signal.num_slots() + m_rgb_signal.num_slots() + m_rgb2_signal.num_slots() +
                            m_stereo_signal.num_slots() + m_stereo_b_signal.num_slots() +
                            m_eyetracking_signal.num_slots() + m_audio_signal.num_slots() +
                            m_sgbm_signal.num_slots());
}

// ---- start and stop ----------------------------------------------------------------------------

bool VSC_Private::start() {
    if (onPublisherThread()) {
        log::error("VSC_Private::start called from a VSC callback: refused");
        return false;
    }
    log::debug("VSC_Private start");
    stop();
    if (!hasDevice()) {
        return false;
    }
    {
        std::lock_guard lock(m_thread_mutex);
        {
            std::lock_guard state(m_reader_state_mutex);
            m_reader_ended = false;
        }
        m_stop = false;
        m_reader_thread = std::thread([this] { run(); });
    }
    // Bounded on the transport clock: a reader that can never claim the interface retries for ever.
    const int64_t begin = m_clock.now_us();
    {
        std::unique_lock state(m_reader_state_mutex);
        while (!m_running && !m_reader_ended) {
            if (m_clock.now_us() - begin > kStartTimeout_us) {
                break;
            }
            m_reader_state.wait_for(state, 1ms);
        }
    }
    if (!m_running) {
        log::error("VSC reader did not start within {} ms", kStartTimeout_us / 1000);
        stop();
        return false;
    }
    // The publisher starts once the reader streams, so that its idle pauses do not run the
    // transport clock on while the reader is still claiming the interface.
    std::lock_guard lock(m_thread_mutex);
    if (!m_stop) {
        m_publisher_thread = std::thread([this] { publish(); });
    }
    return true;
}

void VSC_Private::stop() {
    log::debug("VSC_Private stop");
    m_stop.exchange(true);
    if (onPublisherThread()) {
        // A callback stopping its own engine: wait for the reader to end; the publisher ends when
        // the callback returns, and a later start, stop or the destructor joins both.
        std::unique_lock state(m_reader_state_mutex);
        m_reader_state.wait(state, [this] { return m_reader_ended; });
        return;
    }
    std::lock_guard lock(m_thread_mutex);
    if (m_reader_thread.joinable()) {
        m_reader_thread.join();
    }
    if (m_publisher_thread.joinable()) {
        m_publisher_thread.join();
        m_publisher_thread_id = 0;
    }
    m_publisher_std_id = std::thread::id{};
}

bool VSC_Private::waitForStarted(int timeout_us) {
    const int64_t begin = m_clock.now_us();
    while (!m_running) {
        if (timeout_us > 0 && m_clock.now_us() - begin > timeout_us) {
            return false;
        }
        m_clock.sleep_for(1ms);
    }
    return true;
}

// ---- reader ------------------------------------------------------------------------------------

int VSC_Private::findVendorInterface() {
    int found = -1;
    libusb_config_descriptor* config = nullptr;
    if (m_device != nullptr && m_usb.get_active_config_descriptor(m_device, &config) == LIBUSB_SUCCESS && config) {
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& interface = config->interface[i];
            for (int a = 0; a < interface.num_altsetting; ++a) {
                if (interface.altsetting[a].bInterfaceClass == LIBUSB_CLASS_VENDOR_SPEC) {
                    found = interface.altsetting[a].bInterfaceNumber;
                }
            }
        }
        m_usb.free_config_descriptor(config);
    }
    if (found < 0) {
        log::warn("Interface type LIBUSB_CLASS_VENDOR_SPEC not found, using default interface 0");
        found = 0;
    }
    return found;
}

// Claims, detaching an active kernel driver and claiming again when the first claim fails; on
// failure a detached driver is re-attached.
bool VSC_Private::claimInterface(int interfaceNumber, bool* detached) {
    *detached = false;
    int claimed = m_usb.claim_interface(m_handle, interfaceNumber);
    if (claimed < 0) {
        log::error("libusb_claim_interface() error: {} ({})", m_usb.error_name(claimed), claimed);
        if (m_usb.has_capability(LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER) &&
            m_usb.kernel_driver_active(m_handle, interfaceNumber) == 1) {
            log::debug("A kernel driver is active, trying to detach it...");
            const int detach = m_usb.detach_kernel_driver(m_handle, interfaceNumber);
            if (detach < 0) {
                log::error("libusb_detach_kernel_driver() error: {} ({})", m_usb.error_name(detach), detach);
            } else {
                log::debug("Kernel driver detached");
                *detached = true;
                claimed = m_usb.claim_interface(m_handle, interfaceNumber);
                if (claimed < 0) {
                    log::error("libusb_claim_interface() error: {} ({})", m_usb.error_name(claimed), claimed);
                }
            }
        }
    }
    if (claimed < 0) {
        log::error("Failed to claim interface");
        if (*detached) {
            log::debug("Re-attaching kernel driver...");
            const int attached = m_usb.attach_kernel_driver(m_handle, interfaceNumber);
            if (attached < 0) {
                log::error("libusb_attach_kernel_driver() error: {} ({})", m_usb.error_name(attached), attached);
            }
            *detached = false;
        }
        return false;
    }
    return true;
}

void VSC_Private::releaseInterface(int interfaceNumber, bool detached) {
    log::debug("Releasing interface: {}", interfaceNumber);
    const int released = m_usb.release_interface(m_handle, interfaceNumber);
    if (released < 0) {
        log::error("libusb_release_interface() error: {} ({})", m_usb.error_name(released), released);
    }
    if (detached) {
        log::debug("Re-attaching kernel driver...");
        const int attached = m_usb.attach_kernel_driver(m_handle, interfaceNumber);
        if (attached < 0) {
            log::error("libusb_attach_kernel_driver() error: {} ({})", m_usb.error_name(attached), attached);
        }
    }
}

void VSC_Private::run() {
    platform::setCurrentThreadName("wq_sdk_vsc");
    log::debug("VSC usb buffer size: {}", kTransferLength);
    const auto pauseAfterFailure = [this] {
        m_reader_state.notify_all();
        m_clock.sleep_for(1s);
    };
    while (!m_stop) {
        if (m_abandoned_transfer != nullptr && m_transfer_submitted.load() <= 0) {
            freeTransfer(m_abandoned_transfer.load(), m_abandoned_link);
            m_abandoned_transfer = nullptr;
            m_abandoned_link = nullptr;
        }
        const int interfaceNumber = findVendorInterface();
        if (m_handle == nullptr) {
            log::error("USB Device handle is NULL!");
            pauseAfterFailure();
            continue;
        }
        bool detached = false;
        if (!claimInterface(interfaceNumber, &detached)) {
            pauseAfterFailure();
            continue;
        }
        m_clock.sleep_for(100ms);
        if (m_abandoned_transfer == nullptr) {
            m_transfer_submitted = 0;
        }
        m_resubmit_failures = 0;
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kTransferLength]);
        libusb_transfer* transfer = buffer ? m_usb.alloc_transfer(0) : nullptr;
        if (transfer == nullptr) {
            log::error("libusb_alloc_transfer() failed");
            releaseInterface(interfaceNumber, detached);
            pauseAfterFailure();
            continue;
        }
        auto* link = new TransferLink;
        link->owner = this;
        link->usb = &m_usb;
        libusb_fill_bulk_transfer(transfer, m_handle, kBulkIn, buffer.get(), kTransferLength, &internalCallback,
                                  link, 0);
        const int submitted = m_usb.submit_transfer(transfer);
        if (submitted < 0) {
            log::error("libusb_submit_transfer() error: {} ({})", m_usb.error_name(submitted), submitted);
            freeTransfer(transfer, link);
            releaseInterface(interfaceNumber, detached);
            pauseAfterFailure();
            continue;
        }
        log::info("libusb_submit_transfer {}/{} success", 1, 1);
        ++m_transfer_submitted;
        {
            std::lock_guard state(m_reader_state_mutex);
            m_running = true;
        }
        m_reader_state.notify_all();
        log::debug("VSC loop started");
        // A pass also ends when the completion gave up resubmitting: nothing is in flight then.
        while (!m_stop && m_transfer_submitted.load() > 0) {
            m_clock.sleep_for(100ms);
        }
        log::debug("Stopping VSC loop...");
        if (m_transfer_submitted.load() > 0) {
            for (int pass = 0; m_transfer_submitted.load() > 0; ++pass) {
                log::info("Waiting for VSC transfer cancelation... (remaning transfers: {})",
                          m_transfer_submitted.load());
                if (pass == kCancelPasses) {
                    log::error("Cannot cancel VSC transfer, libusb_close() may hang or crash");
                    break;
                }
                log::info("Canceling VSC transfer...");
                const int cancelled = m_usb.cancel_transfer(transfer);
                if (cancelled < 0 && cancelled != LIBUSB_ERROR_NOT_FOUND) {
                    log::error("libusb_cancel_transfer() error: {} ({})", m_usb.error_name(cancelled), cancelled);
                }
                m_clock.sleep_for(100ms);
                // The completion arrives on the event thread; give it real time as well, so that a
                // clock that does not really wait cannot make the passes run out first.
                std::unique_lock state(m_reader_state_mutex);
                m_reader_state.wait_for(state, kCancelGrace, [this] { return m_transfer_submitted.load() <= 0; });
            }
        } else if (m_transfer_submitted.load() < 0) {
            log::error("VSC transfer in bad state, m_transfer_submitted: {}", m_transfer_submitted.load());
        }
        log::debug("VSC loop stopped");
        if (m_transfer_submitted.load() > 0) {
            // Still owned by libusb: freeing it now would let the completion write into freed memory.
            link->buffer = std::move(buffer);
            m_abandoned_link = link;
            m_abandoned_transfer = transfer;
        } else {
            freeTransfer(transfer, link);
            buffer.reset();
        }
        releaseInterface(interfaceNumber, detached);
        if (m_stop) {
            break;
        }
        pauseAfterFailure();
    }
    {
        std::lock_guard state(m_reader_state_mutex);
        m_running = false;
        m_reader_ended = true;
    }
    m_reader_state.notify_all();
}

void LIBUSB_CALL VSC_Private::internalCallback(libusb_transfer* transfer) {
    auto* link = static_cast<TransferLink*>(transfer->user_data);
    std::unique_lock lock(link->mutex);
    if (link->owner != nullptr) {
        link->owner->onTransferComplete(transfer);
        return;
    }
    // The engine is gone: nobody else will ever free this transfer.
    lock.unlock();
    log::info("Abandoned VSC transfer completed: {} ({}), freed", statusName(transfer->status),
              static_cast<int>(transfer->status));
    link->usb->free_transfer(transfer);
    delete link;
}

void VSC_Private::onTransferComplete(libusb_transfer* transfer) {
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        try {
            process_payload(transfer->buffer, static_cast<unsigned>(std::max(transfer->actual_length, 0)));
        } catch (const std::exception& error) {
            log::error("VSC payload dropped: {}", error.what());
        }
        break;
    case LIBUSB_TRANSFER_ERROR:
        log::error("VSC transfer status: {} ({})", statusName(transfer->status), static_cast<int>(transfer->status));
        break;
    case LIBUSB_TRANSFER_CANCELLED:
    case LIBUSB_TRANSFER_NO_DEVICE:
        log::warn("VSC device disconnected, transfer status: {} ({})", statusName(transfer->status),
                  static_cast<int>(transfer->status));
        m_stop = true;
        break;
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
        log::warn("VSC transfer status: {} ({})", statusName(transfer->status), static_cast<int>(transfer->status));
        break;
    default:
        break;
    }
    bool inFlight = false;
    while (!m_stop && transfer != m_abandoned_transfer) {
        const int submitted = m_usb.submit_transfer(transfer);
        if (submitted == LIBUSB_SUCCESS || submitted == LIBUSB_ERROR_BUSY) {
            m_resubmit_failures = 0;
            inFlight = true;
            break;
        }
        if (submitted == LIBUSB_ERROR_NO_DEVICE) {
            log::error("VSC transfer error: LIBUSB_ERROR_NO_DEVICE");
            m_stop = true;
            break;
        }
        log::error("libusb_submit_transfer() while submit transfer {}. Error: {} ({})",
                   m_transfer_submitted.load() - 1, m_usb.error_name(submitted), submitted);
        if (++m_resubmit_failures >= kResubmitLimit) {
            log::error("Too much VSC transfer errors");
            break;
        }
    }
    if (!inFlight) {
        std::lock_guard state(m_reader_state_mutex);
        --m_transfer_submitted;
        m_reader_state.notify_all();
    }
}

// ---- publisher ---------------------------------------------------------------------------------

void readVscStereoBlock(stereo& packet, uint32_t fallbackWidth, uint32_t fallbackHeight) {
    if (!packet.data || packet.dataSize == 0) {
        return;
    }
    const uint8_t* data = packet.data.get();
    const std::size_t size = packet.dataSize;
    const bool four = packet.images.size() == 4;
    const uint32_t frameNumber = block::readFrameTime(packet);
    if (!packet.timestampValid) {
        log::trace("No frame No");
        log::debug("Fisheye image without timestamp (n:{}, t:{}, m:{})", frameNumber,
                   block::read<uint64_t>(data, size, block::kDeviceTime).value_or(0),
                   block::read<float>(data, size, block::kAuxValue).value_or(0.0f));
    }
    for (auto& [position, image] : packet.images) {
        image.keypoints.clear();
    }
    uint32_t width = fallbackWidth;
    uint32_t height = fallbackHeight;
    const auto first = packet.images.find(0);
    if (first != packet.images.end() && first->second.width > 0 && first->second.height > 0) {
        width = first->second.width;
        height = first->second.height;
    }

    struct Section {
        std::size_t ranges;
        std::size_t coordinates;
        std::size_t descriptors;
        stereo::Position positions[2];
    };
    std::vector<Section> sections{{block::kRanges, block::kCoordinates, block::kDescriptors, {0, 1}}};
    if (four) {
        sections.push_back({block::kRanges2, block::kCoordinates2, block::kDescriptors2, {3, 2}});
    }
    // A negative end of the first section's second camera marks sub-pixel coordinates.
    const int32_t marker = block::read<int32_t>(data, size, block::kRanges + 12).value_or(0);
    const bool subpixel = marker < 0;
    // The image bounds in the unit of the coordinates: sub-pixel ones count in 1/32 pixel.
    const uint64_t boundWidth = subpixel ? uint64_t{width} * 32 : width;
    const uint64_t boundHeight = subpixel ? uint64_t{height} * 32 : height;
    int cameraNumber = 0;
    for (const Section& section : sections) {
        for (int camera = 0; camera < 2; ++camera, ++cameraNumber) {
            const auto start = block::read<int32_t>(data, size, section.ranges + 8 * camera);
            auto end = block::read<int32_t>(data, size, section.ranges + 8 * camera + 4);
            if (!start || !end) {
                continue;
            }
            int32_t last = *end;
            if (camera == 1 && subpixel && last < 0) {
                last = last == INT32_MIN ? INT32_MAX : -last;
            }
            stereo_image& image = packet.images[section.positions[camera]];
            image.subpixel = subpixel;
            if (*start < 0 || last < *start) {
                log::trace("Bad keypoint detections in vsc structure (idx: {}->{})", *start, last);
                continue;
            }
            const int64_t count = std::min<int64_t>(static_cast<int64_t>(last) - *start, kMaxKeypoints);
            image.keypoints.reserve(static_cast<std::size_t>(count));
            int bad = 0;
            for (int64_t k = 0; k < count; ++k) {
                const int64_t slot = *start + k;
                if (slot >= block::kSlots) {
                    break;
                }
                const std::size_t xy = section.coordinates + 4 * static_cast<std::size_t>(slot);
                const std::size_t descriptor = section.descriptors + block::kDescriptorBytes * static_cast<std::size_t>(slot);
                const auto x = block::read<uint16_t>(data, size, xy);
                const auto y = block::read<uint16_t>(data, size, xy + 2);
                if (!x || !y || !block::holds(size, descriptor, block::kDescriptorBytes)) {
                    break;
                }
                if (*x >= boundWidth || *y >= boundHeight) {
                    log::trace("vsc::Feature coordinate outside of the image x={}/{} y={}/{}", *x, boundWidth, *y,
                               boundHeight);
                    ++bad;
                    continue;
                }
                point_data point;
                point.x = *x;
                point.y = *y;
                std::memcpy(point.descriptor.data(), data + descriptor, block::kDescriptorBytes);
                image.keypoints.push_back(point);
            }
            if (bad > 0) {
                log::warn("vsc::Total bad features in camera {} is {}", cameraNumber, bad);
            }
        }
    }
    const int32_t pointCount = block::read<int32_t>(data, size, block::kPointCount).value_or(0);
    if (pointCount >= 1 && pointCount <= block::kMaxPoints &&
        block::holds(size, block::kPoints, 12 * static_cast<std::size_t>(pointCount)) &&
        block::holds(size, block::kPointIds, 4 * static_cast<std::size_t>(pointCount))) {
        auto points = std::make_shared<Slam3dPoints>();
        points->points.reserve(static_cast<std::size_t>(pointCount));
        points->ids.reserve(static_cast<std::size_t>(pointCount));
        for (int32_t j = 0; j < pointCount; ++j) {
            const std::size_t at = block::kPoints + 12 * static_cast<std::size_t>(j);
            points->points.push_back({*block::read<float>(data, size, at), *block::read<float>(data, size, at + 4),
                                      *block::read<float>(data, size, at + 8)});
            points->ids.push_back(*block::read<uint32_t>(data, size, block::kPointIds + 4 * static_cast<std::size_t>(j)));
        }
        packet.points = std::move(points);
    }
}

bool VSC_Private::publishPass() {
    bool served = false;
    // Serves `queue` when `listening`; false when the publisher must end.
    const auto serve = [&](auto& queue, bool listening, auto&& deliver) {
        if (listening && queue.size() > 0) {
            served = true;
            deliver(queue.pop());
        }
        return !m_stop;
    };
    return serve(m_rgb_queue, !m_rgb_signal.empty(), [&](auto record) { m_rgb_signal(std::move(record)); }) &&
           serve(m_rgb2_queue, !m_rgb2_signal.empty(), [&](auto record) { m_rgb2_signal(std::move(record)); }) &&
           serve(m_tof_queue, !m_tof_signal.empty(), [&](auto record) { m_tof_signal(std::move(record)); }) &&
           serve(m_sony_tof_queue, true, [&](auto record) { processSonyTof(record); }) &&
           serve(m_audio_queue, !m_audio_signal.empty(), [&](auto record) { m_audio_signal(std::move(record)); }) &&
           serve(m_thermal_queue, !m_thermal_signal.empty(), [&](auto record) { m_thermal_signal(std::move(record)); }) &&
           serve(m_edge_loc_queue, !m_edge_loc_signal.empty(), [&](auto record) { m_edge_loc_signal(record); }) &&
           serve(m_stereo_queue, true,
                 [&](StereoEntry entry) {
                     readVscStereoBlock(*entry.packet, entry.width, entry.height);
                     if (!m_stereo_signal.empty()) {
                         m_stereo_signal(std::move(entry.packet));
                     }
                 }) &&
           serve(m_stereo_b_queue, true,
                 [&](StereoEntry entry) {
                     if (!m_stereo_b_signal.empty()) {
                         m_stereo_b_signal(std::move(entry.packet));
                     }
                 }) &&
           serve(m_stereo_undistorted_queue, true,
                 [&](StereoEntry entry) {
                     readVscStereoBlock(*entry.packet, entry.width, entry.height);
                     if (!m_stereo_undistorted_signal.empty()) {
                         m_stereo_undistorted_signal(std::move(entry.packet));
                     }
                 }) &&
           serve(m_eyetracking_queue, !m_eyetracking_signal.empty(),
                 [&](auto record) { m_eyetracking_signal(std::move(record)); }) &&
           serve(m_sgbm_queue, !m_sgbm_signal.empty(), [&](auto record) { m_sgbm_signal(std::move(record)); }) &&
           serve(m_cnn_queue, !m_cnn_signal.empty(), [&](auto record) { m_cnn_signal(record); }) &&
           serve(m_cnn_raw_queue, !m_cnn_raw_signal.empty(), [&](auto record) { m_cnn_raw_signal(std::move(record)); }) &&
           served;
}

void VSC_Private::publish() {
    platform::setCurrentThreadName("wq_sdk_vsc_pub");
    m_publisher_thread_id = static_cast<uint32_t>(::syscall(SYS_gettid));
    m_publisher_std_id = std::this_thread::get_id();
    while (!m_stop) {
        bool served = false;
        try {
            served = publishPass();
        } catch (const std::exception& error) {
            log::error("VSC publisher: {}", error.what());
        }
        if (!served && !m_stop) {
            m_clock.sleep_for(1ms);
        }
    }
    if (m_self) {
        // The owner was destroyed from a callback of this thread: nobody joins it, and the engine
        // goes with it.
        {
            std::lock_guard lock(m_thread_mutex);
            m_publisher_thread.detach();
        }
        std::unique_ptr<VSC_Private> self = std::move(m_self);
    }
}

}  // namespace FqSlam
