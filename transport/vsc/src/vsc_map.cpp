// The device map exchange: the map message read from and sent to the device over the bulk
// interface while the engine's threads are stopped, and map files (the map bytes alone).
#include "transport/vsc/include/vsc.h"

#include "transport/platform/usb_backend.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <utility>

namespace FqSlam {

namespace log = wq::vsc::log;

namespace {

// A read that brings less than this ends the message: 2.5 MiB arrive as 1, 1 and 0.5 MiB. A
// message of exactly 2 MiB needs a third read, which brings nothing or fails, and the bytes
// already received still count.
constexpr int kReceiveChunk = 0x100000;   // bytes asked per read
// 0x800010 is eight chunks plus 16 bytes, so after eight full reads the ninth asks for only 16.
constexpr int kReceiveBuffer = 0x800010;  // a map of up to 8 MiB and its header
// The header precedes the map in both directions and carries the map length, without the header
// itself, in bytes 4 to 7.
constexpr int kHeader = 16;
constexpr uint16_t kGetMapIndex = 10;
constexpr uint16_t kSetMapIndex = 11;

// Little-endian, independent of the host's byte order and of alignment: 10 27 00 00 in hex gives
// 10000. Each byte is widened to unsigned before the shift, because a high byte shifted by 24
// would not fit a signed int.
uint32_t readU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The inverse of readU32: 10000 is stored as 10 27 00 00 in hex.
void writeU32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The stream open or close request of a map transfer (no data stage).
bool mapRequest(VSC_Private& engine, bool open, uint16_t index) {
    // The index tells which transfer is meant, 10 for reading and 11 for sending, and must be the
    // same in the open and the close request.
    Internal_request_t request =
        open ? createRequest(0x43, 0x01, 0x0200, index, 0) : createRequest(0x43, 0x03, 0x575A, index, 0);
    return engine.send_cmd(&request, nullptr, 0);
}

// Reads the device's map message into a buffer of 8 MiB + 16 bytes. Each read asks at most what
// is left of the buffer, so a device that keeps sending cannot make it overflow.
binary_map receiveMap(VSC_Private& engine) {
    // Its result is not needed: a device that did not open the transfer sends nothing, and the
    // header check below catches that.
    mapRequest(engine, true, kGetMapIndex);
    // An allocation that returns null lets this function close the transfer and return normally.
    // An exception would skip the release of the interface and the engine restart in getMap.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReceiveBuffer]);
    if (!buffer) {
        log::error("getMap: no memory for the receive buffer");
        mapRequest(engine, false, kGetMapIndex);
        return {};
    }
    std::printf("receive to %p \n", static_cast<void*>(buffer.get()));
    int total = 0;
    int code = LIBUSB_SUCCESS;
    int last = 0;
    for (;;) {
        const int asked = std::min(kReceiveChunk, kReceiveBuffer - total);
        // Reached after eight full chunks and the 16-byte rest. A map of exactly 8 MiB also ends
        // here, and mapOfMessage still accepts it.
        if (asked == 0) {
            log::error("getMap: receive buffer full after {} bytes, reception ended", total);
            break;
        }
        last = 0;
        code = engine.bulkRead(buffer.get() + total, asked, &last, kBulkTimeout_ms);
        // Keeps total within the buffer whatever count is reported. The count is added before the
        // code is checked, because a transfer that times out may have delivered some bytes.
        last = std::clamp(last, 0, asked);
        total += last;
        std::printf("total %d \n", total);
        if (code != LIBUSB_SUCCESS || last != asked) {
            break;
        }
    }
    std::printf("[%s] vsc transfer fails %d, actual len[%d], expect len[%d]\r\n", "vsc_handler_receive", code, last,
                kReceiveChunk);
    std::printf("received \n");
    // Decoded while the receive buffer still exists. The close request follows whether or not the
    // message was good, and its result cannot change the map already obtained.
    binary_map map = mapOfMessage(buffer.get(), total);
    buffer.reset();
    mapRequest(engine, false, kGetMapIndex);
    return map;
}

// The open request, the message in one bulk write, the close request; each failure printed.
bool sendMapMessage(VSC_Private& engine, uint8_t* message, int length) {
    if (!mapRequest(engine, true, kSetMapIndex)) {
        std::cerr << "sendMap m_p->send_cmd start" << " error." << std::endl;
        return false;
    }
    int written = 0;
    const int code = engine.bulkWrite(message, length, &written, kBulkTimeout_ms);
    // A short write is a failure even with a success code, since the device needs the whole
    // message.
    if (code != LIBUSB_SUCCESS || written < length) {
        std::printf("[%s] vsc transfer fails %d, actual len[%d], expect len[%d]\r\n", "vsc_handler_send", code,
                    written, length);
        std::cerr << "sendMap vsc_handler_send" << " error." << std::endl;
        return false;
    }
    if (!mapRequest(engine, false, kSetMapIndex)) {
        std::cerr << "sendMap m_p->send_cmd stop" << " error." << std::endl;
        return false;
    }
    return true;
}

// Closes the descriptor it holds when it goes out of scope.
struct FileDescriptor {
    // -1 means there is nothing to close. saveMap sets it before closing the file itself, so the
    // destructor does not close the descriptor a second time.
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Returns an empty map so that loadMap can report and leave in one statement.
binary_map readError(const char* text) {
    std::cerr << "Read error: " << text << std::endl;
    return {};
}

bool writeError(int error) {
    std::cerr << "Write error: " << std::strerror(error) << std::endl;
    return false;
}

}  // namespace

// ---- map message -------------------------------------------------------------------------------

binary_map mapOfMessage(const uint8_t* message, int total) {
    // A negative count is treated as no bytes. The length field ends at byte 8, hence the separate
    // check before it is read.
    total = std::max(total, 0);
    const uint32_t announced = total >= 8 ? readU32(message + 4) : 0;
    if (total >= kHeader) {
        std::printf("in_map->fmt %d \n", message[0]);
        std::printf("in_map->length %" PRIu32 " \n", announced);
    }
    binary_map map;
    // Added in 64 bits: an announced length of 0xFFFFFFFF plus 16 would wrap to 15 in 32 bits and
    // pass the check. Bytes beyond the announced length are ignored, and an announced length of 0
    // gives an empty map without an error.
    if (total < kHeader || static_cast<uint64_t>(announced) + kHeader > static_cast<uint64_t>(total)) {
        log::error("getMap: device announced {} bytes, received {}", announced, total);
    } else if (announced > 0) {
        map.size = static_cast<int32_t>(announced);  // below the message's int-sized length
        map.data = copyToByteBuffer(message + kHeader, announced);
    }
    return map;
}

// ---- engine ------------------------------------------------------------------------------------

int VSC_Private::claimExchangeInterface(bool* detached) {
    *detached = false;
    // The flag is already false here, so the caller has a defined value on this path too.
    if (m_handle == nullptr) {
        log::error("VSC channel has no device");
        return -1;
    }
    // On success the caller must hand this number and the flag back to releaseExchangeInterface.
    const int interfaceNumber = findVendorInterface();
    return claimInterface(interfaceNumber, detached) ? interfaceNumber : -1;
}

int VSC_Private::bulkRead(uint8_t* data, int length, int* transferred, unsigned timeout_ms) {
    *transferred = 0;
    if (m_handle == nullptr) {
        log::error("VSC channel has no device");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // Does not take m_control_mutex, unlike bulkWrite, so a read waiting for its timeout does not
    // hold up users of that mutex.
    return m_usb.bulk_transfer(m_handle, kBulkIn, data, length, transferred, timeout_ms);
}

int VSC_Private::bulkWrite(uint8_t* data, int length, int* transferred, unsigned timeout_ms) {
    *transferred = 0;
    if (m_handle == nullptr) {
        log::error("VSC channel has no device");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // Held for the whole transfer, so two writes cannot overlap; others needing the mutex may wait
    // until the timeout.
    std::lock_guard lock(m_control_mutex);
    return m_usb.bulk_transfer(m_handle, kBulkOut, data, length, transferred, timeout_ms);
}

// ---- facade ------------------------------------------------------------------------------------

binary_map VSC::getMap() {
    VSC_Private& engine = *m_engine;
    // The order is stop, claim, transfer, release, start. The engine must be stopped before the
    // exchange and must not run again until the interface is released.
    engine.stop();
    // Stays empty on failure, so the caller sees the same result as for a device without a map;
    // the log tells them apart.
    binary_map map;
    bool detached = false;
    // Claimed for the transfer: usbfs would otherwise claim it implicitly (with a kernel warning),
    // or fail while a kernel driver holds it.
    const int interfaceNumber = engine.claimExchangeInterface(&detached);
    if (interfaceNumber >= 0) {
        map = receiveMap(engine);
        engine.releaseExchangeInterface(interfaceNumber, detached);
    } else {
        log::error("getMap: the VSC interface cannot be claimed");
    }
    // Also reached when the claim failed, so an engine with slots resumes either way. One without
    // slots stays stopped.
    if (engine.numSlots() > 0) {
        engine.start();
    }
    return map;
}

bool VSC::setMap(binary_map map) {
    // Checked before the engine is stopped, so an invalid map does not disturb it. The upper limit
    // keeps the sum with the header within an int: 2147483631 bytes is the largest size. An empty
    // map needs no data and is sent as a header alone.
    if (map.size < 0 || (map.size > 0 && !map.data) || map.size > std::numeric_limits<int>::max() - kHeader) {
        std::cerr << "setMap: invalid map of " << map.size << " bytes" << (map.data ? "" : " without data")
                  << std::endl;
        return false;
    }
    VSC_Private& engine = *m_engine;
    engine.stop();
    const int length = kHeader + map.size;
    std::unique_ptr<uint8_t[]> message(new (std::nothrow) uint8_t[static_cast<std::size_t>(length)]);
    if (!message) {
        std::cerr << "setMap: no memory for a map of " << map.size << " bytes" << std::endl;
        return false;
    }
    const uint8_t head[kHeader] = {0x0B, 0xFF, 0x01, 0x00, 0, 0, 0, 0, 0x6F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    std::memcpy(message.get(), head, kHeader);
    // Fills the four bytes left zero in the header above, the same place mapOfMessage reads the
    // length from.
    writeU32(message.get() + 4, static_cast<uint32_t>(map.size));
    // An empty map may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (map.size > 0) {
        std::memcpy(message.get() + kHeader, map.data.get(), static_cast<std::size_t>(map.size));
    }
    bool detached = false;
    const int interfaceNumber = engine.claimExchangeInterface(&detached);
    if (interfaceNumber < 0) {
        std::cerr << "sendMap: the VSC interface cannot be claimed" << std::endl;
        return false;
    }
    const bool sent = sendMapMessage(engine, message.get(), length);
    // Released before the result is looked at, so a failed send does not keep the interface
    // claimed.
    engine.releaseExchangeInterface(interfaceNumber, detached);
    if (!sent) {
        return false;
    }
    if (engine.numSlots() > 0) {
        engine.start();
    }
    return true;
}

binary_map VSC::loadMap(const std::string& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        return readError(std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        return readError(std::strerror(errno));
    }
    // Opening a directory read-only succeeds, so it has to be refused here.
    if (S_ISDIR(status.st_mode)) {
        return readError(std::strerror(EISDIR));
    }
    // The end position is the file size. Pipes cannot seek and fail here.
    const off_t end = ::lseek(file.fd, 0, SEEK_END);
    if (end < 0) {
        return readError(std::strerror(errno));
    }
    if (end > std::numeric_limits<int32_t>::max()) {
        return readError(std::strerror(EFBIG));
    }
    // Without going back to the start, the first read would return 0 and look like a truncated
    // file.
    if (::lseek(file.fd, 0, SEEK_SET) < 0) {
        return readError(std::strerror(errno));
    }
    binary_map map;
    if (end == 0) {
        return map;
    }
    const auto size = static_cast<std::size_t>(end);
    // The array deleter matches new[], and a null result is reported as ENOMEM below.
    ByteBuffer data(new (std::nothrow) uint8_t[size], std::default_delete<uint8_t[]>());
    if (!data) {
        return readError(std::strerror(ENOMEM));
    }
    std::size_t done = 0;
    // read may return fewer bytes than asked, so each pass continues at done until the size is
    // reached.
    while (done < size) {
        const ssize_t got = ::read(file.fd, data.get() + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return readError(std::strerror(errno));
        }
        // The file became shorter after it was measured; stopping here also prevents an endless
        // loop.
        if (got == 0) {
            return readError("unexpected end of file");
        }
        done += static_cast<std::size_t>(got);
    }
    // Set only after every byte has arrived, so a failed load does not return a partial map.
    map.size = static_cast<int32_t>(size);
    map.data = std::move(data);
    return map;
}

bool VSC::saveMap(const std::string& path, binary_map map) {
    // No allowance for a header as in setMap, because the file holds only the map bytes. An empty
    // map leaves an empty file, which loadMap reads back as an empty map.
    if (map.size < 0 || (map.size > 0 && !map.data)) {
        std::cerr << "saveMap: invalid map of " << map.size << " bytes" << (map.data ? "" : " without data")
                  << std::endl;
        return false;
    }
    FileDescriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.fd < 0) {
        return writeError(errno);
    }
    const auto size = static_cast<std::size_t>(map.size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(file.fd, map.data.get() + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 does not set errno, so EIO is reported instead of an unrelated older
        // error.
        if (put <= 0) {
            return writeError(put < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(put);
    }
    // A failing close can be the first report of a failed write (full disk, network file system).
    if (::close(std::exchange(file.fd, -1)) != 0) {
        return writeError(errno);
    }
    return true;
}

}  // namespace FqSlam
