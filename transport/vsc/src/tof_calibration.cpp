#include "transport/vsc/src/tof_calibration.h"

#include <msgpack.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace FqSlam {

namespace {

constexpr uint8_t kMagic[2] = {0x4D, 0x50};
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kCyclicCoefficients = 24;
constexpr std::size_t kGradientCoefficients = 21;

const char* const kSuccess = "success";
const char* const kNoMagic = "could not find magic value";
const char* const kUnpackFailed = "failed to unpack data";
const char* const kReadFailed = "failed to read on interface";

void setStatus(TofImportStatus* status, int32_t code, const char* message) {
    if (status != nullptr) {
        status->code = code;
        status->message = message;
    }
}

// A value of the wrong MessagePack kind or out of range anywhere in the content.
struct ParseError : std::runtime_error {
    ParseError() : std::runtime_error("failed to parse item") {}
};

int32_t toInt(const msgpack::object& value) {
    if (value.type == msgpack::type::POSITIVE_INTEGER) {
        if (value.via.u64 > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            throw ParseError();
        }
        return static_cast<int32_t>(value.via.u64);
    }
    if (value.type == msgpack::type::NEGATIVE_INTEGER) {
        if (value.via.i64 < std::numeric_limits<int32_t>::min()) {
            throw ParseError();
        }
        return static_cast<int32_t>(value.via.i64);
    }
    throw ParseError();
}

float toFloat(const msgpack::object& value) {
    switch (value.type) {
    case msgpack::type::POSITIVE_INTEGER: return static_cast<float>(value.via.u64);
    case msgpack::type::NEGATIVE_INTEGER: return static_cast<float>(value.via.i64);
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: {
        const double v = value.via.f64;
        // Infinities and NaN convert as they are; a finite value must fit a float.
        if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
            throw ParseError();
        }
        return static_cast<float>(v);
    }
    default: throw ParseError();
    }
}

bool toBool(const msgpack::object& value) {
    if (value.type != msgpack::type::BOOLEAN) {
        throw ParseError();
    }
    return value.via.boolean;
}

std::string toText(const msgpack::object& value) {
    if (value.type == msgpack::type::STR) {
        return std::string(value.via.str.ptr, value.via.str.size);
    }
    if (value.type == msgpack::type::BIN) {
        return std::string(value.via.bin.ptr, value.via.bin.size);
    }
    throw ParseError();
}

const msgpack::object_array& asArray(const msgpack::object& value) {
    if (value.type != msgpack::type::ARRAY) {
        throw ParseError();
    }
    return value.via.array;
}

// Calls `entry(key, value)` for each entry in order.
template <typename Entry>
void forEachEntry(const msgpack::object& value, Entry&& entry) {
    if (value.type != msgpack::type::MAP) {
        throw ParseError();
    }
    for (uint32_t i = 0; i < value.via.map.size; ++i) {
        const msgpack::object_kv& kv = value.via.map.ptr[i];
        entry(toInt(kv.key), kv.val);
    }
}

template <typename Convert>
auto toList(const msgpack::object& value, Convert&& convert) {
    const msgpack::object_array& array = asArray(value);
    std::vector<decltype(convert(value))> list;
    list.reserve(array.size);
    for (uint32_t i = 0; i < array.size; ++i) {
        list.push_back(convert(array.ptr[i]));
    }
    return list;
}

std::vector<float> toFloats(const msgpack::object& value) { return toList(value, toFloat); }
std::vector<int32_t> toInts(const msgpack::object& value) { return toList(value, toInt); }

int32_t toKind(const msgpack::object& value) {
    const int32_t kind = toInt(value);
    return kind == 0 || kind == 1 ? kind : -1;
}

TofUidEntry toUidEntry(const msgpack::object& value) {
    TofUidEntry entry;
    forEachEntry(value, [&](int32_t key, const msgpack::object& v) {
        switch (key) {
        case 7: entry.uid = toInt(v); break;
        case 4: entry.flag = toBool(v); break;
        case 20: entry.cyclicErrorIndexes = toInts(v); break;
        case 3: entry.gradientErrorIndexes = toInts(v); break;
        case 5: entry.temperatureErrorIndexes = toInts(v); break;
        default: break;
        }
    });
    return entry;
}

TofCyclicError toCyclicError(const msgpack::object& value) {
    TofCyclicError entry;
    forEachEntry(value, [&](int32_t key, const msgpack::object& v) {
        switch (key) {
        case 25: entry.subFormat = toInt(v); break;
        case 1: {
            const int32_t kind = toInt(v);
            entry.kind = kind == 1 || kind == 2 ? kind : 0;
            break;
        }
        case 2: entry.coefficients = toFloats(v); break;
        default: break;
        }
    });
    return entry;
}

TofGradientError toGradientError(const msgpack::object& value) {
    TofGradientError entry;
    forEachEntry(value, [&](int32_t key, const msgpack::object& v) {
        switch (key) {
        case 1: entry.kind = toKind(v); break;
        case 2: entry.coefficients = toFloats(v); break;
        default: break;
        }
    });
    return entry;
}

TofTemperatureError toTemperatureError(const msgpack::object& value) {
    TofTemperatureError entry;
    forEachEntry(value, [&](int32_t key, const msgpack::object& v) {
        switch (key) {
        case 1: entry.kind = toKind(v); break;
        case 6: entry.first = toFloats(v); break;
        case 2: entry.second = toFloats(v); break;
        default: break;
        }
    });
    return entry;
}

template <typename T, typename Convert>
void append(std::vector<T>& list, const msgpack::object& value, Convert&& convert) {
    const msgpack::object_array& array = asArray(value);
    for (uint32_t i = 0; i < array.size; ++i) {
        list.push_back(convert(array.ptr[i]));
    }
}

void convert(const msgpack::object& content, TofCalibration& c) {
    forEachEntry(content, [&](int32_t key, const msgpack::object& v) {
        switch (key) {
        case 8:
            forEachEntry(v, [&](int32_t k, const msgpack::object& f) {
                float* fields[] = {&c.cx, &c.cy, &c.fx, &c.fy, &c.k1, &c.k2, &c.k3, &c.p1, &c.p2};  // keys 9..17
                if (k >= 9 && k <= 17) {
                    *fields[k - 9] = toFloat(f);
                }
            });
            break;
        case 26:
            forEachEntry(v, [&](int32_t k, const msgpack::object& f) {
                if (k == 1) {
                    c.section26Kind = toKind(f);
                } else if (k == 2) {
                    c.section26Values = toFloats(f);
                }
            });
            break;
        case 27:
            forEachEntry(v, [&](int32_t k, const msgpack::object& f) {
                if (k == 1) {
                    c.section27Kind = toKind(f);
                } else if (k == 28) {
                    c.section27Value = toFloat(f);
                }
            });
            break;
        case 0: append(c.uidEntries, v, toUidEntry); break;
        case 22: append(c.gradientErrors, v, toGradientError); break;
        case 21: append(c.cyclicErrors, v, toCyclicError); break;
        case 23: append(c.temperatureErrors, v, toTemperatureError); break;
        case 29: append(c.texts, v, toText); break;
        default: break;
        }
    });
}

// An index list entry: -1 is an empty entry, anything else must point into a table of `size`.
bool indexInRange(int32_t index, std::size_t size) {
    return index >= -1 && (index == -1 || static_cast<std::size_t>(index) < size);
}

// The error text, or null when `entry` was normalised.
const char* normaliseCyclic(TofCyclicError& entry) {
    std::vector<float>& c = entry.coefficients;
    if (entry.kind == 1) {
        if (c.size() > 4) {
            return "too many coefficients in cyclic error";
        }
        std::vector<float> table(kCyclicCoefficients, 0.0f);
        constexpr std::size_t positions[4] = {2, 3, 6, 7};
        for (std::size_t i = 0; i < c.size(); ++i) {
            table[positions[i]] = -c[i];
        }
        c = std::move(table);
    } else if (entry.kind == 2 && entry.subFormat == 0) {
        if (c.size() > kCyclicCoefficients) {
            return "too many coefficients in cyclic error";
        }
        c.resize(kCyclicCoefficients, 0.0f);
    } else if (entry.kind == 2 && entry.subFormat == 1) {
        if (c.size() % 3 != 0) {
            return "number of coefficients in cyclic error should multiple of 3";
        }
        std::vector<float> table(kCyclicCoefficients, 0.0f);
        for (std::size_t i = 0; i < c.size(); i += 3) {
            const double h = c[i];
            // Harmonics 1..12 fill the 24 values; anything else has no place in the table.
            if (!std::isfinite(h) || h + 0.5 < 1.0 || h + 0.5 >= 13.0) {
                return "harmonic out of range in cyclic error";
            }
            const auto k = static_cast<std::size_t>(h + 0.5);
            table[2 * k - 2] = c[i + 1];
            table[2 * k - 1] = c[i + 2];
        }
        c = std::move(table);
    } else if (entry.kind == 2) {
        return "invalid format for cyclic error";
    }
    return nullptr;
}

const char* normaliseGradient(TofGradientError& entry) {
    if (entry.kind == 1) {
        if (entry.coefficients.size() > kGradientCoefficients) {
            return "too many coefficients in gradient error";
        }
        entry.coefficients.resize(kGradientCoefficients, 0.0f);
    }
    return nullptr;
}

// The error text, or null when every entry of `uid` was gathered into `parameters`.
const char* gather(const TofCalibration& c, const TofUidEntry& uid, TofUidParameters& parameters) {
    for (const int32_t index : uid.cyclicErrorIndexes) {
        if (!indexInRange(index, c.cyclicErrors.size())) {
            return "index out of range for cyclic error";
        }
        TofCyclicError entry = index == -1 ? TofCyclicError{} : c.cyclicErrors[static_cast<std::size_t>(index)];
        if (const char* error = normaliseCyclic(entry)) {
            return error;
        }
        parameters.cyclicErrors.push_back(std::move(entry));
    }
    for (const int32_t index : uid.gradientErrorIndexes) {
        if (!indexInRange(index, c.gradientErrors.size())) {
            return "index out of range for gradient error";
        }
        TofGradientError entry = index == -1 ? TofGradientError{} : c.gradientErrors[static_cast<std::size_t>(index)];
        if (const char* error = normaliseGradient(entry)) {
            return error;
        }
        parameters.gradientErrors.push_back(std::move(entry));
    }
    for (const int32_t index : uid.temperatureErrorIndexes) {
        if (!indexInRange(index, c.temperatureErrors.size())) {
            return "index out of range for temperature error";
        }
        parameters.temperatureErrors.push_back(index == -1 ? TofTemperatureError{}
                                                           : c.temperatureErrors[static_cast<std::size_t>(index)]);
    }
    return nullptr;
}

}  // namespace

TofCalibrationImport importTofCalibration(const TofCalibrationReader& read, TofImportStatus* status) {
    TofCalibrationImport result;
    uint8_t header[6] = {};
    if (!read(header, 2)) {
        setStatus(status, -2, kReadFailed);
        return result;
    }
    if (header[0] != kMagic[0] || header[1] != kMagic[1]) {
        setStatus(status, -1, kNoMagic);
        return result;
    }
    if (!read(header + 2, 4)) {
        setStatus(status, -2, kReadFailed);
        return result;
    }
    const uint32_t length = static_cast<uint32_t>(header[2]) | static_cast<uint32_t>(header[3]) << 8 |
                            static_cast<uint32_t>(header[4]) << 16 | static_cast<uint32_t>(header[5]) << 24;
    // The length comes from the blob: grow the buffer only as far as reads succeed.
    std::vector<uint8_t> raw(header, header + 6);
    while (raw.size() - 6 < length) {
        const std::size_t piece = std::min<std::size_t>(kReadPiece, length - (raw.size() - 6));
        const std::size_t at = raw.size();
        raw.resize(at + piece);
        if (!read(raw.data() + at, piece)) {
            setStatus(status, -2, kReadFailed);
            return result;
        }
    }
    try {
        const msgpack::unpack_limit limit(length, length, length, length, length, kMaxDepth);
        std::size_t offset = 0;
        const msgpack::object_handle handle =
            msgpack::unpack(reinterpret_cast<const char*>(raw.data() + 6), length, offset, nullptr, nullptr, limit);
        convert(handle.get(), result.calibration);
    } catch (const std::exception&) {
        result.calibration = TofCalibration{};
        setStatus(status, -1, kUnpackFailed);
        return result;
    }
    result.calibration.raw = std::move(raw);
    result.ok = true;
    setStatus(status, 0, kSuccess);
    return result;
}

AdaptedTofCalibration adaptTofCalibration(const TofCalibration& c, TofImportStatus* status) {
    AdaptedTofCalibration adapted;
    for (const TofUidEntry& uid : c.uidEntries) {
        TofUidParameters parameters{uid.uid, uid.flag, {}, {}, {}};
        const char* error = gather(c, uid, parameters);
        if (error == nullptr && adapted.uids.count(uid.uid) != 0) {
            error = "uid already defined";
        }
        if (error != nullptr) {
            setStatus(status, -1, error);
            return AdaptedTofCalibration{};
        }
        adapted.uids.emplace(uid.uid, std::move(parameters));
    }
    adapted.fx = c.fx;
    adapted.fy = c.fy;
    adapted.cx = c.cx;
    adapted.cy = c.cy;
    adapted.k1 = c.k1;
    adapted.k2 = c.k2;
    adapted.k3 = c.k3;
    adapted.p1 = c.p1;
    adapted.p2 = c.p2;
    adapted.section26Kind = c.section26Kind;
    adapted.section26Values = c.section26Values;
    adapted.section27Kind = c.section27Kind;
    adapted.section27Value = c.section27Value;
    adapted.raw = c.raw;
    adapted.ok = true;
    setStatus(status, 0, kSuccess);
    return adapted;
}

bool toflib_api_get_depth_intrinsics(double* intrinsics, const uint8_t* blob, int32_t size) {
    if (blob == nullptr) {
        return false;
    }
    AdaptedTofCalibration adapted;
    try {
        std::size_t offset = 0;
        // A negative size refuses every read.
        const auto read = [&](uint8_t* destination, std::size_t count) {
            if (size < 0 || count > static_cast<std::size_t>(size) - offset) {
                return false;
            }
            std::memcpy(destination, blob + offset, count);
            offset += count;
            return true;
        };
        TofCalibrationImport imported = importTofCalibration(read, nullptr);
        if (!imported.ok) {
            std::cerr << "failed to import calibration" << std::endl;
            return false;
        }
        adapted = adaptTofCalibration(imported.calibration, nullptr);
        if (!adapted.ok) {
            std::cerr << "failed to adapt calibration" << std::endl;
            return false;
        }
    } catch (const std::exception&) {
        std::cerr << "failed to parsing calibration" << std::endl;
        return false;
    }
    {
        std::ostringstream text;
        text << std::fixed << std::setprecision(10) << "toflib api get depth_intrinsics:\n"
             << "\t{ fx: " << adapted.fx << "," << " fy: " << adapted.fy << "," << " cx: " << adapted.cx << ","
             << " cy: " << adapted.cy << "," << " k1: " << adapted.k1 << "," << " k2: " << adapted.k2 << ","
             << " k3: " << adapted.k3 << "," << " p1: " << adapted.p1 << "," << " p2: " << adapted.p2 << "}\n";
        std::cout << text.str() << std::flush;
    }
    if (intrinsics == nullptr) {
        std::cerr << "Err! intrinsic == nullptr,please check it!" << std::endl;
        return false;
    }
    const double values[11] = {640.0,      480.0,      adapted.fx, adapted.fy, adapted.cx, adapted.cy,
                               adapted.k1, adapted.k2, adapted.p1, adapted.p2, adapted.k3};
    std::copy(std::begin(values), std::end(values), intrinsics);
    return true;
}

}  // namespace FqSlam
