// What a Sony ToF device of the emulated bus holds for the stand-in processor: its ToF
// calibration in flash parameters, the raw calibration blob of the description's sensor type 3, and
// the HID replies that hand that blob over.
#pragma once

#include "tests/support/emulated_hid.h"
#include "tests/support/tof_frames.h"

#include <wq/calibration.h>
#include <wq/transform.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace wq::test {

using Bytes = std::vector<uint8_t>;

// The description of one Sony sensor type beside the VSC channel.
inline const std::string kSonyTofDescription = R"({"version": 1, "all": [{"version": 1, "fe_channel": "VSC",
    "audio_channel": "UAC", "sony_tof": {"0x03": {"software_id": "0x800503", "bundle_file": "/tmp/x.zip",
    "uid_list": ["0x0121", "0x0331"], "valid_modes": [4, 5, 1]}}}]})";

// Little-endian floats as a flash parameter holds them, in its 58 bytes.
inline Bytes flashFloats(const std::vector<double>& values) {
    Bytes bytes(58, 0);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const float value = static_cast<float>(values[k]);
        std::memcpy(bytes.data() + 4 * k, &value, 4);
    }
    return bytes;
}
// Rotation row by row, then translation.
inline Bytes extrinsicFlash(const Transform& pose) {
    std::vector<double> values(pose.rotation.begin(), pose.rotation.end());
    values.insert(values.end(), pose.translation.begin(), pose.translation.end());
    return flashFloats(values);
}
// fx, fy, u0, v0, the five distortion values, width, height.
inline Bytes intrinsicFlash(const PolynomialDistortionCameraModel& m) {
    std::vector<double> values{m.fx, m.fy, m.u0, m.v0};
    values.insert(values.end(), m.distor.begin(), m.distor.end());
    values.push_back(m.w);
    values.push_back(m.h);
    return flashFloats(values);
}

using Flash = std::vector<std::pair<uint8_t, Bytes>>;

// The ToF calibration in parameters 1 and 9.
inline Flash tofFlash(const Transform& pose, const PolynomialDistortionCameraModel& model) {
    return {{1, extrinsicFlash(pose)}, {9, intrinsicFlash(model)}};
}

// The raw calibration blob the stand-in processor reads, with the uids of the description's type 3.
inline Bytes sonyBlob() {
    tof::CalibrationSpec spec;
    spec.uids = {{0x0121, false, {}, {}, {}}, {0x0331, false, {}, {}, {}}};
    return tof::calibrationBlob(spec);
}

// The device answers the raw calibration read with `blob`: its size, then 60-byte packets; the
// number of packets.
inline std::size_t answerSonyRawCalibration(EmulatedHid& hid, EmulatedHid::DeviceId id, const Bytes& blob) {
    hid.setReply(id, {0xFE, 0x58, 0x01}, {0x01, 0xFE, 0x58, 0x01, uint8_t(blob.size()), uint8_t(blob.size() >> 8)});
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at < blob.size(); at += 60) {
        Bytes packet = {0x01, 0xFE, 0x58};
        packet.insert(packet.end(), blob.begin() + at, blob.begin() + std::min(blob.size(), at + 60));
        packet.resize(63, 0);
        packets.push_back(packet);
    }
    hid.setReplies(id, {0xFE, 0x58, 0x02}, packets);
    return packets.size();
}

}  // namespace wq::test
