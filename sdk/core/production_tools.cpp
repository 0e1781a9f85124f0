// The production-tool functions over the first connected device: HID exchanges of the flash area
// (parameter 0x20, 164 packets), the eye-tracking stream's settings and plain file transfers.
#include <wq/production_tools.h>

#include <wq/eyetracking.h>
#include <wq/sdk.h>

#include "sdk/core/logger.h"
#include "transport/platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

std::shared_ptr<wq::Device> device;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFlashBytes = 8192;
constexpr int kPackets = 164;
constexpr std::size_t kPacketBytes = 50;
constexpr std::size_t kLastPacketBytes = 42;  // 163 × 50 + 42 = 8192
constexpr std::size_t kDataOffset = 6;          // after 02 FD 66 <direction> 20 <index>
constexpr std::size_t kReportBytes = 63;
constexpr unsigned char kArea = 0x20;
constexpr unsigned char kRead = 0x02;
constexpr unsigned char kWrite = 0x01;
constexpr unsigned char kCheckSeed = 0x2F;
constexpr auto kFlashSettle = 3s;
constexpr std::size_t kSerialCapacity = 256;

std::size_t packetBytes(int index) { return index < kPackets - 1 ? kPacketBytes : kLastPacketBytes; }

// 02 FD 66 <direction> 20 <index>, zeros up to `size` bytes.
std::vector<unsigned char> header(unsigned char direction, unsigned char index, std::size_t size) {
    std::vector<unsigned char> request(size, 0);
    request[0] = 0x02;
    request[1] = 0xFD;
    request[2] = 0x66;
    request[3] = direction;
    request[4] = kArea;
    request[5] = index;
    return request;
}

bool startsWith(const std::vector<unsigned char>& bytes, std::initializer_list<unsigned char> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool ensureDevice() {
    if (!device) {
        device = GetDevices();
    }
    if (!device) {
        wq::log::getLogger()->error("device invalid");
        return false;
    }
    return true;
}

// The serial number, or "device invalid" and nothing when the device has none.
bool serialNumber(std::string& serial) {
    if (!ensureDevice()) {
        return false;
    }
    const auto info = device->info();
    const auto uuid = info.find("uuid");
    if (uuid == info.end()) {
        wq::log::getLogger()->error("device invalid");
        return false;
    }
    serial = uuid->second;
    return true;
}

std::shared_ptr<wq::EyetrackingCamera> eyetrackingCamera() {
    if (!ensureDevice()) {
        return nullptr;
    }
    auto camera = device->eyetracking();
    if (!camera) {
        wq::log::getLogger()->error("device has no eye-tracking camera");
    }
    return camera;
}

}  // namespace

std::shared_ptr<wq::Device> GetDevices() {
    const auto devices = wq::getDevices(10.0, "", nullptr, wq::SLAM_START_DEFAULT, wq::DEVICE_SUPPORT_USB);
    if (devices.empty()) {
        std::cerr << "Timeout for device detection." << std::endl;
        return nullptr;
    }
    device = devices.begin()->second;
    return device;
}

bool flash_read(int, std::vector<unsigned char>& out) {
    if (!device) {
        return false;
    }
    for (int i = 0; i < kPackets; ++i) {
        const auto index = static_cast<unsigned char>(i);
        std::vector<unsigned char> request = header(kRead, index, kReportBytes);
        std::vector<unsigned char> reply;
        if (!device->hidWriteAndRead(request, reply)) {
            return false;
        }
        // A stale or foreign reply must not come back as flash data.
        const std::size_t n = packetBytes(i);
        if (!startsWith(reply, {0x01, 0xFD, 0x66, kRead, kArea, index}) || reply.size() < kDataOffset + n) {
            wq::log::getLogger()->error("flash_read: bad reply to packet {}", i);
            return false;
        }
        out.insert(out.end(), reply.begin() + kDataOffset, reply.begin() + kDataOffset + n);
    }
    return true;
}

bool flash_write(const unsigned char* data, int) {
    if (!device || !data) {
        return false;
    }
    // The check byte folds every byte of every request of the call, headers included.
    unsigned char check = kCheckSeed;
    for (int i = 0; i < kPackets; ++i) {
        const std::size_t n = packetBytes(i);
        std::vector<unsigned char> request = header(kWrite, static_cast<unsigned char>(i), kDataOffset + n);
        std::copy_n(data + kPacketBytes * i, n, request.begin() + kDataOffset);
        for (const unsigned char byte : request) {
            check ^= byte;
        }
        if (i == kPackets - 1) {
            request.push_back(check);
        }
        std::vector<unsigned char> reply;
        if (!device->hidWriteAndRead(request, reply)) {
            return false;
        }
        if (!startsWith(reply, {0x01, 0xFD, 0x66, kWrite, kArea})) {
            wq::log::getLogger()->error("flash_write: packet {} refused", i);
            return false;
        }
    }
    FqSlam::platform::clock().sleep_for(kFlashSettle);
    return true;
}

int fn_get_sn(char* out) {
    std::string serial;
    if (!serialNumber(serial)) {
        return -1;
    }
    if (!out) {
        wq::log::getLogger()->error("buffer too small");
        return -1;
    }
    const std::size_t n = std::min(serial.size(), kSerialCapacity - 1);
    std::memcpy(out, serial.data(), n);
    out[n] = '\0';
    return 0;
}

int fn_get_sn_s(char* out, int size) {
    std::string serial;
    if (!serialNumber(serial)) {
        return -1;
    }
    if (!out || size <= 0 || static_cast<std::size_t>(size) < serial.size() + 1) {
        wq::log::getLogger()->error("buffer too small");
        return -1;
    }
    std::memcpy(out, serial.c_str(), serial.size() + 1);
    return 0;
}

int fn_read_flash(void* out) {
    if (!ensureDevice()) {
        return -1;
    }
    if (!out) {
        wq::log::getLogger()->error("Invalid buffer or length");
        return -1;
    }
    std::vector<unsigned char> bytes;
    if (!flash_read(kArea, bytes) || bytes.size() != kFlashBytes) {
        return -1;
    }
    std::memcpy(out, bytes.data(), kFlashBytes);
    return 0;
}

int fn_write_flash(const void* data, int length) {
    if (length != static_cast<int>(kFlashBytes)) {
        wq::log::getLogger()->error("length invalid");
        return -1;
    }
    if (!ensureDevice()) {
        return -1;
    }
    if (!data) {
        wq::log::getLogger()->error("Invalid buffer or length");
        return -1;
    }
    std::vector<unsigned char> bytes(kFlashBytes);
    std::memcpy(bytes.data(), data, kFlashBytes);
    return flash_write(bytes.data(), kArea) ? 0 : -1;
}

int fn_set_exposure(int leftGain, float leftTimeMs, int rightGain, float rightTimeMs) {
    const auto camera = eyetrackingCamera();
    if (!camera) {
        return -1;
    }
    if (!camera->setExposure(leftGain, leftTimeMs, rightGain, rightTimeMs)) {
        wq::log::getLogger()->error("Set exposure failed");
        return -1;
    }
    return 0;
}

int fn_set_led_brightness(int eye, int index, int brightness) {
    const auto camera = eyetrackingCamera();
    if (!camera) {
        return -1;
    }
    if (!camera->setLedBrighness(eye, index, brightness)) {
        wq::log::getLogger()->error("Set led brightness failed");
        return -1;
    }
    return 0;
}

int fn_read_cfg(const char* path, char* buffer, int* length) {
    if (!ensureDevice()) {
        return -1;
    }
    if (!path) {
        wq::log::getLogger()->error("Invalid file name");
        return -1;
    }
    if (!buffer || !length || *length < 0) {
        wq::log::getLogger()->error("Invalid buffer or length");
        return -1;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        wq::log::getLogger()->error("File open failed");
        return -1;
    }
    file.read(buffer, *length);
    return 0;
}

int fn_write_cfg(const char* path, const char* data, int length) {
    if (!ensureDevice()) {
        return -1;
    }
    if (!path) {
        wq::log::getLogger()->error("Invalid file name");
        return -1;
    }
    if ((!data && length > 0) || length < 0) {
        wq::log::getLogger()->error("Invalid buffer or length");
        return -1;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        wq::log::getLogger()->error("File open failed");
        return -1;
    }
    file.write(data, length);
    return 0;
}
