/*
 * Streams frames from V4L2 video nodes through mapped buffers and finds the USB device behind a
 * node. listDevices fills the node table, and device numbers are indexes into it, so setupDevice,
 * deviceName and location find nothing until it has run. The requested format and frame rate are
 * only stored, and take effect at the next setupDevice. After that, isFrameNew takes a filled
 * buffer from the driver and getPixels copies it out with any row padding removed. One mutex
 * guards the node table, the requests and the open streams.
 */
#include "transport/uvc/src/v4l2_capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>

namespace FqSlam::platform {

namespace fs = std::filesystem;

namespace {

// Only a request: the driver may grant another count, and setupDevice maps as many buffers as it
// reports back.
constexpr unsigned kBufferCount = 4;

// A signal can interrupt an ioctl, which is then repeated. Any other failure returns -1 with errno
// left as the call set it.
int xioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

uint32_t fourccOf(CaptureFormat format) {
    switch (format) {
        case CaptureFormat::Y8: return V4L2_PIX_FMT_GREY;
        case CaptureFormat::Y41P: return V4L2_PIX_FMT_Y41P;
        case CaptureFormat::NV12: break;
    }
    return V4L2_PIX_FMT_NV12;
}

// Bytes of one packed row and the number of rows of a frame in that format.
std::size_t rowBytes(uint32_t fourcc, int width) {
    // Y41P stores 8 pixels in 12 bytes, so a width of 640 gives 960 bytes. GREY and both planes of
    // NV12 use one byte per pixel of width.
    return fourcc == V4L2_PIX_FMT_Y41P ? static_cast<std::size_t>(width) * 3 / 2 : static_cast<std::size_t>(width);
}
std::size_t rowCount(uint32_t fourcc, int height) {
    // NV12 puts a half-height plane of interleaved chroma below the luma plane, so 480 lines
    // become 720 rows of equal length.
    return fourcc == V4L2_PIX_FMT_NV12 ? static_cast<std::size_t>(height) * 3 / 2 : static_cast<std::size_t>(height);
}

// N of "videoN", or -1.
int videoNumber(const std::string& name) {
    constexpr std::string_view prefix = "video";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return -1;
    }
    int number = -1;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // The digits must run to the end of the name: "video10" gives 10, while "video1a" stops early
    // and gives -1.
    return error == std::errc() && end == last ? number : -1;
}

// getline drops the newline that ends a sysfs value, which parseDevpath would otherwise reject. An
// empty file gives none.
std::optional<std::string> firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// "1.4.2" -> {1, 4, 2}; "0" (a root hub) -> {}. None when a piece is not a port number 1..255.
std::optional<std::vector<uint8_t>> parseDevpath(const std::string& text) {
    std::vector<uint8_t> ports;
    if (text == "0") {
        return ports;
    }
    std::size_t begin = 0;
    // With <= an empty last piece is still parsed and refused: for "1." begin reaches 2, equal to
    // the size, and no number is found there. For "1.4" begin goes 0, 2, 4 and the loop ends with
    // {1, 4}. Empty text is refused in the same way.
    while (begin <= text.size()) {
        std::size_t end = text.find('.', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        int port = 0;
        const auto [stop, error] = std::from_chars(text.data() + begin, text.data() + end, port);
        if (error != std::errc() || stop != text.data() + end || port < 1 || port > 255) {
            return std::nullopt;
        }
        ports.push_back(static_cast<uint8_t>(port));
        begin = end + 1;
    }
    return ports;
}

}  // namespace

std::optional<UsbLocation> videoNodeUsbLocation(const fs::path& sysfsRoot, int node) {
    std::error_code error;
    // The walk below starts from a path with its symlinks resolved, so the root must be resolved
    // too, or the component-by-component prefix test would not match.
    const fs::path root = fs::canonical(sysfsRoot, error);
    if (error) {
        return std::nullopt;
    }
    // "device" is a symlink into the device tree. Resolving it makes the parent folders those of
    // the hardware, and fails when the node does not exist.
    fs::path current = fs::canonical(sysfsRoot / "class/video4linux" / ("video" + std::to_string(node)) / "device", error);
    if (error) {
        return std::nullopt;
    }
    // Walk up, never above the sysfs root.
    while (current != root && current.has_relative_path() &&
           std::mismatch(root.begin(), root.end(), current.begin(), current.end()).first == root.end()) {
        // The video node hangs off a USB interface folder, which lacks these files; its parent,
        // the USB device, has them. Hubs further up have them as well, so the walk must end at the
        // first match.
        if (fs::exists(current / "busnum", error) && fs::exists(current / "devpath", error)) {
            const auto busText = firstLine(current / "busnum");
            const auto devpath = firstLine(current / "devpath");
            if (!busText || !devpath) {
                return std::nullopt;
            }
            int bus = 0;
            const auto [end, parsed] = std::from_chars(busText->data(), busText->data() + busText->size(), bus);
            const auto ports = parseDevpath(*devpath);
            if (parsed != std::errc() || bus < 0 || bus > 255 || !ports) {
                return std::nullopt;
            }
            return UsbLocation{static_cast<uint8_t>(bus), *ports};
        }
        current = current.parent_path();
    }
    return std::nullopt;
}

V4l2Capture::V4l2Capture(fs::path devRoot, fs::path sysfsRoot)
    : m_devRoot(std::move(devRoot)), m_sysfsRoot(std::move(sysfsRoot)) {}

V4l2Capture::~V4l2Capture() {
    std::lock_guard lock(m_mutex);
    for (auto& [index, stream] : m_streams) {
        close(stream);
    }
}

int V4l2Capture::listDevices(bool silent) {
    std::vector<Node> nodes;
    std::error_code error;
    // With the error argument, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(m_devRoot, error)) {
        const int number = videoNumber(entry.path().filename().string());
        if (number < 0) {
            continue;
        }
        // A node that cannot be opened is left out and takes up no device index.
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        v4l2_capability capability{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
            // The capabilities field covers the whole physical device, while device_caps covers
            // this node alone. One camera may expose a capture node and a metadata node, and only
            // device_caps tells them apart.
            const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                                   : capability.capabilities;
            if (caps & V4L2_CAP_VIDEO_CAPTURE) {
                const char* card = reinterpret_cast<const char*>(capability.card);
                // The card field is a fixed array, so the length is bounded in case no terminator
                // is found.
                nodes.push_back({number, std::string(card, strnlen(card, sizeof(capability.card)))});
            }
        }
        ::close(fd);
    }
    // Directory order is unspecified, and the position after sorting becomes the device index.
    // Comparing numbers puts video2 before video10.
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.number < b.number; });
    // Taken only after the scan, so opening and querying nodes does not hold up calls on running
    // streams.
    std::lock_guard lock(m_mutex);
    m_nodes = std::move(nodes);
    if (!silent && m_verbose) {
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            std::cout << i << ": " << m_nodes[i].card << " (video" << m_nodes[i].number << ")\n";
        }
    }
    return static_cast<int>(m_nodes.size());
}

// The caller must hold m_mutex and drop the pointer before releasing it, because listDevices
// replaces the vector it points into.
const V4l2Capture::Node* V4l2Capture::node(int device) const {
    return device >= 0 && static_cast<std::size_t>(device) < m_nodes.size() ? &m_nodes[device] : nullptr;
}

std::string V4l2Capture::deviceName(int device) {
    std::lock_guard lock(m_mutex);
    const Node* found = node(device);
    return found ? found->card : std::string();
}

// Frames are always grabbed into the layer's buffer by isFrameNew; nothing to switch.
void V4l2Capture::setUseCallback(bool) {}

void V4l2Capture::setVerbose(bool verbose) {
    std::lock_guard lock(m_mutex);
    m_verbose = verbose;
}

void V4l2Capture::setIdealFramerate(int device, int framesPerSecond) {
    std::lock_guard lock(m_mutex);
    m_requests[device].framesPerSecond = framesPerSecond;
}

void V4l2Capture::setRequestedFormat(int device, CaptureFormat format) {
    std::lock_guard lock(m_mutex);
    m_requests[device].format = format;
}

bool V4l2Capture::setupDevice(int device, int width, int height) {
    std::lock_guard lock(m_mutex);
    const Node* found = node(device);
    if (!found || width <= 0 || height <= 0) {
        return false;
    }
    // An earlier stream has to release its buffers before the format can be set again. If a later
    // step fails, the device therefore stays closed and does not fall back to the old stream.
    if (auto open = m_streams.find(device); open != m_streams.end()) {
        close(open->second);
        m_streams.erase(open);
    }
    const Request request = m_requests[device];
    Stream stream;
    stream.fd = ::open((m_devRoot / ("video" + std::to_string(found->number))).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (stream.fd < 0) {
        return false;
    }
    // Stream has no destructor, so each failure after the open must go through here to unmap the
    // buffers mapped so far and close the descriptor.
    const auto fail = [&] {
        close(stream);
        return false;
    };

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(width);
    format.fmt.pix.height = static_cast<uint32_t>(height);
    format.fmt.pix.pixelformat = fourccOf(request.format);
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // S_FMT may succeed with values other than those asked for, so the pixel format is compared
    // again and the returned size is used. The upper bound keeps the casts to int in range.
    if (xioctl(stream.fd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != fourccOf(request.format) ||
        format.fmt.pix.width == 0 || format.fmt.pix.height == 0 || format.fmt.pix.width > 65535 ||
        format.fmt.pix.height > 65535) {
        return fail();
    }
    stream.fourcc = format.fmt.pix.pixelformat;
    stream.width = static_cast<int>(format.fmt.pix.width);
    stream.height = static_cast<int>(format.fmt.pix.height);
    // Drivers may pad rows, so this is the distance between row starts. The maximum covers a
    // driver that reports zero or less than a packed row.
    stream.bytesPerLine = std::max<uint32_t>(format.fmt.pix.bytesperline,
                                             static_cast<uint32_t>(rowBytes(stream.fourcc, stream.width)));

    // A driver without frame-rate control streams at its own rate.
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe.numerator = 1;
    // V4L2 takes the time per frame, not the rate: 60 frames per second is 1/60. The lower limit
    // of 1 avoids a zero denominator.
    parameters.parm.capture.timeperframe.denominator = static_cast<uint32_t>(std::max(1, request.framesPerSecond));
    xioctl(stream.fd, VIDIOC_S_PARM, &parameters);

    v4l2_requestbuffers buffers{};
    buffers.count = kBufferCount;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    if (xioctl(stream.fd, VIDIOC_REQBUFS, &buffers) != 0 || buffers.count == 0) {
        return fail();
    }
    for (uint32_t i = 0; i < buffers.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(stream.fd, VIDIOC_QUERYBUF, &buffer) != 0) {
            return fail();
        }
        void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, stream.fd, buffer.m.offset);
        if (start == MAP_FAILED) {
            return fail();
        }
        // Recorded before queueing, so that a failed QBUF still gets this mapping released by
        // fail.
        stream.buffers.push_back({start, buffer.length});
        if (xioctl(stream.fd, VIDIOC_QBUF, &buffer) != 0) {
            return fail();
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(stream.fd, VIDIOC_STREAMON, &type) != 0) {
        return fail();
    }
    // The map entry now owns the descriptor and mappings; the moved-from local releases nothing
    // when it goes out of scope.
    m_streams[device] = std::move(stream);
    return true;
}

bool V4l2Capture::isFrameNew(int device) {
    std::lock_guard lock(m_mutex);
    const auto open = m_streams.find(device);
    if (open == m_streams.end()) {
        return false;
    }
    Stream& stream = open->second;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    // The descriptor is non-blocking, so this returns at once. The previous frame is untouched on
    // failure and getPixels can still read it.
    if (xioctl(stream.fd, VIDIOC_DQBUF, &buffer) != 0) {
        return false;  // EAGAIN: nothing new
    }
    if (buffer.index >= stream.buffers.size()) {
        return false;
    }
    if (stream.buffers.size() == 1) {
        // A driver that granted a single buffer would stall while it is held: copy it out and
        // give it back at once.
        const Mapping& mapping = stream.buffers[buffer.index];
        const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapping.length);
        stream.frame.assign(packedSize(stream), 0);
        copyPacked(stream, static_cast<const uint8_t*>(mapping.start), used, stream.frame.data(), stream.frame.size());
        // Must follow the copy, since the driver may overwrite the buffer as soon as it is queued.
        xioctl(stream.fd, VIDIOC_QBUF, &buffer);
        return true;
    }
    // The new frame stays in its mapped buffer until the next one arrives, so getPixels copies it
    // once, straight into the caller's buffer; the buffer held before goes back to the driver.
    requeueHeld(stream);
    // Set after requeueHeld, which resets it to -1.
    stream.held = static_cast<int>(buffer.index);
    stream.heldBytes = std::min<std::size_t>(buffer.bytesused, stream.buffers[buffer.index].length);
    stream.frame.clear();
    return true;
}

int V4l2Capture::width(int device) {
    std::lock_guard lock(m_mutex);
    const auto open = m_streams.find(device);
    return open == m_streams.end() ? 0 : open->second.width;
}

int V4l2Capture::height(int device) {
    std::lock_guard lock(m_mutex);
    const auto open = m_streams.find(device);
    return open == m_streams.end() ? 0 : open->second.height;
}

// Returns the full packed size even when fewer bytes were copied, so a null buffer can be used to
// ask for it: 460800 for NV12 at 640x480. Before the first frame the result is 0.
std::size_t V4l2Capture::getPixels(int device, uint8_t* buffer, std::size_t size) {
    // Held during the copy so that isFrameNew cannot hand the mapped buffer back to the driver
    // meanwhile.
    std::lock_guard lock(m_mutex);
    const auto open = m_streams.find(device);
    if (open == m_streams.end()) {
        return 0;
    }
    const Stream& stream = open->second;
    if (stream.held >= 0) {
        const std::size_t packed = packedSize(stream);
        if (buffer != nullptr) {
            const Mapping& mapping = stream.buffers[static_cast<std::size_t>(stream.held)];
            copyPacked(stream, static_cast<const uint8_t*>(mapping.start), stream.heldBytes, buffer,
                       std::min(size, packed));
        }
        return packed;
    }
    const std::vector<uint8_t>& frame = stream.frame;
    if (buffer != nullptr) {
        std::memcpy(buffer, frame.data(), std::min(size, frame.size()));
    }
    return frame.size();
}

// The stored format and frame rate remain and apply if the device is set up again.
void V4l2Capture::stopDevice(int device) {
    std::lock_guard lock(m_mutex);
    if (auto open = m_streams.find(device); open != m_streams.end()) {
        close(open->second);
        m_streams.erase(open);
    }
}

std::optional<UsbLocation> V4l2Capture::location(int device) {
    // Only the node number is copied under the lock; the sysfs walk runs without it.
    int number;
    {
        std::lock_guard lock(m_mutex);
        const Node* found = node(device);
        if (!found) {
            return std::nullopt;
        }
        number = found->number;
    }
    return videoNodeUsbLocation(m_sysfsRoot, number);
}

std::size_t V4l2Capture::packedSize(const Stream& stream) {
    return rowBytes(stream.fourcc, stream.width) * rowCount(stream.fourcc, stream.height);
}

void V4l2Capture::copyPacked(const Stream& stream, const uint8_t* source, std::size_t used, uint8_t* out,
                             std::size_t size) {
    const std::size_t row = rowBytes(stream.fourcc, stream.width);
    const std::size_t rows = rowCount(stream.fourcc, stream.height);
    // Without padding the frame is one contiguous block and needs a single copy.
    if (stream.bytesPerLine == row) {
        std::memcpy(out, source, std::min(used, size));
        // Rows the driver did not fill read as zeros, as from a cleared frame.
        if (used < size) std::memset(out + used, 0, size - used);
        return;
    }
    std::size_t written = 0;
    for (std::size_t r = 0; r < rows && written < size; ++r) {
        const std::size_t n = std::min(row, size - written);
        // A row is copied only if the driver delivered all of it. With row 640, stride 704 and
        // 1400 bytes used, row 1 ends at 1344 and is copied, while row 2 would end at 2048 and
        // becomes zeros.
        if (r * stream.bytesPerLine + row <= used) {
            std::memcpy(out + written, source + r * stream.bytesPerLine, n);
        } else {
            std::memset(out + written, 0, n);
        }
        written += n;
    }
}

void V4l2Capture::requeueHeld(Stream& stream) {
    if (stream.held < 0) return;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = static_cast<uint32_t>(stream.held);
    xioctl(stream.fd, VIDIOC_QBUF, &buffer);
    // Marks the buffer as the driver's again, so it is neither read nor queued a second time.
    stream.held = -1;
    stream.heldBytes = 0;
}

// Works on a partly set up stream as well as a running one. Streaming stops first, so the driver
// no longer fills the buffers when they are unmapped.
void V4l2Capture::close(Stream& stream) {
    if (stream.fd >= 0) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(stream.fd, VIDIOC_STREAMOFF, &type);
    }
    for (const Mapping& mapping : stream.buffers) {
        ::munmap(mapping.start, mapping.length);
    }
    stream.buffers.clear();
    if (stream.fd >= 0) {
        ::close(stream.fd);
        stream.fd = -1;
    }
}

}  // namespace FqSlam::platform
