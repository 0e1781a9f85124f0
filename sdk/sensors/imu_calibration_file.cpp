// Reading and writing "imu_calib.json".
#include "sdk/sensors/imu_calibration_file.h"

#include "sdk/core/json_document.h"
#include "sdk/core/json_number.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/imu_calibration_bytes.h"
#include "slam/calibration/imu_calibration_ext.h"

#include <rapidjson/document.h>
#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wq::detail {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;  // key, JSON number text

// Position i in these arrays is element i of the record's matrix or bias, for reading and writing
// alike, so reordering the keys would move values. "accelScaleInv0" also serves
// readImuCalibrationFile as the mark of the offset form.
const std::array<const char*, 9> kAccelMatrixKeys = {"accelScaleInv0", "accelScaleInv1", "accelScaleInv2",
                                                     "accelScaleInv3", "accelScaleInv4", "accelScaleInv5",
                                                     "accelScaleInv6", "accelScaleInv7", "accelScaleInv8"};
const std::array<const char*, 9> kGyroMatrixKeys = {"gyroScaleInv0", "gyroScaleInv1", "gyroScaleInv2",
                                                    "gyroScaleInv3", "gyroScaleInv4", "gyroScaleInv5",
                                                    "gyroScaleInv6", "gyroScaleInv7", "gyroScaleInv8"};
const std::array<const char*, 3> kAccelBiasKeys = {"accelBiasX", "accelBiasY", "accelBiasZ"};
const std::array<const char*, 3> kGyroBiasKeys = {"gyroBiasX", "gyroBiasY", "gyroBiasZ"};

// The extended form's fields in file order, after "version".
template <std::size_t I>
float* dal(fq::ImuCalibrationExt::RawStructure& r) { return &r.DaL[I]; }
// Array elements have no member pointer of their own, so each instantiation is a small function
// that returns the address of one element. All share the FieldOf signature and can sit in one
// table, and the returned pointer serves both reading and writing.
template <std::size_t I>
float* rw(fq::ImuCalibrationExt::RawStructure& r) { return &r.Rw[I]; }
template <std::size_t I>
float* dwl(fq::ImuCalibrationExt::RawStructure& r) { return &r.DwL[I]; }
template <std::size_t I>
float* aw(fq::ImuCalibrationExt::RawStructure& r) { return &r.Aw[I]; }
template <std::size_t I>
float* ba(fq::ImuCalibrationExt::RawStructure& r) { return &r.accel_bias[I]; }
template <std::size_t I>
float* bg(fq::ImuCalibrationExt::RawStructure& r) { return &r.gyro_bias[I]; }
float* tOffset(fq::ImuCalibrationExt::RawStructure& r) { return &r.t_offset_s; }

using FieldOf = float* (*)(fq::ImuCalibrationExt::RawStructure&);
// Drives both directions: readExtendedForm stores through it and membersOf lists the values in its
// order. With "version" in front, its 32 entries give an extended file 33 members. A renamed key
// would make older files read as 0 for that field.
const std::pair<const char*, FieldOf> kExtendedFields[] = {
    {"t_offset_s", tOffset}, {"DaL_0", dal<0>}, {"DaL_1", dal<1>}, {"DaL_2", dal<2>}, {"DaL_3", dal<3>},
    {"DaL_4", dal<4>},       {"DaL_5", dal<5>}, {"RwQx", rw<0>},   {"RwQy", rw<1>},   {"RwQz", rw<2>},
    {"RwQw", rw<3>},         {"DwL_0", dwl<0>}, {"DwL_1", dwl<1>}, {"DwL_2", dwl<2>}, {"DwL_3", dwl<3>},
    {"DwL_4", dwl<4>},       {"DwL_5", dwl<5>}, {"Aw_0", aw<0>},   {"Aw_1", aw<1>},   {"Aw_2", aw<2>},
    {"Aw_3", aw<3>},         {"Aw_4", aw<4>},   {"Aw_5", aw<5>},   {"Aw_6", aw<6>},   {"Aw_7", aw<7>},
    {"Aw_8", aw<8>},         {"bax", ba<0>},    {"bay", ba<1>},    {"baz", ba<2>},    {"bgx", bg<0>},
    {"bgy", bg<1>},          {"bgz", bg<2>},
};

// A member that is missing or not a number counts as absent.
std::optional<double> number(const rapidjson::Value& object, const char* key) {
    // Integers and decimals both pass, so 1 and 1.0 read alike, while the string "1" counts as
    // absent.
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsNumber()) return std::nullopt;
    return it->value.GetDouble();
}

// All members of the group, or none when one is absent.
template <std::size_t N>
std::optional<std::array<double, N>> group(const rapidjson::Value& object, const std::array<const char*, N>& keys) {
    // All or nothing keeps file values from being mixed with defaults inside one vector or matrix.
    std::array<double, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto value = number(object, keys[i]);
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    return values;
}

// The models hold single precision, and toFloat turns a value beyond its range into an infinity,
// which is caught here: 1e39 is refused, 1e38 passes. A NaN fails the same test. The key goes to
// the log, so callers need not report the value again.
bool fitsFloat(double value, const char* key) {
    if (std::isfinite(toFloat(value))) return true;
    log::getLogger()->error("imu calibration value out of range: {}", key);
    return false;
}

template <std::size_t N>
bool fitFloats(const std::array<double, N>& values, const std::array<const char*, N>& keys) {
    // Stops at the first misfit, so one bad group logs one line.
    for (std::size_t i = 0; i < N; ++i) {
        if (!fitsFloat(values[i], keys[i])) return false;
    }
    return true;
}

// Undefined when a value does not fit a float or the model rejects the matrices.
ImuSensorCalibration readOffsetForm(const rapidjson::Value& object) {
    DeprecatedImuSensorCalibration record;  // identity matrices, zero biases and temperature
    if (const auto t = number(object, "temperature")) record.temperature = *t;
    // An absent group leaves the record's default. A file with accelBiasX and accelBiasY but no
    // accelBiasZ therefore reads with a zero accelerometer bias on all three axes.
    if (const auto b = group(object, kAccelBiasKeys)) record.accelBias = *b;
    if (const auto b = group(object, kGyroBiasKeys)) record.gyroBias = *b;
    if (const auto m = group(object, kAccelMatrixKeys)) record.accelScaleInv = *m;
    if (const auto m = group(object, kGyroMatrixKeys)) record.gyroScaleInv = *m;
    // Checked before the conversion, while each value can still be named in the log. Defaults
    // pass, so a failure here comes from a number in the file.
    if (!fitsFloat(record.temperature, "temperature") || !fitFloats(record.accelBias, kAccelBiasKeys) ||
        !fitFloats(record.gyroBias, kGyroBiasKeys) || !fitFloats(record.accelScaleInv, kAccelMatrixKeys) ||
        !fitFloats(record.gyroScaleInv, kGyroMatrixKeys)) {
        // An undefined calibration is the failure signal; the caller tests it with defined().
        return {};
    }
    return record.toImuSensorCalibration();
}

// False when a value does not fit a float.
bool readExtendedForm(const rapidjson::Value& object, fq::ImuCalibrationExt::RawStructure& raw) {
    // The caller has already checked that the file says 1.
    raw.version = 1;
    for (const auto& [key, field] : kExtendedFields) {
        // A missing field becomes 0 by itself, unlike the offset form, where a missing key drops
        // its whole group.
        const double value = number(object, key).value_or(0.0);
        // `raw` is partly filled at this point, so the caller must discard it on false.
        if (!fitsFloat(value, key)) return false;
        *field(raw) = toFloat(value);
    }
    return true;
}

// Number texts of the form of `buffer`, or the reason why the calibration cannot be written.
std::optional<Members> membersOf(const ImuSensorCalibration& calibration, const std::vector<std::int8_t>& buffer,
                                 std::string& reason) {
    Members members;
    // The size of the device buffer picks the form: 112 bytes for the offset form, 132 for the
    // extended one. Other sizes are refused with the size as the reason.
    if (buffer.size() == kOffsetBufferBytes) {
        const DeprecatedImuSensorCalibration record(calibration);
        members.emplace_back("temperature", jsonNumberText(record.temperature));
        for (std::size_t i = 0; i < 3; ++i) members.emplace_back(kAccelBiasKeys[i], jsonNumberText(record.accelBias[i]));
        for (std::size_t i = 0; i < 3; ++i) members.emplace_back(kGyroBiasKeys[i], jsonNumberText(record.gyroBias[i]));
        for (std::size_t i = 0; i < 9; ++i)
            members.emplace_back(kAccelMatrixKeys[i], jsonNumberText(record.accelScaleInv[i]));
        for (std::size_t i = 0; i < 9; ++i)
            members.emplace_back(kGyroMatrixKeys[i], jsonNumberText(record.gyroScaleInv[i]));
    } else if (buffer.size() == kExtendedBufferBytes) {
        fq::ImuCalibrationExt model;
        // A model that already is the extended one is copied directly; another model of the same
        // size is rebuilt from its bytes, which can fail.
        if (const auto* extended = dynamic_cast<const fq::ImuCalibrationExt*>(calibration.model.get())) {
            model = *extended;
        } else if (!model.init_from_buffer(buffer)) {
            reason = "a 132-byte buffer that is not the extended form";
            return std::nullopt;
        }
        // A local copy, because the field accessors take a non-const structure.
        fq::ImuCalibrationExt::RawStructure raw = model.raw_structure();
        members.emplace_back("version", std::to_string(raw.version));
        for (const auto& [key, field] : kExtendedFields) members.emplace_back(key, jsonNumberText(*field(raw)));
    } else {
        reason = "buffer of " + std::to_string(buffer.size()) + " bytes";
        return std::nullopt;
    }
    // A value that is not finite shows up as an empty text. Testing this here, before any file is
    // opened, spares the old file.
    for (const auto& [key, text] : members) {
        if (text.empty()) {
            reason = std::string("value of ") + key + " is not finite";
            return std::nullopt;
        }
    }
    return members;
}

// The model keeps its rotation as a matrix and writes back the nearest single-precision
// quaternion, which can take another conversion or two to come back unchanged. Settled once read,
// a calibration from a file writes a file that reads back to the same calibration. A quaternion
// that does not settle (far from unit length: its matrix is no rotation) is refused, as the
// model's device bytes are.
bool settleRotation(fq::ImuCalibrationExt& model) {
    // A settled model returns true in the first round. One that needs two conversions changes in
    // rounds 0 and 1 and returns in round 2; one that still changes in round 3 is refused.
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        // The comparison uses the device bytes, so settled means that the written form no longer
        // changes.
        const fq::ImuCalibrationBuffer before = model.buffer();
        model.init(model.raw_structure());
        if (model.buffer() == before) return true;
    }
    return false;
}

}  // namespace

// Both branches build the result in a local object and hand it to `calibration` as the last step,
// which is how a failure leaves the caller's value alone.
bool readImuCalibrationFile(ImuSensorCalibration& calibration, const std::string& directory) {
    const std::string path = directory + kImuCalibrationFileName;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        log::getLogger()->error("imu calibration file open failed");
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    rapidjson::Document document;
    if (!parseJsonDocument(document, text) || !document.IsObject()) {
        log::getLogger()->error("JSON is not an object. JSON string:\n{}", text);
        return false;
    }
    // "version" takes precedence: an object with both keys is read as the extended form, and one
    // with neither fails the version test below.
    if (!document.HasMember("version") && document.HasMember("accelScaleInv0")) {
        ImuSensorCalibration read = readOffsetForm(document);
        if (!read.defined()) {
            log::getLogger()->error("Cannot parse JSON file {}", path);
            return false;
        }
        calibration = std::move(read);
        return true;
    }
    const auto version = document.FindMember("version");
    // IsInt is false for a number written as 1.0, so the version must be the plain integer 1. It
    // is tested before GetInt, which needs an integer value.
    if (version == document.MemberEnd() || !version->value.IsInt() || version->value.GetInt() != 1) {
        log::getLogger()->error("Cannot parse JSON file {}", path);
        return false;
    }
    fq::ImuCalibrationExt::RawStructure raw;
    // No message here, since fitsFloat has already logged the key.
    if (!readExtendedForm(document, raw)) return false;
    auto model = std::make_shared<fq::ImuCalibrationExt>();
    model->init(raw);
    // Has to come before setCalibration: the settled model is what makes a later write and read
    // return the same calibration.
    if (!settleRotation(*model)) {
        log::getLogger()->error("Cannot parse JSON file {}: the rotation quaternion is not a rotation", path);
        return false;
    }
    calibration.setCalibration(std::move(model));
    return true;
}

bool writeImuCalibrationFile(const ImuSensorCalibration& calibration, const std::string& directory) {
    // Taken first, so the exception for an undefined calibration leaves the old file untouched.
    const std::vector<std::int8_t> buffer = calibration.buffer();  // throws when undefined
    std::string reason;
    const std::optional<Members> members = membersOf(calibration, buffer, reason);
    if (!members) {
        log::getLogger()->error("imu calibration not writable: {}", reason);
        return false;
    }
    const std::string path = directory + kImuCalibrationFileName;
    std::cout << " Writing IMU calibration to " << path << std::endl;
    // This mode empties an existing file at once, so every check on the values must come before
    // it. From here on a failure can leave an incomplete file.
    std::FILE* file = std::fopen(path.c_str(), "w+");
    if (!file) {
        log::getLogger()->error("imu calibration file open failed");
        return false;
    }
    // Must outlive `stream`, which collects its output here and passes it to the C file whenever
    // it fills up.
    char streamBuffer[2048];
    rapidjson::FileWriteStream stream(file, streamBuffer, sizeof(streamBuffer));
    rapidjson::Writer<rapidjson::FileWriteStream> writer(stream);
    writer.StartObject();
    for (const auto& [key, text] : *members) {
        writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
        // Writes the text as it stands, so the digits chosen by jsonNumberText reach the file
        // without a second conversion.
        writer.RawValue(text.c_str(), text.size(), rapidjson::kNumberType);
    }
    writer.EndObject();
    // Moves what is left in streamBuffer to the C file; without it the error test below could miss
    // the last part.
    stream.Flush();
    const bool written = std::ferror(file) == 0;
    // fclose stands first in the condition so the file is closed even after a write error. It also
    // flushes the C library's own buffer, so a full disk may show up only here.
    if (std::fclose(file) != 0 || !written) {
        log::getLogger()->error("imu calibration file write failed: {}", path);
        return false;
    }
    return true;
}

}  // namespace wq::detail
