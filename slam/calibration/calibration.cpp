/*
 * Holds a camera calibration as one list of cameras plus an IMU-to-fisheye time shift, and moves
 * it between bytes, files, text and the rig types. A buffer is recognised by its leading size
 * field or by the exact length of a raw device record. Whatever the source, loaded values end in
 * one layout: width, height, two focal lengths, two centre coordinates, then the model's remaining
 * parameters. Binary content is decoded completely before the model changes, while text is applied
 * camera by camera. The factories choose a loader by extension or argument type, and the last
 * functions turn the model into legacy or templated camera rigs.
 */
#include "slam/calibration/calibration.h"

#include "slam/cameras/camera_system.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/cameras/legacy_ucm.h"
#include "slam/core/rotation.h"
#include "slam/impl/files/file_utils.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

// Fields travel as the raw bits of a 32-bit float, so the bit_cast calls and the file layout both
// depend on this.
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4);

namespace {

// One camera model: its word in the text form and how many floats it takes. The count includes
// width and height, so UCMXI has 7: the size, four pinhole values and xi.
struct ModelRow {
    const char* name;
    int count;
};

// The row index is the type code stored in Cam::type and written to binary files. Rows must
// therefore agree with fq::CameraModelTypeCodes, and moving one would change the meaning of files
// already saved.
constexpr ModelRow kModels[SupportedCameraModel::kCount] = {
    {"PINHOLE", 6}, {"UCMXI", 7}, {"UCMALPHA", 7}, {"EUCM", 8},   {"PDM", 13},    {"DSCM", 8},
    {"KBCM", 10},   {"EUCM_PDM", 15}, {"SEUCM", 10}, {"GPDCM", 24}, {"VSEUCM", 13}, {"VGPDCM", 26},
};

// Checked before the camera list is resized, so a damaged count in a text cannot cause a huge
// allocation.
constexpr int kMaxTextCameras = 16;
// 9 floats of R, 3 of T and two 32-bit integers: 14 fields of 4 bytes make 56.
constexpr std::size_t kRecordFixedSize = 56;  // R, T, type, count
constexpr const char* kTruncated = "loading calibration from binary file: truncated";
constexpr const char* kBadCount = "loading calibration from binary file: bad camera count";
constexpr const char* kCountMismatch = "loading calibration from binary file: ksize!=cam.k.size";

// Little-endian 32-bit fields, independent of the host's byte order.
std::uint32_t load_u32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift; a plain uint8_t would promote to signed
    // int, and a high byte shifted by 24 would reach the sign bit. Bytes 01 02 00 00 give 1 + 2 *
    // 256 = 513.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// The lowest byte goes first: 0x01020304 is stored as 04 03 02 01, which load_u32 turns back into
// the same value.
void store_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// Writes fields one after the other into a block the caller sized.
struct ByteWriter {
    // Next byte to write. There is no bounds check, so the block must be sized exactly beforehand;
    // after the last field it points just past the data.
    std::uint8_t* p;
    void i32(std::int32_t v) {
        store_u32(p, std::uint32_t(v));
        p += 4;
    }
    void f32(float v) {
        // Copies the bits instead of converting the number, so negative zero and values such as
        // 0.1f come back identical.
        store_u32(p, std::bit_cast<std::uint32_t>(v));
        p += 4;
    }
    template <typename Range>
    void floats(const Range& values) {
        for (float v : values) f32(v);
    }
};

// Reads fields one after the other; a read past the end fails and consumes nothing.
struct ByteReader {
    const std::uint8_t* p;
    // Bytes remaining after p; both move together, and only after the check has passed.
    std::size_t left;
    bool u32(std::uint32_t& v) {
        if (left < 4) return false;
        v = load_u32(p);
        p += 4;
        left -= 4;
        return true;
    }
};

// The same reads from a stream, checked after every read.
struct StreamReader {
    std::istream& is;
    bool u32(std::uint32_t& v) {
        std::uint8_t b[4];
        // Unlike ByteReader, a short read has already taken the remaining bytes and leaves the
        // stream in a failed state.
        if (!is.read(reinterpret_cast<char*>(b), 4)) return false;
        v = load_u32(b);
        return true;
    }
};

// Works with any source that offers u32(), which lets the buffer and stream loaders share one
// decoder. The target is written after a successful read only, and 0xFFFFFFFF becomes -1.
template <typename Source>
bool read_i32(Source& src, std::int32_t& v) {
    std::uint32_t u = 0;
    if (!src.u32(u)) return false;
    v = std::int32_t(u);
    return true;
}

template <typename Source>
bool read_f32(Source& src, float& v) {
    std::uint32_t u = 0;
    if (!src.u32(u)) return false;
    v = std::bit_cast<float>(u);
    return true;
}

// On failure the entries before the failing one are already overwritten, so the target has to be
// discarded or the load refused.
template <typename Source, typename Range>
bool read_floats(Source& src, Range& values) {
    for (float& v : values)
        if (!read_f32(src, v)) return false;
    return true;
}

// Logs and throws the same text. The binary loaders reach this before they touch the model, so a
// refused input leaves it as it was.
[[noreturn]] void refuse(const std::string& what) {
    FQ_LOG(fq::log::ERROR) << what;
    throw std::runtime_error(what);
}

// Holding area for a decoded binary form. The loaders move it into the model once the last field
// has been read, so an exception halfway leaves no partial cameras there.
struct BinaryContent {
    std::int32_t header = 1;
    std::vector<CalibrationXModel::Cam> cams;
    std::int32_t shift = 0;
};

// Header, count, records and time shift of a binary form (the leading size already consumed).
// Nothing is allocated ahead of the bytes actually read, so a huge count only runs out of data.
template <typename Source>
BinaryContent read_binary_content(Source& src, bool log_count_mismatch) {
    BinaryContent out;
    std::int32_t n = 0;
    if (!read_i32(src, out.header) || !read_i32(src, n)) refuse(kTruncated);
    // The count is signed in the file; a negative one would otherwise skip the loop and pass as a
    // calibration without cameras.
    if (n < 0) refuse(kBadCount);
    for (std::int32_t i = 0; i < n; ++i) {
        CalibrationXModel::Cam cam;
        std::int32_t type = 0, count = 0;
        if (!read_floats(src, cam.R) || !read_floats(src, cam.T) || !read_i32(src, type)) refuse(kTruncated);
        // Throws for a code outside the table, so the later narrowing of type to 8 bits cannot
        // turn a bad code into a valid one.
        const int expected = get_supported_model_size(type);
        if (!read_i32(src, count)) refuse(kTruncated);
        // The stored count repeats what the type already implies. Accepting a different one would
        // shift every later field, so the load stops here.
        if (count != expected) {
            if (log_count_mismatch) FQ_LOG(fq::log::ERROR) << out.header << " " << count << " " << expected;
            throw std::runtime_error(kCountMismatch);
        }
        cam.type = std::uint8_t(type);
        cam.k.resize(std::size_t(expected));
        // With header 0 a PINHOLE arrives as (fx, fy, u0, v0, w, h) and the rotation below makes
        // it (w, h, fx, fy, u0, v0). The smallest count in the table is 6, so the last two values
        // exist.
        if (!read_floats(src, cam.k)) refuse(kTruncated);
        // The older layout keeps width and height last.
        if (out.header == 0) std::rotate(cam.k.begin(), cam.k.end() - 2, cam.k.end());
        out.cams.push_back(std::move(cam));
    }
    if (!read_i32(src, out.shift)) refuse(kTruncated);
    // The values are in the current layout now, so the model must say so: with header 0 kept, a
    // save would write them under the older layout's header and the next load would rotate again.
    if (out.header == 0) out.header = 1;
    return out;
}

// The cameras then the time shift of a raw record; returns the position after the shift. The
// caller sized the block for the record.
std::uint8_t* encode_raw_record(std::span<const CalibrationRawCam> cams, std::int32_t shift, std::uint8_t* out) {
    ByteWriter w{out};
    for (const CalibrationRawCam& c : cams) {
        w.floats(c.R);
        w.floats(c.T);
        // Raw records keep width and height last, while the model keeps them first; cams_from_raw
        // does the reordering on load.
        for (float v : {c.fx, c.fy, c.u0, c.v0, c.xi, c.width, c.height}) w.f32(v);
    }
    w.i32(shift);
    return w.p;
}

// The reverse; the caller checked that the whole record is present, so no read can fail.
const std::uint8_t* decode_raw_record(const std::uint8_t* data, std::span<CalibrationRawCam> cams,
                                      std::int32_t& shift) {
    // The extra 4 bytes are the time shift that follows the cameras.
    ByteReader r{data, cams.size() * CalibrationRawCam::kSize + 4};
    for (CalibrationRawCam& c : cams) {
        for (float& v : c.R) read_f32(r, v);
        for (float& v : c.T) read_f32(r, v);
        for (float* v : {&c.fx, &c.fy, &c.u0, &c.v0, &c.xi, &c.width, &c.height}) read_f32(r, *v);
    }
    // Read last, which leaves r.p just past the shift, where the larger record's reserved bytes
    // begin.
    read_i32(r, shift);
    return r.p;
}

// A raw record's cameras into the model's list: type UCMXI, values (w, h, fx, fy, u0, v0, xi).
std::vector<CalibrationXModel::Cam> cams_from_raw(std::vector<CalibrationXModel::Cam> cams,
                                                  std::span<const CalibrationRawCam> raw) {
    // The list is a by-value copy resized to the record's camera count, and pose, type and values
    // of each entry are then overwritten. Assigning the result back replaces the cameras the model
    // had.
    cams.resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const CalibrationRawCam& r = raw[i];
        CalibrationXModel::Cam& c = cams[i];
        std::copy(std::begin(r.R), std::end(r.R), c.R.begin());
        std::copy(std::begin(r.T), std::end(r.T), c.T.begin());
        c.type = fq::CameraModelTypeCodes::UCMXI;
        c.k = {r.width, r.height, r.fx, r.fy, r.u0, r.v0, r.xi};
    }
    return cams;
}

// −1 for a word that names no model of the table.
int type_from_name(const std::string& word) {
    // Two spellings accepted besides the table's own UCMXI. The comparison is case-sensitive, so
    // any other variant yields -1 and is then tried as a number.
    if (word == "UCM" || word == "UCMxi") return fq::CameraModelTypeCodes::UCMXI;
    for (int t = 0; t < SupportedCameraModel::kCount; ++t)
        if (word == kModels[t].name) return t;
    return -1;
}

// A failed extraction leaves the target as it was (operator>> would write 0).
template <typename T>
bool read_value(std::istream& is, T& out) {
    T v{};
    if (!(is >> v)) return false;
    out = v;
    return true;
}

// The whole word must be a finite number, as the stream reads the other values: "inf", "nan" and
// a value beyond the float range are refused, since the text form could not give them back.
bool parse_float(const std::string& word, float& out) {
    // Needed because strtof consumes nothing from an empty word: end would equal the word's end
    // and the result would be a valid 0.
    if (word.empty()) return false;
    char* end = nullptr;
    const float v = std::strtof(word.c_str(), &end);
    // Trailing characters leave end short of the word's end, so "1.5x" is refused; an overflowing
    // "1e99" comes back as infinity and fails the finite test.
    if (end != word.c_str() + word.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// The older text form of a camera: 19 numbers m0..m18, the first already read as a word.
void read_numeric_camera(std::istream& is, const std::string& first_word, CalibrationXModel::Cam& cam) {
    // m0 to m3 are focal lengths and centre, the following entries distortion, m16 and m17 width
    // and height, and m18 selects the model. The entries m9 to m15 must be present but are not
    // kept.
    float m[19];
    if (!parse_float(first_word, m[0]))
        throw std::runtime_error("cannot parse model format in load from text cameraxmodel");
    for (int j = 1; j < 19; ++j)
        if (!read_value(is, m[j])) throw std::runtime_error("unexpected model format in load from text cameraxmodel");
    // Exactly 1 selects PDM: size, m0 to m8 and two zeros fill its 13 values. Anything else is
    // read as UCMXI with 2 + 5 = 7 values.
    if (m[18] == 1.0f) {
        cam.type = fq::CameraModelTypeCodes::PDM;
        cam.k = {m[16], m[17], m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], 0.0f, 0.0f};
    } else {
        cam.type = fq::CameraModelTypeCodes::UCMXI;
        cam.k = {m[16], m[17], m[0], m[1], m[2], m[3], m[4]};
    }
}

// Image sizes print as integers; a value no int can hold prints as it is.
void write_size_value(std::ostream& os, float v) {
    // The upper bound must be strict: INT_MAX as a float rounds up to 2147483648, which no int
    // holds, and casting it would be undefined. In range the fraction is cut, so 640.7 prints as
    // 640.
    if (std::isfinite(v) && v > float(std::numeric_limits<int>::min()) && v < float(std::numeric_limits<int>::max()))
        os << static_cast<int>(v);
    else
        os << v;
}

// Opens the file, lets `write` fill it and closes it; an ERROR line and false when any step fails.
template <typename Write>
bool write_file(const std::string& path, std::ios::openmode mode, const char* what, Write&& write) {
    std::ofstream file(path, mode | std::ios::out);
    if (file) {
        write(file);
        // Closing flushes the buffered data, so a full disk may show up only now; that is why the
        // stream is tested after the close and not before.
        file.close();
    }
    if (!file) {
        FQ_LOG(fq::log::ERROR) << what << " cannot write " << path;
        return false;
    }
    return true;
}

// istreambuf_iterator takes raw characters; a formatted istream_iterator would skip bytes that
// look like whitespace and corrupt the binary data.
std::vector<std::uint8_t> read_whole_file(std::ifstream& file) {
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model table

int SupportedCameraModel::operator[](int type) const {
    // Type codes come from files as signed 32-bit values, so both ends are checked before the
    // table is indexed.
    if (type < 0 || type >= kCount) throw std::runtime_error("not supported camera model type size");
    return kModels[type].count;
}

std::string SupportedCameraModel::to_string(int type) const {
    if (type < 0 || type >= kCount) throw std::runtime_error("not supported camera model type string");
    return kModels[type].name;
}

const SupportedCameraModel& get_supported_model() {
    static const SupportedCameraModel table;
    return table;
}

int get_supported_model_size(int type) { return get_supported_model()[type]; }

// ---------------------------------------------------------------------------------------------
// Raw device records

std::vector<std::uint8_t> CalibrationRawUCM::to_bytes() const {
    std::vector<std::uint8_t> bytes(kSize, 0);
    // The returned position is where the reserved bytes go; they are copied through unchanged so
    // that a record survives a round trip.
    std::uint8_t* end = encode_raw_record(cam, imu_fisheye_shift_us, bytes.data());
    std::copy(reserved.begin(), reserved.end(), end);
    return bytes;
}

bool CalibrationRawUCM::from_bytes(const std::uint8_t* data, std::size_t size) {
    // Bytes beyond kSize are ignored. When this returns false the record has not been modified.
    if (data == nullptr || size < kSize) return false;
    const std::uint8_t* end = decode_raw_record(data, cam, imu_fisheye_shift_us);
    std::copy_n(end, reserved.size(), reserved.begin());
    return true;
}

std::ostream& operator<<(std::ostream& os, const CalibrationRawUCM& raw) {
    // Three lines per camera: translation, rotation, then the intrinsics with the size last. The
    // time shift and the reserved bytes are not printed.
    for (const CalibrationRawCam& c : raw.cam) {
        for (float v : c.T) os << v << ' ';
        os << '\n';
        for (float v : c.R) os << v << ' ';
        os << '\n';
        for (float v : {c.fx, c.fy, c.u0, c.v0, c.xi, c.width, c.height}) os << v << ' ';
        os << '\n';
    }
    return os;
}

std::vector<std::uint8_t> CalibrationRaw4UCM::to_bytes() const {
    std::vector<std::uint8_t> bytes(kSize, 0);
    encode_raw_record(cam, imu_fisheye_shift_us, bytes.data());
    return bytes;
}

bool CalibrationRaw4UCM::from_bytes(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kSize) return false;
    decode_raw_record(data, cam, imu_fisheye_shift_us);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Construction and accessors

void CalibrationXModel::Cam::set(int new_type) {
    // Looked up first, so an unknown type throws with the camera unchanged.
    const int count = get_supported_model_size(new_type);
    type = std::uint8_t(new_type);
    // Existing leading values stay and added ones are zero: going from UCMXI (7) to EUCM (8) keeps
    // all seven and appends a 0, going to PINHOLE (6) drops the last.
    k.resize(std::size_t(count), 0.0f);
}

CalibrationXModel::CalibrationXModel(int n) {
    // Converted to size_t, a negative count would become an enormous one.
    if (n < 0) throw std::length_error("CalibrationXModel: negative camera count");
    cams_.resize(std::size_t(n));
}

CalibrationXModel::CalibrationXModel(const std::uint8_t* data, std::size_t size) { load_from_buffer(data, size); }

CalibrationXModel::CalibrationXModel(const std::string& path) {
    FQ_LOG(fq::log::DEBUG) << "CalibrationXModel(" << path << ")";
    // Every extension other than .txt goes to the binary loader; make_calibration is stricter and
    // accepts just .bin and .txt.
    if (extension(path) == ".txt")
        load_from_text_file(path);
    else
        load_from_binary_file(path);
}

std::shared_ptr<CalibrationXModel> CalibrationXModel::clone() const {
    return std::make_shared<CalibrationXModel>(*this);
}

// This and the accessors below index with at(), so a bad camera number throws std::out_of_range.
const CalibrationXModel::Cam& CalibrationXModel::camera(std::size_t i) const { return cams_.at(i); }

CalibrationXModel::Ref CalibrationXModel::K(std::size_t i) { return Ref(cams_.at(i).k); }
CalibrationXModel::cRef CalibrationXModel::K(std::size_t i) const { return cRef(cams_.at(i).k); }
CalibrationXModel::Ref CalibrationXModel::R(std::size_t i) { return Ref(cams_.at(i).R); }
CalibrationXModel::cRef CalibrationXModel::R(std::size_t i) const { return cRef(cams_.at(i).R); }
CalibrationXModel::Ref CalibrationXModel::T(std::size_t i) { return Ref(cams_.at(i).T); }
CalibrationXModel::cRef CalibrationXModel::T(std::size_t i) const { return cRef(cams_.at(i).T); }

// The size of camera 0 stands for the whole model here. A model without cameras throws
// std::out_of_range.
float& CalibrationXModel::width() { return cams_.at(0).k.at(0); }
const float& CalibrationXModel::width() const { return cams_.at(0).k.at(0); }
float& CalibrationXModel::height() { return cams_.at(0).k.at(1); }
const float& CalibrationXModel::height() const { return cams_.at(0).k.at(1); }

fq::Transform_<double> CalibrationXModel::extrinsic(std::size_t i) const {
    const Cam& c = cams_.at(i);
    fq::Transform_<double> tr;
    for (int r = 0; r < 3; ++r) {
        // R is stored row by row: element (1, 2) comes from index 3 * 1 + 2 = 5. The values are
        // widened to double as they are, without restoring orthogonality.
        for (int col = 0; col < 3; ++col) tr.R(r, col) = double(c.R[std::size_t(3 * r + col)]);
        tr.t[r] = double(c.T[std::size_t(r)]);
    }
    return tr;
}

UCM CalibrationXModel::intrinsic(std::size_t i) const {
    const Cam& c = cams_.at(i);
    // The same stored floats feed a double and a float camera model, so callers of either
    // precision work from identical parameters.
    const std::vector<double> values_d(c.k.begin(), c.k.end());
    return UCM(create_cm<double>(c.type, values_d), create_cm<float>(c.type, c.k),
               static_cast<UCM::Type>(c.type));
}

void CalibrationXModel::setK(std::size_t i, int type, const float* data, int count) {
    const int expected = get_supported_model_size(type);
    // A count of -1 skips this check; data must then hold as many floats as the type needs.
    if (count != -1 && count != expected)
        throw std::runtime_error(
            "CalibrationXModel::SetK:if(nb_float=!get_supported_model_size[type]), nb_float=" +
            std::to_string(count));
    Cam& c = cams_.at(i);
    c.type = std::uint8_t(type);
    // Runs after the type, the count and the camera index have been checked, so a throw leaves the
    // camera as it was. data must not point into this camera's own values, which assign() may
    // overwrite or reallocate.
    c.k.assign(data, data + expected);
}

void CalibrationXModel::setR(std::size_t i, const float* data, int count) {
    Cam& c = cams_.at(i);
    // Accepts a partial update: a count of 3 replaces the first row, more than 9 is cut to 9, and
    // zero or less changes nothing.
    if (count > 0) std::copy_n(data, std::min<std::size_t>(std::size_t(count), c.R.size()), c.R.begin());
}

void CalibrationXModel::setT(std::size_t i, const float* data, int count) {
    Cam& c = cams_.at(i);
    if (count > 0) std::copy_n(data, std::min<std::size_t>(std::size_t(count), c.T.size()), c.T.begin());
}

bool CalibrationXModel::operator==(const CalibrationXModel* other) const {
    if (other == nullptr) return false;
    if (other->cams_.size() > cams_.size()) return false;
    // Absolute tolerance per entry. A NaN on either side makes the comparison false, so the
    // calibrations count as different. Camera types and intrinsic values are not part of the test.
    const auto close = [](float a, float b) { return std::abs(a - b) <= 1e-4f; };
    for (std::size_t i = 0; i < other->cams_.size(); ++i) {
        const Cam& a = cams_[i];
        const Cam& b = other->cams_[i];
        if (!std::equal(a.R.begin(), a.R.end(), b.R.begin(), close)) return false;
        if (!std::equal(a.T.begin(), a.T.end(), b.T.begin(), close)) return false;
    }
    return imu_fisheye_shift_us_ == other->imu_fisheye_shift_us_;
}

// ---------------------------------------------------------------------------------------------
// Binary form

CalibrationBuffer CalibrationXModel::buffer() const {
    // 12 bytes for the total size, header and camera count, 4 for the time shift. One UCMXI camera
    // adds 56 + 4 * 7 = 84, which makes 100 bytes.
    std::size_t total = 12 + 4;
    for (const Cam& c : cams_) total += kRecordFixedSize + 4 * c.k.size();
    // The total is written as a signed 32-bit field and has to fit it.
    if (total > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("CalibrationXModel::buffer: calibration too large");
    // Left uninitialised, since the writes below fill exactly total bytes; any field added to the
    // format must also be added to the sum above.
    std::shared_ptr<std::uint8_t[]> block(new std::uint8_t[total]);
    ByteWriter w{block.get()};
    // The size counts its own four bytes, because load_from_buffer recognises this form by
    // comparing the field with the full buffer length.
    w.i32(std::int32_t(total));
    w.i32(header_);
    w.i32(std::int32_t(cams_.size()));
    for (const Cam& c : cams_) {
        w.floats(c.R);
        w.floats(c.T);
        w.i32(c.type);
        w.i32(std::int32_t(c.k.size()));
        w.floats(c.k);
    }
    w.i32(imu_fisheye_shift_us_);
    return {block, total};
}

bool CalibrationXModel::save_binary(const std::string& path) const {
    // Built before the file is opened, so a calibration that is too large throws without
    // truncating an existing file.
    const CalibrationBuffer bytes = buffer();
    return write_file(path, std::ios::binary, "save_binary", [&bytes](std::ostream& os) {
        os.write(reinterpret_cast<const char*>(bytes.first.get()), std::streamsize(bytes.second));
    });
}

void CalibrationXModel::load_from_buffer(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) size = 0;
    // Tested before the raw lengths. A raw record starts with a rotation float instead: 1.0f read
    // as an integer is 1065353216, far from its length. Comparing in 64 bits keeps a negative
    // field from matching a large size.
    if (size >= 4 && std::int64_t(std::int32_t(load_u32(data))) == std::int64_t(size)) {
        ByteReader r{data + 4, size - 4};
        BinaryContent content = read_binary_content(r, true);
        header_ = content.header;
        // Cameras are appended to those already in the model, whereas the raw branches below
        // replace the list.
        for (Cam& c : content.cams) cams_.push_back(std::move(c));
        imu_fisheye_shift_us_ = content.shift;
    } else if (size == CalibrationRaw4UCM::kSize) {
        CalibrationRaw4UCM raw;
        // The length has just been matched, so the result needs no check. header_ keeps its value,
        // as raw records carry none.
        raw.from_bytes(data, size);
        cams_ = cams_from_raw(cams_, raw.cam);
        imu_fisheye_shift_us_ = raw.imu_fisheye_shift_us;
    } else if (size == CalibrationRawUCM::kSize) {
        CalibrationRawUCM raw;
        raw.from_bytes(data, size);
        cams_ = cams_from_raw(cams_, raw.cam);
        imu_fisheye_shift_us_ = raw.imu_fisheye_shift_us;
    } else {
        std::cout << " buffer size " << size << std::endl;
        refuse("load calibration: unrecognised buffer size " + std::to_string(size));
    }
}

void CalibrationXModel::load_from_binary_file(const std::string& path) {
    FQ_LOG(fq::log::DEBUG) << "load_from_binary_file(" << path << ")";
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("Load calibration: cannot open file" + path);
    // The total length must be known to tell the three forms apart, so the file is read completely
    // before decoding.
    const std::vector<std::uint8_t> bytes = read_whole_file(file);
    load_from_buffer(bytes.data(), bytes.size());
}

std::istream& CalibrationXModel::input_binary(std::istream& is) {
    StreamReader src{is};
    // Read to get past it and not compared with anything: the end of a stream is unknown here, and
    // more data may follow. The stream is left just after the time shift. Raw device records are
    // not recognised on this path.
    std::int32_t total = 0;
    if (!read_i32(src, total)) refuse(kTruncated);
    BinaryContent content = read_binary_content(src, false);
    header_ = content.header;
    for (Cam& c : content.cams) cams_.push_back(std::move(c));
    imu_fisheye_shift_us_ = content.shift;
    return is;
}

// ---------------------------------------------------------------------------------------------
// Text form

std::ostream& CalibrationXModel::output_raw(std::ostream& os) const {
    // Ten significant digits in default notation keep every float exact; the caller's format is
    // restored afterwards.
    const std::ios_base::fmtflags flags = os.flags();
    const std::streamsize precision = os.precision();
    // Assigning dec alone also clears fixed, scientific, hexadecimal and similar flags the caller
    // may have set.
    os.flags(std::ios_base::dec);
    os.precision(10);
    os << cams_.size() << '\n';
    for (const Cam& c : cams_) {
        os << "R=\n";
        for (std::size_t r = 0; r < 3; ++r)
            os << "  " << c.R[3 * r] << ' ' << c.R[3 * r + 1] << ' ' << c.R[3 * r + 2] << '\n';
        os << "T= ";
        for (float v : c.T) os << v << ' ';
        os << '\n' << get_supported_model().to_string(c.type) << ' ';
        for (float v : c.k) os << v << ' ';
        os << "\n\n";
    }
    os << '\n' << "IMU-Fisheye-shift-us " << imu_fisheye_shift_us_ << '\n';
    os.flags(flags);
    os.precision(precision);
    return os;
}

bool CalibrationXModel::output_raw(const std::string& path) const {
    return write_file(path, std::ios::out, "output_raw", [this](std::ostream& os) { output_raw(os); });
}

std::istream& CalibrationXModel::input_raw(std::istream& is) {
    int n = 0;
    // Without a readable count the model stays as it is and the failed stream tells the caller.
    if (!read_value(is, n)) return is;
    if (n < 0 || n > kMaxTextCameras)
        throw std::length_error("CalibrationXModel::input_raw: camera count " + std::to_string(n));
    // Cameras that remain after the resize keep their old values, which then serve as defaults for
    // numbers that cannot be read.
    cams_.resize(std::size_t(n));
    for (Cam& target : cams_) {
        // Filled as a copy, so an exception leaves this camera untouched; cameras before it in the
        // list have already been replaced.
        Cam cam = target;
        std::string word;
        is >> word;  // "R="
        for (float& v : cam.R) read_value(is, v);
        is >> word;  // "T="
        for (float& v : cam.T) read_value(is, v);
        // Extraction from a failed stream leaves the string as it was. Without the clear, "T="
        // could remain; an empty word instead reaches read_numeric_camera, which throws on
        // truncated text.
        word.clear();
        is >> word;
        const int type = type_from_name(word);
        if (type >= 0) {
            cam.set(type);
            for (float& v : cam.k) read_value(is, v);
        } else {
            // The word is no model name, so it must be the first number of the older form and is
            // handed over because the stream has already consumed it.
            read_numeric_camera(is, word, cam);
        }
        target = std::move(cam);
    }
    // The shift is optional: a text that ends after the cameras keeps the present one. The label
    // can be any single word, since its content is not compared.
    if (!is.fail()) {
        std::string label;
        std::int32_t shift = 0;
        if (is >> label && read_value(is, shift)) imu_fisheye_shift_us_ = shift;
    }
    return is;
}

void CalibrationXModel::load_from_text_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error(path + " cannot be loaded");
    input_raw(file);
}

// ---------------------------------------------------------------------------------------------
// Readable dump

std::ostream& CalibrationXModel::output_nice(std::ostream& os) const {
    // Assembled apart in the caller's number format, so a camera without values (which throws)
    // leaves the stream untouched.
    std::ostringstream out;
    out.copyfmt(os);
    const std::size_t n = cams_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Cam& c = cams_[i];
        const std::vector<float>& k = c.k;
        out << "   Camera " << i << "/" << n << ", model:" << get_supported_model().to_string(c.type) << '\n';
        out << "   R     = [" << c.R[0] << ", " << c.R[1] << ", " << c.R[2] << "]\n";
        out << "           [" << c.R[3] << ", " << c.R[4] << ", " << c.R[5] << "]\n";
        out << "           [" << c.R[6] << ", " << c.R[7] << ", " << c.R[8] << "]\n";
        out << "   T     = [" << c.T[0] << ", " << c.T[1] << ", " << c.T[2] << "]\n";
        out << "   Fx,Fy = [" << k.at(2) << "," << k.at(3) << "]\n";
        out << "   Cx,Cy = [" << k.at(4) << "," << k.at(5) << "]\n";
        out << "   Dist  = [";
        // The first six values are size, focal lengths and centre, so the rest starts at index 6;
        // a PINHOLE prints empty brackets.
        for (std::size_t j = 6; j < k.size(); ++j) out << (j > 6 ? "," : "") << k[j];
        out << "]\n";
        out << "   Size  = [";
        write_size_value(out, k.at(0));
        out << ",";
        write_size_value(out, k.at(1));
        out << "]  \n";
    }
    out << "   Delay = [" << imu_fisheye_shift_us_ << "]";
    return os << out.str();
}

bool CalibrationXModel::output_nice(const std::string& path) const {
    return write_file(path, std::ios::out, "output_nice", [this](std::ostream& os) { output_nice(os); });
}

std::ostream& operator<<(std::ostream& os, const std::shared_ptr<CalibrationXModel>& calibration) {
    if (!calibration) return os << " Null calib";
    return calibration->output_raw(os);
}

std::istream& operator>>(std::istream& is, const std::shared_ptr<CalibrationXModel>& calibration) {
    // Values go into the object the pointer refers to, so there must be one already. Otherwise an
    // error is logged and neither the stream state nor the calibration changes.
    if (is.fail() || !calibration) {
        FQ_LOG(fq::log::ERROR) << " Cannot load calib from txt stream ";
        return is;
    }
    return calibration->input_raw(is);
}

// ---------------------------------------------------------------------------------------------
// Factories

std::shared_ptr<CalibrationXModel> make_calibration(const std::string& path) {
    const std::string ext = extension(path);
    if (ext == ".bin") {
        try {
            // The loader's own refusals are std::runtime_error; they are logged and thrown again
            // with the path added. Exceptions from a .txt file pass through unchanged.
            return std::make_shared<CalibrationXModel>(path);
        } catch (const std::runtime_error& e) {
            FQ_LOG(fq::log::ERROR) << e.what();
            const std::string what = "Error while loading calibration from " + path;
            FQ_LOG(fq::log::ERROR) << what;
            throw std::runtime_error(what);
        }
    }
    if (ext == ".txt") return std::make_shared<CalibrationXModel>(path);
    throw std::runtime_error("Bad extension " + path);
}

std::shared_ptr<CalibrationXModel> make_calibration(const CalibrationBuffer& bytes) {
    return std::make_shared<CalibrationXModel>(bytes.first.get(), bytes.second);
}

std::shared_ptr<CalibrationXModel> make_calibration(const CalibrationRawUCM& raw) {
    // Goes through bytes so that the conversion to the model's layout stays in load_from_buffer
    // alone.
    const std::vector<std::uint8_t> bytes = raw.to_bytes();
    auto calibration = std::make_shared<CalibrationXModel>(bytes.data(), bytes.size());
    // A record that happens to read as a binary form may hold no camera: then there is no note.
    const std::vector<CalibrationXModel::Cam>& cams = calibration->cameras();
    if (!cams.empty() && cams[0].k.size() >= 2) {
        const float w = cams[0].k[0];
        // An unusual width is reported but still accepted. These whole numbers are exact in a
        // float, so direct comparison works.
        if (w != 1280.0f && w != 640.0f && w != 320.0f && w != 160.0f)
            std::cout << " Calibration resolution " << w << " " << cams[0].k[1] << std::endl;
    }
    return calibration;
}

std::shared_ptr<CalibrationXModel> make_calibration(const CalibrationXModel& calibration) {
    auto copy = std::make_shared<CalibrationXModel>(calibration);
    const float w = copy->width();
    // Plausibility test on camera 0: 1280 passes, while 0, 2000 and NaN fail. A copy without
    // cameras throws earlier, in width().
    if (w > 1.0f && w < 2000.0f) return copy;
    // Prints what was rejected before throwing, as the exception text contains no calibration
    // values.
    copy->output_nice(std::cout) << std::endl;
    throw std::runtime_error(std::string(__FILE__) + ":" + std::to_string(__LINE__) + ": " + __PRETTY_FUNCTION__ +
                             ": Binary conversion failed");
}

// ---------------------------------------------------------------------------------------------
// Legacy rig

MultiCameras convert_calibration(const std::shared_ptr<CalibrationXModel>& calibration) {
    if (!calibration) throw std::invalid_argument("convert_calibration: no calibration");
    MultiCameras rig;
    rig.cameras.reserve(4);
    device_calibration_to_multi_camera(*calibration, rig);
    return rig;
}

void device_calibration_to_multi_camera(const CalibrationXModel& calibration, MultiCameras& rig) {
    LegacyCameras cameras;
    cameras.reserve(std::max<std::size_t>(4, calibration.num_cameras()));
    for (std::size_t i = 0; i < calibration.num_cameras(); ++i) {
        fq::Transform_<double> extrinsic = calibration.extrinsic(i);
        // Rotations stored as rounded floats are not exactly orthogonal once widened to double, so
        // they are corrected for the legacy rig.
        w::re_orthogonalize(extrinsic.R);
        cameras.emplace_back(extrinsic, calibration.intrinsic(i));
    }
    // Swapped in after every camera was built, so an unsupported model throws with the caller's
    // rig unchanged. The previous cameras are released with the local list.
    rig.cameras.swap(cameras);
    rig.time_shift_us = calibration.imu_fisheye_shift_us();
}

template <typename T>
fq::MultiCameras_<T> create_camera_system(const std::shared_ptr<CalibrationXModel>& calibration) {
    if (!calibration) throw std::invalid_argument("create_camera_system: no calibration");
    fq::MultiCameras_<T> rig;
    rig.cameras.reserve(calibration->num_cameras());
    // Passes the extrinsic as stored, without the re-orthogonalisation of the legacy path, and the
    // camera's index so that rig order follows calibration order.
    for (std::size_t i = 0; i < calibration->num_cameras(); ++i)
        append_rig_camera<T>(rig, calibration->extrinsic(i), calibration->intrinsic(i), i);
    rig.time_shift_us = calibration->imu_fisheye_shift_us();
    return rig;
}

// The template body is in this source file, so other files can link to these two instantiations;
// another scalar type needs its own line here.
template fq::MultiCameras_<float> create_camera_system<float>(const std::shared_ptr<CalibrationXModel>&);
template fq::MultiCameras_<double> create_camera_system<double>(const std::shared_ptr<CalibrationXModel>&);
