// The SDK's record tables in both directions, one table kind per input (the first byte's low four
// bits pick it). With the high bit clear the rest of the input is the value's contents: the value is
// written, verified and read back, and must come back as it was (what the format cannot hold — the
// rotation matrix and motion of a pose — is compared where the table stores it). With the high bit
// set the rest is a buffer of that table: what the reader makes of it is written and read again,
// and must give the same value and, written once more, the same bytes.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"

#include <wq/record.h>

#include <flatbuffers/flexbuffers.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace wq::fuzz {

// The IMU calibration tables go through the SLAM library's buffer reader, which logs every buffer
// it refuses.
void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceSlamLog();
    silenceStandardStreams();
}

namespace {

// The input as a stream of values; past its end every value reads as zero bytes.
class Source {
public:
    // Keeps only the pointer, so the bytes must outlive the Source. A size of 0 is allowed: every
    // value then reads as zero.
    Source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // A value cut off by the end of the input keeps what is left of it: with 3 bytes remaining,
    // take<double>() copies those 3, leaves the other 5 as zeros and moves pos_ to size_. T must
    // be trivially copyable, as its bytes are set directly.
    template <typename T>
    T take() {
        unsigned char bytes[sizeof(T)] = {};
        // pos_ never passes size_, so this subtraction cannot wrap.
        const std::size_t n = std::min(sizeof(T), size_ - pos_);
        if (n > 0) std::memcpy(bytes, data_ + pos_, n);
        pos_ += n;
        // Copied rather than cast, because the input bytes need not be aligned for T.
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    // 0 to `most`.
    std::size_t count(std::size_t most) { return take<std::uint8_t>() % (most + 1); }
    // Elements are taken one by one in index order, so an input that ends inside the array fills
    // the remaining elements with zeros.
    template <typename T, std::size_t N>
    std::array<T, N> array() {
        std::array<T, N> out{};
        for (T& v : out) v = take<T>();
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Bitwise: a NaN read from a file must come back as the same NaN. A table field equal to its
// default is not stored, and -0 equals the default 0, so a zero may come back with the other sign.
template <typename T>
    requires std::is_trivially_copyable_v<T>
bool same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
bool same(double a, double b) { return (a == 0 && b == 0) || std::memcmp(&a, &b, sizeof a) == 0; }
// More specialised than the bytewise template, so overload resolution picks it for arrays of
// doubles. Each element then gets the zero rule of same(double, double); a memcmp of the whole
// array would report 0 against -0 as a change.
template <std::size_t N>
bool same(const std::array<double, N>& a, const std::array<double, N>& b) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}

// Compares n elements bytewise. The pointers matter only when n is above 0: a null array and an
// allocated empty one count as equal, while a null one that should have held elements is a
// difference.
template <typename T>
bool sameArray(const T* a, const T* b, std::size_t n) {
    if (n == 0) return true;
    if (!a || !b) return false;
    return std::memcmp(a, b, n * sizeof(T)) == 0;
}

bool same(const wq::Transform& a, const wq::Transform& b) {
    return same(a.translation, b.translation) && same(a.rotation, b.rotation);
}

// The doubles go through same() and not ==, because a NaN focal length that survived its round
// trip would still compare unequal to itself.
bool same(const UnifiedCameraModel& a, const UnifiedCameraModel& b) {
    return a.w == b.w && a.h == b.h && same(a.fx, b.fx) && same(a.fy, b.fy) && same(a.u0, b.u0) && same(a.v0, b.v0) &&
           same(a.xi, b.xi);
}

bool same(const PolynomialDistortionCameraModel& a, const PolynomialDistortionCameraModel& b) {
    return a.w == b.w && a.h == b.h && same(a.fx, b.fx) && same(a.fy, b.fy) && same(a.u0, b.u0) && same(a.v0, b.v0) &&
           same(a.distor, b.distor);
}

bool same(const SpecialUnifiedCameraModel& a, const SpecialUnifiedCameraModel& b) {
    return a.w == b.w && a.h == b.h && same(a.fx, b.fx) && same(a.fy, b.fy) && same(a.u0, b.u0) && same(a.v0, b.v0) &&
           same(a.eu, b.eu) && same(a.ev, b.ev) && same(a.alpha, b.alpha) && same(a.beta, b.beta);
}

// Declared ahead of sameList, which calls same() on its elements: ordinary lookup in a template
// sees only what is declared before it, and argument-dependent lookup does not search this unnamed
// namespace for a type that comes from a header.
bool same(const CalibrationEx& a, const CalibrationEx& b);

// Order counts: the same models in another order are a difference. The sizes are compared first,
// so b[i] stays in range.
template <typename Model>
bool sameList(const std::vector<Model>& a, const std::vector<Model>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}

// camerasModel is left out on purpose of the comparison: calibrationFrom does not fill it, so a
// written value and the one read back could differ there. modelsInOrder checks it separately.
bool same(const CalibrationEx& a, const CalibrationEx& b) {
    return same(a.pose, b.pose) && sameList(a.ucm, b.ucm) && sameList(a.pdcm, b.pdcm) && sameList(a.seucm, b.seucm);
}

// A point takes 6 floats, so 40 points compare 240 of them. The count is widened to size_t before
// the multiplication, which keeps a large 32-bit count from wrapping.
bool same(const ex::PointCloud& a, const ex::PointCloud& b) {
    return a.version == b.version && a.id == b.id && a.count == b.count &&
           sameArray(a.points.get(), b.points.get(), std::size_t(a.count) * 6) && same(a.pose, b.pose);
}

// The optional arrays are compared twice, first for being present on both sides and then for
// content. When one is absent its length is passed as 0, so that two null pointers do not count as
// a mismatch.
bool same(const ex::Surface& a, const ex::Surface& b) {
    const std::size_t v = a.vertexCount;
    // A stored table can hold negative texture sizes. Clamped to 0 they give no texels, whereas -1
    // cast straight to size_t would give an enormous length.
    const std::size_t texels = std::size_t(std::max(a.textureWidth, 0)) * std::size_t(std::max(a.textureHeight, 0));
    return a.version == b.version && a.id == b.id && a.vertexCount == b.vertexCount &&
           a.triangleCount == b.triangleCount && sameArray(a.vertices.get(), b.vertices.get(), v * 3) &&
           sameArray(a.vertexNormals.get(), b.vertexNormals.get(), v * 3) &&
           sameArray(a.triangles.get(), b.triangles.get(), std::size_t(a.triangleCount) * 3) &&
           bool(a.textureCoordinates) == bool(b.textureCoordinates) &&
           sameArray(a.textureCoordinates.get(), b.textureCoordinates.get(), a.textureCoordinates ? v * 2 : 0) &&
           a.textureWidth == b.textureWidth && a.textureHeight == b.textureHeight &&
           bool(a.texture) == bool(b.texture) && sameArray(a.texture.get(), b.texture.get(), a.texture ? texels * 4 : 0);
}

bool same(const ImuSensorCalibration& a, const ImuSensorCalibration& b) {
    return a.defined() == b.defined() && a.buffer() == b.buffer();
}

// For the fisheye table, whose reader returns the calibrations together with a time offset;
// stable() needs a same() for that pair.
bool same(const std::pair<std::vector<CalibrationEx>, double>& a, const std::pair<std::vector<CalibrationEx>, double>& b) {
    return sameList(a.first, b.first) && same(a.second, b.second);
}

// The model objects of a calibration read from a table: its PDCM, UCM and SEUCM lists, in that order.
bool modelsInOrder(const CalibrationEx& c) {
    // With the total equal, k stays within camerasModel through all three loops. For 1 PDCM, 2 UCM
    // and 1 SEUCM there must be 4 objects: index 0 a Pdcm, 1 and 2 Ucm, 3 a Seucm. Only the types
    // are checked, not the parameters; a null entry fails its cast as well.
    if (c.camerasModel.size() != c.pdcm.size() + c.ucm.size() + c.seucm.size()) return false;
    std::size_t k = 0;
    for (std::size_t i = 0; i < c.pdcm.size(); ++i, ++k) {
        if (!std::dynamic_pointer_cast<Pdcm>(c.camerasModel[k])) return false;
    }
    for (std::size_t i = 0; i < c.ucm.size(); ++i, ++k) {
        if (!std::dynamic_pointer_cast<Ucm>(c.camerasModel[k])) return false;
    }
    for (std::size_t i = 0; i < c.seucm.size(); ++i, ++k) {
        if (!std::dynamic_pointer_cast<Seucm>(c.camerasModel[k])) return false;
    }
    return true;
}

// ---- values from the input ----

template <typename Build>
std::vector<std::uint8_t> finished(Build build) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto root = build(fbb);
    // A null offset means the writer stored nothing. It must not reach Finish, so the result is an
    // empty vector, which stable() tests for.
    if (root.IsNull()) return {};
    fbb.Finish(root);
    // Copied out because the builder owns its buffer and frees it on return.
    return std::vector<std::uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// The table returned points into bytes, so the vector must stay alive and unchanged while the
// table is in use. Null means the buffer did not verify.
template <typename Table>
const Table* verified(const std::vector<std::uint8_t>& bytes) {
    if (!fbs::verifyRecord<Table>(bytes.data(), bytes.size())) return nullptr;
    return flatbuffers::GetRoot<Table>(bytes.data());
}

// Braced initialisers are evaluated left to right, so the input bytes go to the fields in the
// order written here. A model takes 2 × 2 + 5 × 8 = 44 bytes.
UnifiedCameraModel ucmFrom(Source& in) {
    // The format keeps sizes in 16 bits: a larger camera is not a record it can hold.
    return {in.take<std::uint16_t>(), in.take<std::uint16_t>(), in.take<double>(), in.take<double>(),
            in.take<double>(),        in.take<double>(),        in.take<double>()};
}

PolynomialDistortionCameraModel pdcmFrom(Source& in) {
    PolynomialDistortionCameraModel m;
    m.w = in.take<std::uint16_t>();
    m.h = in.take<std::uint16_t>();
    m.fx = in.take<double>();
    m.fy = in.take<double>();
    m.u0 = in.take<double>();
    m.v0 = in.take<double>();
    m.distor = in.array<double, 5>();
    return m;
}

// The braces fix the order of the reads, as in ucmFrom; with eight doubles a model takes 2 × 2 + 8
// × 8 = 68 bytes.
SpecialUnifiedCameraModel seucmFrom(Source& in) {
    return {in.take<std::uint16_t>(), in.take<std::uint16_t>(), in.take<double>(), in.take<double>(),
            in.take<double>(),        in.take<double>(),        in.take<double>(), in.take<double>(),
            in.take<double>(),        in.take<double>()};
}

// The nine rotation values are raw input and need not form a rotation. The tables are expected to
// carry them unchanged, not to normalise them.
wq::Transform transformFrom(Source& in) { return wq::Transform(in.array<double, 3>(), in.array<double, 9>()); }

CalibrationEx calibrationFrom(Source& in) {
    CalibrationEx c;
    c.pose = transformFrom(in);
    // The count is read once, in the loop's initialiser, ahead of its models. A count byte of 6
    // gives 6 % 4 = 2 models, and a byte of 4 gives none, so empty lists occur too.
    for (std::size_t k = in.count(3); k > 0; --k) c.ucm.push_back(ucmFrom(in));
    for (std::size_t k = in.count(3); k > 0; --k) c.pdcm.push_back(pdcmFrom(in));
    for (std::size_t k = in.count(3); k > 0; --k) c.seucm.push_back(seucmFrom(in));
    return c;
}

std::vector<CalibrationEx> calibrationsFrom(Source& in) {
    std::vector<CalibrationEx> list(in.count(4));
    for (CalibrationEx& c : list) c = calibrationFrom(in);
    return list;
}

// The new array starts uninitialised and the loop writes every element. Past the end of the input
// that means zeros, so the length depends on n alone and not on how much input is left.
template <typename T>
std::shared_ptr<const T[]> arrayFrom(Source& in, std::size_t n) {
    std::shared_ptr<T[]> out(new T[n]);
    for (std::size_t i = 0; i < n; ++i) out[i] = in.take<T>();
    return out;
}

ex::PointCloud cloudFrom(Source& in) {
    ex::PointCloud cloud;
    cloud.version = in.take<std::int32_t>();
    cloud.id = in.take<std::uint64_t>();
    cloud.count = static_cast<std::uint32_t>(in.count(40));
    // With no points the pointer stays null; sameArray then accepts whatever pointer the reader
    // returns for an empty list.
    if (cloud.count > 0) cloud.points = arrayFrom<float>(in, std::size_t(cloud.count) * 6);
    cloud.pose = transformFrom(in);
    return cloud;
}

// A mesh with every vertex list the writer needs (it writes nothing without them); indices are
// any values, as a stored mesh may hold them.
ex::Surface surfaceFrom(Source& in) {
    ex::Surface s;
    s.version = in.take<std::int32_t>();
    s.id = in.take<std::uint64_t>();
    // Both counts run from 1 to 31, never 0: a byte of 30 gives 31 vertices, and a byte of 31
    // wraps to 31 % 31 = 0 and gives 1.
    s.vertexCount = static_cast<std::uint32_t>(1 + in.count(30));
    s.triangleCount = static_cast<std::uint32_t>(1 + in.count(30));
    const std::size_t v = s.vertexCount;
    s.vertices = arrayFrom<float>(in, v * 3);
    s.vertexNormals = arrayFrom<float>(in, v * 3);
    s.triangles = arrayFrom<std::uint32_t>(in, std::size_t(s.triangleCount) * 3);
    // Bit 0 adds texture coordinates and bit 1 the texture, independently, so a mesh may carry
    // either one without the other.
    const auto flags = in.take<std::uint8_t>();
    if (flags & 1) s.textureCoordinates = arrayFrom<float>(in, v * 2);
    // Sides are 1 to 16 texels with 4 bytes per texel, so a texture holds at most 16 × 16 × 4 =
    // 1024 bytes.
    if (flags & 2) {
        s.textureWidth = static_cast<std::int32_t>(1 + in.count(15));
        s.textureHeight = static_cast<std::int32_t>(1 + in.count(15));
        s.texture = arrayFrom<std::uint8_t>(in, std::size_t(s.textureWidth) * std::size_t(s.textureHeight) * 4);
    }
    return s;
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ---- values made from the input: written, read back, compared ----

template <typename Table, typename Value, typename Read>
void roundTrip(const Value& value, Read read, const char* what) {
    // Value selects the writer and Table the reader's side, which is why callers name only Table
    // and let the rest be deduced. The bytes must stay in a local here, as the table points into
    // them.
    const auto bytes = finished([&](flatbuffers::FlatBufferBuilder& fbb) { return fbs::Serialize<Value>{}(fbb, value); });
    const Table* table = verified<Table>(bytes);
    // The table is dereferenced right after this, so finding() must not return.
    if (!table) finding(what);
    if (!same(read(*table), value)) finding(what);
}

void writtenAndRead(unsigned kind, Source& in) {
    switch (kind) {
    case 0:
        roundTrip<fbs::UnifiedCameraModel>(ucmFrom(in), [](const auto& t) { return fbs::deserialize(t); },
                                           "a unified model changed in its round trip");
        break;
    case 1:
        roundTrip<fbs::PolynomialDistortionCameraModel>(pdcmFrom(in), [](const auto& t) { return fbs::deserialize(t); },
                                                        "a polynomial model changed in its round trip");
        break;
    case 2:
        roundTrip<fbs::SpecialUnifiedCameraModel>(seucmFrom(in), [](const auto& t) { return fbs::deserialize(t); },
                                                  "a special unified model changed in its round trip");
        break;
    case 3: {
        // One calibration, in the fisheye table that holds calibrations in files.
        const CalibrationEx c = calibrationFrom(in);
        // Written out instead of calling roundTrip, because this writer takes the list and the
        // offset as two arguments.
        const auto bytes = finished([&](flatbuffers::FlatBufferBuilder& fbb) {
            return fbs::Serialize<wq::FisheyeCameras>{}(fbb, std::vector<CalibrationEx>{c}, 0.0);
        });
        const auto* table = verified<fbs::FisheyeCameras>(bytes);
        if (!table) finding("a calibration table failed verification");
        const auto back = fbs::deserialize(*table).first;
        // The size is tested first, so back[0] exists when it is compared and when its model
        // objects are checked below.
        if (back.size() != 1 || !same(back[0], c)) finding("a calibration changed in its round trip");
        if (!modelsInOrder(back[0])) finding("the camera model objects are not the model lists in PDCM, UCM, SEUCM order");
        break;
    }
    case 4: {
        // Unlike case 3 this covers lists of 0 to 4 calibrations and a time offset taken from the
        // input.
        const auto list = calibrationsFrom(in);
        const double offset = in.take<double>();
        const auto bytes = finished(
            [&](flatbuffers::FlatBufferBuilder& fbb) { return fbs::Serialize<wq::FisheyeCameras>{}(fbb, list, offset); });
        const auto* table = verified<fbs::FisheyeCameras>(bytes);
        if (!table) finding("a fisheye camera table failed verification");
        const auto [back, backOffset] = fbs::deserialize(*table);
        if (!sameList(back, list) || !same(backOffset, offset)) finding("fisheye calibrations changed in their round trip");
        break;
    }
    case 5: {
        // The device form: a buffer the model accepts (112 or 132 bytes).
        std::vector<std::int8_t> raw((in.take<std::uint8_t>() & 1) ? 132 : 112);
        for (auto& b : raw) b = in.take<std::int8_t>();
        const ImuSensorCalibration calibration(raw);
        // Bytes the model refuses leave nothing to write, so the input ends here without a
        // finding.
        if (!calibration.defined()) return;
        roundTrip<fbs::ImuCalibration>(calibration, [](const auto& t) { return fbs::deserialize(t); },
                                       "an IMU calibration changed in its round trip");
        break;
    }
    case 6:
        roundTrip<fbs::PointCloud>(cloudFrom(in), [](const auto& t) { return fbs::deserialize(t); },
                                   "a point cloud changed in its round trip");
        break;
    case 7:
        roundTrip<fbs::Surface>(surfaceFrom(in), [](const auto& t) { return fbs::deserialize(t); },
                                "a surface changed in its round trip");
        break;
    case 8: {
        DepthImage image;
        // The format keeps the kind in 8 bits and the sizes in 16.
        image.type = static_cast<DepthImage::Type>(in.take<std::int8_t>());
        image.width = in.take<std::uint16_t>();
        image.height = in.take<std::uint16_t>();
        image.confidence = in.take<float>();
        image.hostTimestamp = in.take<double>();
        image.edgeTimestampUs = in.take<std::int64_t>();
        const bool withData = in.take<std::uint8_t>() & 1;
        // dataSize is drawn independently of width and height, so the payload need not match the
        // picture's dimensions.
        if (withData) {
            image.dataSize = static_cast<std::uint32_t>(in.count(255));
            // At least one byte is allocated even when dataSize is 0. That gives a non-null data
            // pointer with an empty payload, a case distinct from an image without data.
            const auto pixels = arrayFrom<std::uint8_t>(in, std::max<std::size_t>(image.dataSize, 1));
            // The aliasing constructor: the result points at the first pixel and shares ownership
            // with the array, which is therefore released as an array.
            image.data = std::shared_ptr<const std::uint8_t>(pixels, pixels.get());
        }
        const auto bytes =
            finished([&](flatbuffers::FlatBufferBuilder& fbb) { return fbs::Serialize<DepthImage>{}(fbb, image); });
        // The table's fields are compared directly, since no DepthImage is rebuilt from it. The
        // confidence is widened to double on both sides and so gets the zero rule.
        const auto* t = verified<fbs::DepthImage>(bytes);
        if (!t) finding("a depth image table failed verification");
        const std::uint32_t stored = t->data() ? t->data()->size() : 0;
        const bool fields = std::int32_t(t->type()) == std::int32_t(image.type) &&
                            same(double(t->confidence()), image.confidence) &&
                            same(t->hostTimestamp(), image.hostTimestamp) &&
                            t->edgeTimestampUs() == image.edgeTimestampUs;
        // Without data the sizes are expected to be dropped along with the pixels: an image of 640
        // × 480 with a null pointer must be stored as 0 × 0 with no bytes.
        const bool pixels = withData ? t->width() == image.width && t->height() == image.height &&
                                           stored == image.dataSize &&
                                           sameArray(t->data() ? t->data()->data() : nullptr, image.data.get(), stored)
                                     : t->width() == 0 && t->height() == 0 && stored == 0;
        if (!fields || !pixels) finding("a depth image changed in its round trip");
        break;
    }
    case 9: {
        Pose pose;
        pose.translation = in.array<double, 3>();
        pose.quaternion = in.array<double, 4>();
        pose.hostTimestamp = in.take<double>();
        pose.edgeTimestampUs = in.take<std::int64_t>();
        pose.confidence = in.take<double>();
        const auto bytes = finished([&](flatbuffers::FlatBufferBuilder& fbb) { return fbs::Serialize<Pose>{}(fbb, pose); });
        const auto* t = verified<fbs::Pose>(bytes);
        // Translation and quaternion can be absent from a table that verifies, so both are tested
        // before they are dereferenced below.
        if (!t || !t->translation() || !t->quaternion()) finding("a pose table failed verification");
        if (!same(fbs::deserialize(*t->translation()), pose.translation) ||
            !same(fbs::deserialize(*t->quaternion()), pose.quaternion) ||
            !same(t->hostTimestamp(), pose.hostTimestamp) || t->edgeTimestampUs() != pose.edgeTimestampUs ||
            !same(t->confidence(), pose.confidence)) {
            finding("a pose changed in its round trip");
        }
        break;
    }
    case 10: {
        // A device named by a UUID text (stored as the identifier's bytes) or by any other text.
        class NamedDevice : public DeviceImpl {
        public:
            // The name is copied into the base first and moved into name_ afterwards; bases are
            // initialised before members, so the move cannot empty it too early.
            NamedDevice(std::shared_ptr<DeviceDriver> driver, std::string name)
                : DeviceImpl(std::move(driver), name), name_(std::move(name)) {}
            std::string id() const override { return name_; }

        private:
            std::string name_;
        };
        std::string id;
        if (in.take<std::uint8_t>() & 1) {
            const auto bytes = in.array<std::uint8_t, 16>();
            // 32 hexadecimal digits, 4 hyphens and the terminating zero.
            char text[37];
            // The first byte is printed in upper case and the others in lower, so a first byte of
            // 0xAB must come back as "ab". This exercises the lower-case comparison below.
            std::snprintf(text, sizeof text, "%02X%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                          bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
            id = text;
        } else {
            // Up to 40 characters of any value, zero bytes included, so the text can be empty or
            // longer than the 36 characters of a UUID.
            for (std::size_t k = in.count(40); k > 0; --k) id.push_back(static_cast<char>(in.take<std::uint8_t>()));
        }
        auto driver = std::make_shared<DeviceDriver>();
        auto device = std::make_shared<NamedDevice>(driver, id);
        driver->setDeviceImpl(device);
        const auto bytes =
            finished([&](flatbuffers::FlatBufferBuilder& fbb) { return fbs::Serialize<wq::Device>{}(fbb, *device, 0.0); });
        // The device was built with the driver and the driver was given the device. Undoing the
        // second link after writing keeps them from holding each other alive if both keep shared
        // pointers.
        driver->setDeviceImpl(nullptr);
        if (!fbs::verifyDevice(bytes.data(), bytes.size())) finding("a device table failed verification");
        const auto* t = flatbuffers::GetRoot<fbs::Device>(bytes.data());
        const auto uuid = fbs::stringToUuid(id);
        // An all-zero result stands for a text that is no UUID. Sixteen zero bytes from the input
        // also land here, and their text is then expected back exactly as it was written.
        const bool nil = std::all_of(uuid.begin(), uuid.end(), [](std::uint8_t b) { return b == 0; });
        // The UUID field takes precedence over the text. With neither present the result is empty,
        // which matches a device whose identifier was empty.
        const std::string back = t->uuid() ? fbs::uuidToString(*t->uuid()) : t->id() ? t->id()->str() : std::string();
        // The identifier is the text, or the UUID it begins with in lower case.
        if (nil ? back != id : back != lower(id.substr(0, 36))) finding("a device identifier changed in its round trip");
        if (!t->info()) finding("a device table without its information map");
        const auto info = flexbuffers::GetRoot(t->info()->data(), t->info()->size()).AsMap();
        // Checked from the device's side: each of its entries must read the same from the stored
        // map, while additional keys in the map are let through.
        for (const auto& [key, value] : device->info()) {
            if (info[key.c_str()].AsString().str() != value) finding("a device information entry changed");
        }
        break;
    }
    // Not reached from runInput, which reduces the kind to 0 to 10.
    default:
        break;
    }
}

// ---- tables from the input: read, written, read and written again ----

template <typename Table, typename Read, typename Write>
void stable(const std::vector<std::uint8_t>& input, Read read, Write write, const char* what) {
    const Table* table = verified<Table>(input);
    // A buffer that does not verify is an ordinary outcome for arbitrary input, not a finding.
    if (!table) return;
    const auto first = read(*table);
    // These bytes are not compared with the input, since a valid buffer may lay out its fields
    // differently. Only the writer's own output serves as the reference for the second pass.
    const auto bytes = finished([&](flatbuffers::FlatBufferBuilder& fbb) { return write(fbb, first); });
    if (bytes.empty()) return;  // nothing the writer stores (a surface without a mesh)
    const Table* again = verified<Table>(bytes);
    if (!again) finding(what);
    const auto second = read(*again);
    if (!same(first, second)) finding(what);
    const auto bytesAgain = finished([&](flatbuffers::FlatBufferBuilder& fbb) { return write(fbb, second); });
    // Byte equality holds even for signed zeros: a scalar field of -0 is dropped by the first
    // writing, reads back as 0 and is dropped again by the second.
    if (bytesAgain != bytes) finding(what);
}

// Fits writers that take just the builder and the value; the fisheye table needs its own lambda
// because its writer takes two values.
template <typename Value>
auto writer() {
    return [](flatbuffers::FlatBufferBuilder& fbb, const Value& v) { return fbs::Serialize<Value>{}(fbb, v); };
}

// Wraps the overloaded deserialize in a lambda for one table type, as an overload set cannot be
// passed as a deduced argument.
template <typename Table>
auto reader() {
    return [](const Table& t) { return fbs::deserialize(t); };
}

void readAndWritten(unsigned kind, const std::vector<std::uint8_t>& input) {
    switch (kind) {
    case 0:
        stable<fbs::UnifiedCameraModel>(input, reader<fbs::UnifiedCameraModel>(), writer<UnifiedCameraModel>(),
                                        "a unified model table is not stable");
        break;
    case 1:
        stable<fbs::PolynomialDistortionCameraModel>(input, reader<fbs::PolynomialDistortionCameraModel>(),
                                                     writer<PolynomialDistortionCameraModel>(),
                                                     "a polynomial model table is not stable");
        break;
    case 2:
        stable<fbs::SpecialUnifiedCameraModel>(input, reader<fbs::SpecialUnifiedCameraModel>(),
                                               writer<SpecialUnifiedCameraModel>(),
                                               "a special unified model table is not stable");
        break;
    // The two kinds differ only in how writtenAndRead builds its value; the buffer is the same
    // table, so they share a case here.
    case 3:
    case 4:
        stable<fbs::FisheyeCameras>(
            input, reader<fbs::FisheyeCameras>(),
            [](flatbuffers::FlatBufferBuilder& fbb, const std::pair<std::vector<CalibrationEx>, double>& cameras) {
                return fbs::Serialize<wq::FisheyeCameras>{}(fbb, cameras.first, cameras.second);
            },
            "a fisheye camera table is not stable");
        break;
    case 5:
        stable<fbs::ImuCalibration>(input, reader<fbs::ImuCalibration>(), writer<ImuSensorCalibration>(),
                                    "an IMU calibration table is not stable");
        break;
    case 6:
        stable<fbs::PointCloud>(input, reader<fbs::PointCloud>(), writer<ex::PointCloud>(),
                                "a point cloud table is not stable");
        break;
    case 7:
        stable<fbs::Surface>(input, reader<fbs::Surface>(), writer<ex::Surface>(), "a surface table is not stable");
        break;
    // Kinds 8, 9 and 10 have no case in this direction, so such an input ends without any work.
    default:
        break;
    }
}

}  // namespace

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // The four bits give 0 to 15 and the remainder folds 11 to 15 onto 0 to 4. A first byte of
    // 0x8F has the high bit set and 15 % 11 = 4, so the rest is read as a fisheye table. Bits 4 to
    // 6 have no effect.
    const unsigned kind = (data[0] & 0x0F) % 11;
    try {
        if (data[0] & 0x80) {
            // Copied into its own vector, because data + 1 need not have the alignment a
            // FlatBuffers table expects at its start.
            readAndWritten(kind, std::vector<std::uint8_t>(data + 1, data + size));
        } else {
            Source in(data + 1, size - 1);
            writtenAndRead(kind, in);
        }
    } catch (const std::runtime_error&) {
        // The IMU calibration writer's refusal of a model it cannot write.
    }
}

}  // namespace wq::fuzz
