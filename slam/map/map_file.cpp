/*
 * Writes a Solution to a little-endian binary stream and reads it back, as a fixed sequence of
 * counted records with no record names in the data, so save and read_records must keep the same
 * order and element sizes. Writing goes through ChunkWriter into a cereal archive; reading goes
 * through a Reader over a Source, which is either a stream buffer that may know its length or an
 * archive that does not. Both readers fill a fresh Solution, validate it and only then move its
 * tables into the caller's map, so a failed read or validation leaves that map as it was. The
 * session reader demands a header and stops after the last count, while the archive reader accepts
 * files without header and reads everything. redefineMapCoordinate builds on these paths to load a
 * map, express it in another frame and save it.
 */
#include "slam/map/map_file.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/impl/log/logger.h"
#include "slam/map/solution.h"

#include <cereal/archives/binary.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Containers are filled and written in pieces of at most this many bytes, so a count that the
// data does not back never allocates more than the bytes that actually arrived.
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
// The writer's staging buffer; larger tables go to the archive in one piece.
constexpr std::size_t kWriteChunkBytes = std::size_t(64) << 10;
// Marks a pose whose time is stored as a double in seconds; read_poses takes any other tag to mean
// integer microseconds.
constexpr std::uint64_t kTimeTag = 12345678;
// The header's reserved words from kGravityWord on hold the map's gravity estimate when the first
// is this tag: direction (3 doubles), information (xx, xz, zz) and time. A map without estimate
// leaves them zero, as every earlier writer did.
constexpr std::uint64_t kGravityTag = 0x6772617669747931ULL;
constexpr std::size_t kGravityWord = 0;
// One tag word, three direction values, three information values and the time: 1 + 3 + 3 + 1 = 8.
constexpr std::size_t kGravityWords = 8;
// These two limits bound what read_cameras allocates even when the source cannot tell how many
// bytes are left.
constexpr std::uint64_t kMaxCameras = 16;
constexpr std::uint64_t kMaxCameraValues = 64;

// Smallest on-disk size of one element of each record.
constexpr std::size_t kRangeBytes = 32;
// The pose (12 doubles, 96 bytes) and the parameter count (8 bytes) of a camera with an empty
// parameter list.
constexpr std::size_t kCameraMinBytes = 104;
constexpr std::size_t kP3dBytes = 24;
// 96 bytes of transform, then the time tag, the time and a spare word of 8 bytes each.
constexpr std::size_t kPoseBytes = 120;
constexpr std::size_t kP2dBytes = 8;
constexpr std::size_t kP2dV1Bytes = 4;
constexpr std::size_t kDescriptorBytes = 68;
constexpr std::size_t kLinkBytes = 4;
// An empty list still takes its 8-byte count, so this is what bounds the number of lists.
constexpr std::size_t kLinkListMinBytes = 8;

// Value count (w, h, fx, fy, u0, v0 and the model's own) of every type code 0..11.
constexpr std::array<std::size_t, 12> kModelValueCounts = {6, 7, 7, 8, 13, 8, 10, 15, 10, 24, 13, 26};

using Byte = unsigned char;

// On a little-endian host the tables whose memory layout is the file's element layout are copied
// as blocks; the field codec below gives the same bytes on any host.
constexpr bool kBlockCopy = std::endian::native == std::endian::little;
// The block copies reinterpret these types as file bytes, so padding or a changed member size must
// stop the build instead of silently changing the format.
static_assert(sizeof(w::Range) == 32 && sizeof(Eigen::Vector3d) == 24 && sizeof(Eigen::Vector2f) == 8);
static_assert(offsetof(w::DescriptorFACD, norm) == 64);

// Shifting the value instead of copying its memory puts the low byte first on any host: 12345678
// (0xBC614E) becomes 4E 61 BC followed by five zero bytes.
void put_u64(Byte* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<Byte>(v >> (8 * i));
}
void put_u32(Byte* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<Byte>(v >> (8 * i));
}
std::uint64_t get_u64(const Byte* p) {
    std::uint64_t v = 0;
    // The byte is widened before the shift; as an int it could not be shifted by 32 bits or more.
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}
std::uint32_t get_u32(const Byte* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}
std::uint16_t get_u16(const Byte* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
double get_f64(const Byte* p) { return std::bit_cast<double>(get_u64(p)); }
float get_f32(const Byte* p) { return std::bit_cast<float>(get_u32(p)); }
std::int32_t get_i32(const Byte* p) { return static_cast<std::int32_t>(get_u32(p)); }

// ---------------------------------------------------------------------------------------------
// Writer

// Encodes fields into a buffer and hands it to the archive a chunk at a time.
class ChunkWriter {
public:
    // Keeps a reference to the archive, which must outlive the writer. There is no flush on
    // destruction, so the owner has to call flush() after the last field.
    explicit ChunkWriter(cereal::BinaryOutputArchive& archive)
        : archive_(archive), buffer_(new Byte[kWriteChunkBytes]) {}

    void u64(std::uint64_t v) { put_u64(room(8), v); }
    void i32(std::int32_t v) { put_u32(room(4), static_cast<std::uint32_t>(v)); }
    void f32(float v) { put_u32(room(4), std::bit_cast<std::uint32_t>(v)); }
    void f64(double v) { put_u64(room(8), std::bit_cast<std::uint64_t>(v)); }

    void range(const w::Range& r) {
        u64(r.pose);
        u64(r.camera);
        u64(r.first);
        u64(r.end);
    }
    // Twelve doubles, 96 bytes: the rotation's nine, then the translation's three.
    // decode_transform relies on this order.
    void transform(const fq::Transform_<double>& T) {
        // Column by column, as Eigen stores it.
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) f64(T.R(r, c));
        for (int i = 0; i < 3; ++i) f64(T.t(i));
    }

    // Bytes already in file layout.
    void block(const void* data, std::size_t n) {
        // An empty table may have no storage at all (a null data pointer).
        if (n == 0) return;
        const Byte* p = static_cast<const Byte*>(data);
        // Earlier fields must reach the archive before this block does. A block of a full chunk or
        // more always finds the buffer empty past this line: either something was staged and has
        // been flushed, or nothing was.
        if (used_ + n > kWriteChunkBytes) flush();
        // Too large to gain from staging, so it goes out directly without a copy. With 100 bytes
        // staged and n = 65536, the 100 bytes are flushed first and then the block is written in
        // one call.
        if (n >= kWriteChunkBytes) {
            archive_.saveBinary(p, n);
            return;
        }
        std::memcpy(buffer_.get() + used_, p, n);
        used_ += n;
    }

    void flush() {
        if (used_ > 0) archive_.saveBinary(buffer_.get(), used_);
        used_ = 0;
    }

private:
    // Returns the place for the next n bytes and counts them as used at once, so the caller must
    // fill all of them. n has to be at most kWriteChunkBytes; the callers ask for 4 or 8. The
    // pointer is good only until the next write or flush.
    Byte* room(std::size_t n) {
        if (used_ + n > kWriteChunkBytes) flush();
        Byte* p = buffer_.get() + used_;
        used_ += n;
        return p;
    }

    cereal::BinaryOutputArchive& archive_;
    // Not zeroed: every byte handed to the archive was written first.
    std::unique_ptr<Byte[]> buffer_;
    std::size_t used_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Readers

// Where the bytes come from. read() delivers exactly n bytes or reports false.
class Source {
public:
    virtual ~Source() = default;
    virtual bool read(Byte* dst, std::size_t n) = 0;
    // The bytes left, when the source can tell.
    virtual std::optional<std::uint64_t> left() const = 0;
};

// Reads a stream buffer directly, bypassing the stream's own state flags, and keeps count of the
// bytes left if the buffer supports seeking.
class BufferSource final : public Source {
public:
    // Measures the remaining length by seeking to the end and back to the current position, so a
    // map that starts in the middle of a buffer is measured from its own start. If a seek fails,
    // left_ stays empty and the reader works without length checks.
    explicit BufferSource(std::streambuf& buffer) : buffer_(buffer) {
        const auto failed = std::streambuf::pos_type(std::streambuf::off_type(-1));
        const auto here = buffer_.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        if (here == failed) return;
        const auto end = buffer_.pubseekoff(0, std::ios_base::end, std::ios_base::in);
        if (end == failed || buffer_.pubseekpos(here, std::ios_base::in) == failed || end < here) return;
        left_ = static_cast<std::uint64_t>(end - here);
    }
    bool read(Byte* dst, std::size_t n) override {
        const std::streamsize got = buffer_.sgetn(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
        // sgetn may deliver less than asked, so the actual amount is subtracted. The clamps keep
        // the unsigned count from wrapping if the result is negative or the buffer yields more
        // than was measured.
        if (left_) *left_ -= std::min<std::uint64_t>(*left_, static_cast<std::uint64_t>(std::max<std::streamsize>(got, 0)));
        return got == static_cast<std::streamsize>(n);
    }
    std::optional<std::uint64_t> left() const override { return left_; }

private:
    std::streambuf& buffer_;
    std::optional<std::uint64_t> left_;
};

// Through a cereal archive the length is unknown; its short-read exception becomes false.
class ArchiveSource final : public Source {
public:
    explicit ArchiveSource(cereal::BinaryInputArchive& archive) : archive_(archive) {}
    bool read(Byte* dst, std::size_t n) override {
        try {
            archive_.loadBinary(dst, n);
            return true;
        } catch (const cereal::Exception&) {
            return false;
        }
    }
    // With no length to check against, Reader skips its size test and its reserve, and containers
    // read in chunks grow as data arrives.
    std::optional<std::uint64_t> left() const override { return std::nullopt; }

private:
    cereal::BinaryInputArchive& archive_;
};

// Decodes primitive values from a Source and turns every failure into a runtime_error that names
// the current record. Callers set record() before reading, so that a short read in the poses
// reports "map file: poses: truncated".
class Reader {
public:
    explicit Reader(Source& source) : source_(source) {}

    void record(std::string name) { record_ = std::move(name); }
    const std::string& record() const { return record_; }

    [[noreturn]] void fail(const std::string& problem) const {
        throw std::runtime_error("map file: " + record_ + ": " + problem);
    }

    void bytes(Byte* dst, std::size_t n) {
        if (!source_.read(dst, n)) fail("truncated");
    }
    std::uint64_t u64() {
        Byte b[8];
        bytes(b, 8);
        return get_u64(b);
    }
    double f64() {
        Byte b[8];
        bytes(b, 8);
        return get_f64(b);
    }

    // A count whose elements take at least element_bytes each; refused when the bytes left are
    // known and cannot hold them.
    std::uint64_t count(std::size_t element_bytes) {
        const std::uint64_t n = u64();
        // The count itself has already been consumed here, so the bytes left are those available
        // to the elements.
        require_bytes(n, element_bytes);
        return n;
    }
    void require_bytes(std::uint64_t n, std::size_t element_bytes) {
        const auto left = source_.left();
        // Dividing the bytes left avoids the overflow that n * element_bytes could have with a
        // huge count. With 100 bytes left and 24-byte elements, 100 / 24 = 4, so a count of 5 is
        // refused. An unknown length passes.
        if (left && n > *left / element_bytes)
            fail(std::to_string(n) + " elements claimed, " + std::to_string(*left) + " bytes left");
    }
    bool length_known() const { return source_.left().has_value(); }

    // n elements of element_bytes each, handed to decode(bytes, k) in chunks of k ≤ 1 MiB.
    template <typename Decode>
    void elements(std::uint64_t n, std::size_t element_bytes, Decode&& decode) {
        // Only whole elements go into a chunk: for 120-byte poses 1048576 / 120 gives 8738
        // elements. The lower bound of 1 keeps the loop advancing if an element were larger than a
        // chunk.
        const std::uint64_t per_chunk = std::max<std::size_t>(1, kChunkBytes / element_bytes);
        while (n > 0) {
            const std::size_t k = static_cast<std::size_t>(std::min(n, per_chunk));
            // The same vector serves every chunk, so decode must copy what it needs; its pointer
            // does not survive the next round.
            chunk_.resize(k * element_bytes);
            bytes(chunk_.data(), chunk_.size());
            decode(chunk_.data(), k);
            n -= k;
        }
    }

    // Reserves n only when the bytes left have vouched for it; otherwise the container grows
    // as elements arrive.
    template <typename Container>
    void reserve(Container& c, std::uint64_t n) {
        if (length_known()) c.reserve(static_cast<std::size_t>(n));
    }

private:
    Source& source_;
    std::string record_;
    std::vector<Byte> chunk_;
};

// n elements whose memory layout is their file layout, read straight into the container a chunk
// at a time (the container grows only as the bytes arrive).
template <typename Container>
void read_block(Reader& in, std::uint64_t n, Container& c) {
    using T = typename Container::value_type;
    // Elements must be no larger than a chunk, or this would be 0 and the loop would not advance.
    // The callers use types of 4 to 32 bytes.
    const std::uint64_t per_chunk = kChunkBytes / sizeof(T);
    // New elements are appended after the ones already present, which lets read_records fetch the
    // first range alone and the rest later.
    in.reserve(c, c.size() + n);
    while (n > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min(n, per_chunk));
        // The old size is taken before the resize because it is where this chunk starts; the data
        // pointer is taken after it, since growing can move the storage.
        const std::size_t old = c.size();
        c.resize(old + k);
        in.bytes(reinterpret_cast<Byte*>(c.data() + old), k * sizeof(T));
        n -= k;
    }
}

// Session requires the header and reads just the count of unused_inlier3d_; Archive also takes
// files without header and reads that list in full.
enum class ReaderKind { Session, Archive };

w::Range decode_range(const Byte* p) {
    return w::Range(get_u64(p), get_u64(p + 8), get_u64(p + 16), get_u64(p + 24));
}

// Mirrors ChunkWriter::transform. The rotation is stored by columns, so R(1, 2) sits at byte 8 *
// (3 * 2 + 1) = 56, and the translation starts at byte 72, after nine doubles.
fq::Transform_<double> decode_transform(const Byte* p) {
    fq::Transform_<double> T;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) T.R(r, c) = get_f64(p + 8 * (3 * c + r));
    for (int i = 0; i < 3; ++i) T.t(i) = get_f64(p + 72 + 8 * i);
    return T;
}

// Appends n ranges to out. The caller has already read the count and checked it against the bytes
// left.
void read_ranges(Reader& in, std::uint64_t n, std::vector<w::Range>& out) {
    if constexpr (kBlockCopy) return read_block(in, n, out);
    in.reserve(out, out.size() + n);
    in.elements(n, kRangeBytes, [&](const Byte* p, std::size_t k) {
        for (std::size_t i = 0; i < k; ++i) out.push_back(decode_range(p + i * kRangeBytes));
    });
}

std::string format_value(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

// Whether a stored parameter list is one that import_var is meant to take: empty, the 8-value
// legacy list, or 2.0, a type code 0..11 and exactly that model's values.
bool fits_model(const std::vector<double>& v, std::string& type) {
    // Set before any return, so the caller can put it in its error message even when the list is
    // too short to hold a type code.
    type = "unknown";
    if (v.empty()) return true;
    if (v[0] == 1.0) {
        type = "1";
        return v.size() == 8;
    }
    // The size test also protects the read of v[1] that follows.
    if (v[0] != 2.0 || v.size() < 2) return false;
    type = format_value(v[1]);
    const double code = v[1];
    // Written as a negated in-range test so that NaN is refused too, and done before the cast,
    // which is undefined for a double outside the integer's range. A fractional code such as 3.5
    // fails the floor comparison.
    if (!(code >= 0.0 && code < double(kModelValueCounts.size())) || code != std::floor(code)) return false;
    // The 2 covers the leading 2.0 and the type code. For type code 4 the table gives 13, so the
    // list must hold exactly 15 values.
    return v.size() == 2 + kModelValueCounts[static_cast<std::size_t>(code)];
}

void read_cameras(Reader& in, LegacyCameras& cameras) {
    in.record("cameras");
    const std::uint64_t n = in.count(kCameraMinBytes);
    FQ_LOG(fq::log::DEV) << " Nb cameras : " << n;
    // Checked before the resize: an archive source cannot refuse an absurd count by its length.
    if (n > kMaxCameras) in.fail(std::to_string(n) + " cameras, at most " + std::to_string(kMaxCameras));
    cameras.resize(static_cast<std::size_t>(n));
    std::array<Byte, 96> extrinsic{};
    for (std::size_t i = 0; i < n; ++i) {
        in.record("camera " + std::to_string(i));
        in.bytes(extrinsic.data(), extrinsic.size());
        const fq::Transform_<double> T = decode_transform(extrinsic.data());
        const std::uint64_t m = in.u64();
        if (m > kMaxCameraValues)
            in.fail(std::to_string(m) + " parameters, at most " + std::to_string(kMaxCameraValues));
        in.require_bytes(m, 8);
        std::vector<double> values(static_cast<std::size_t>(m));
        for (double& v : values) v = in.f64();
        if (fq::log::is_enabled(fq::log::DEV)) {
            std::ostringstream text;
            text << " R=\n " << T.R << "\n T=" << T.t.transpose() << " Intrinsic size " << m << '\n';
            for (double v : values) text << v << ",";
            FQ_LOG(fq::log::DEV) << text.str();
        }
        std::string type;
        // Checking the length here means import_var is not handed a list whose size disagrees with
        // its type code.
        if (!fits_model(values, type))
            in.fail(std::to_string(m) + " parameters do not fit model type " + type);
        Camera& camera = cameras[i];
        // Assigns only the pose part of the camera; the cast keeps its other members out of the
        // assignment.
        static_cast<fq::Transform_<double>&>(camera) = T;
        try {
            camera.ucm.import_var(std::move(values));
        } catch (const std::runtime_error& e) {
            // Reports the model's own error again with the number of the camera it came from.
            in.fail(e.what());
        }
    }
}

void read_p3ds(Reader& in, Solution::P3ds& p3ds) {
    in.record("3-D points");
    const std::uint64_t n = in.count(kP3dBytes);
    FQ_LOG(fq::log::DEV) << " NB P3DS " << n;
    // The coordinates lie in memory as they do in the file, so the table is read in place; the
    // loop below is for hosts with another byte order.
    if constexpr (kBlockCopy) return read_block(in, n, p3ds);
    in.reserve(p3ds, n);
    in.elements(n, kP3dBytes, [&](const Byte* p, std::size_t k) {
        for (std::size_t i = 0; i < k; ++i, p += kP3dBytes)
            p3ds.emplace_back(get_f64(p), get_f64(p + 8), get_f64(p + 16));
    });
}

void read_poses(Reader& in, w::Poses& poses) {
    in.record("poses");
    const std::uint64_t n = in.count(kPoseBytes);
    FQ_LOG(fq::log::DEV) << " NB Poses " << n;
    in.reserve(poses, n);
    in.elements(n, kPoseBytes, [&](const Byte* p, std::size_t k) {
        for (std::size_t i = 0; i < k; ++i, p += kPoseBytes) {
            // The older time block holds a signed count of microseconds in place of the seconds.
            const std::uint64_t tag = get_u64(p + 96);
            // Both forms take 8 bytes at offset 104, and only the tag tells them apart. A stored
            // integer of 1500000 becomes 1.5 s, and the signed cast keeps negative times negative.
            // The last 8 bytes of the element are not looked at.
            const double time = tag == kTimeTag ? get_f64(p + 104)
                                                : double(static_cast<std::int64_t>(get_u64(p + 104))) * 1e-6;
            poses.emplace_back(decode_transform(p), time);
            FQ_LOG(fq::log::DEV) << " pose " << poses.size() - 1 << " ts = " << time << ", norm "
                                 << poses.back().t.norm();
        }
    });
}

// Version 1 stores each point as two unsigned 16-bit integers, version 2 as two floats. Both end
// up as float pairs in p2ds, so later code need not know which one was read.
void read_p2ds(Reader& in, std::uint64_t version, Solution::P2ds& p2ds) {
    in.record("2-D points");
    const std::size_t element = version == 1 ? kP2dV1Bytes : kP2dBytes;
    const std::uint64_t n = in.count(element);
    FQ_LOG(fq::log::DEV) << " NB P2D " << n;
    in.reserve(p2ds, n);
    if (version == 1) {
        FQ_LOG(fq::log::DEBUG) << " USE if(solution.map_version.version==1) ";
        in.elements(n, element, [&](const Byte* p, std::size_t k) {
            // Every 16-bit value is exactly representable as a float, so this conversion loses
            // nothing.
            for (std::size_t i = 0; i < k; ++i, p += element) p2ds.emplace_back(float(get_u16(p)), float(get_u16(p + 2)));
        });
    } else if constexpr (kBlockCopy) {
        FQ_LOG(fq::log::DEBUG) << " USE if(solution.map_version.version==2) ";
        read_block(in, n, p2ds);
    } else {
        FQ_LOG(fq::log::DEBUG) << " USE if(solution.map_version.version==2) ";
        in.elements(n, element, [&](const Byte* p, std::size_t k) {
            for (std::size_t i = 0; i < k; ++i, p += element) p2ds.emplace_back(get_f32(p), get_f32(p + 4));
        });
    }
    if (!p2ds.empty()) FQ_LOG(fq::log::DEV) << " Last P2D " << p2ds.back().transpose();
}

void read_descriptors(Reader& in, Solution::Descriptors& descriptors) {
    in.record("descriptors");
    const std::uint64_t n = in.count(kDescriptorBytes);
    FQ_LOG(fq::log::DEV) << " NB Descriptors " << n;
    in.reserve(descriptors, n);
    in.elements(n, kDescriptorBytes, [&](const Byte* p, std::size_t k) {
        for (std::size_t i = 0; i < k; ++i, p += kDescriptorBytes) {
            w::DescriptorFACD& d = descriptors.emplace_back();
            if constexpr (kBlockCopy) {
                // Copied one at a time instead of with read_block: the file element is exactly 68
                // bytes, while only the offset of norm, not the size of the whole struct, is
                // asserted above.
                std::memcpy(static_cast<void*>(&d), p, kDescriptorBytes);
            } else {
                for (int v = 0; v < 16; ++v) d.values[v] = get_f32(p + 4 * v);
                d.norm = get_f32(p + 64);
            }
        }
    });
}

// Reads one counted list of ids. It leaves the record name to the caller because two different
// records use it.
void read_links(Reader& in, std::vector<std::int32_t>& links) {
    const std::uint64_t n = in.count(kLinkBytes);
    if constexpr (kBlockCopy) return read_block(in, n, links);
    in.reserve(links, links.size() + n);
    in.elements(n, kLinkBytes, [&](const Byte* p, std::size_t k) {
        for (std::size_t i = 0; i < k; ++i) links.push_back(get_i32(p + 4 * i));
    });
}

void read_link_lists(Reader& in, std::size_t p2d_count, std::vector<std::vector<std::int32_t>>& lists) {
    in.record("3-D to 2-D links");
    const std::uint64_t n = in.count(kLinkListMinBytes);
    FQ_LOG(fq::log::DEV) << " NB 3D2D " << n;
    in.reserve(lists, n);
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t m = in.u64();
        // A point cannot be seen by more 2-D points than exist, so this bounds the reserve below
        // even when the source length is unknown. It needs the 2-D points to have been read
        // already.
        if (m > p2d_count)
            in.fail("point " + std::to_string(j) + " lists " + std::to_string(m) + " observations, more than the " +
                    std::to_string(p2d_count) + " 2-D points");
        in.require_bytes(m, kLinkBytes);
        std::vector<std::int32_t>& list = lists.emplace_back();
        list.reserve(static_cast<std::size_t>(m));
        if constexpr (kBlockCopy) {
            read_block(in, m, list);
            continue;
        }
        in.elements(m, kLinkBytes, [&](const Byte* p, std::size_t k) {
            for (std::size_t i = 0; i < k; ++i) list.push_back(get_i32(p + 4 * i));
        });
    }
}

// A map without estimate leaves the words as its header holds them.
void write_gravity(MapVersion& header, const GravityEstimate& gravity) {
    // Works on the copy of the header that save makes; the map's own version record is not
    // changed.
    if (!gravity.estimated()) return;
    std::fill_n(header.reserved.begin() + kGravityWord, kGravityWords, 0);
    const double values[7] = {gravity.direction.x(),      gravity.direction.y(),      gravity.direction.z(),
                              gravity.information(0, 0), gravity.information(0, 1), gravity.information(1, 1),
                              gravity.time};
    header.reserved[kGravityWord] = kGravityTag;
    // The doubles are stored as their bit patterns, so they come back exactly, with no rounding.
    for (std::size_t i = 0; i < 7; ++i) header.reserved[kGravityWord + 1 + i] = std::bit_cast<std::uint64_t>(values[i]);
}

// The estimate the header holds, if any, taken out of it (its words cleared; a header without the
// tag is left as it is). One that is not a finite direction of about unit length with a positive
// semi-definite information and a finite time that is not negative is dropped with a WARNING.
GravityEstimate take_gravity(MapVersion& header) {
    GravityEstimate out;
    if (header.reserved[kGravityWord] != kGravityTag) return out;
    double v[7];
    for (std::size_t i = 0; i < 7; ++i) v[i] = std::bit_cast<double>(header.reserved[kGravityWord + 1 + i]);
    // Cleared even if the values turn out to be unusable, so the estimate lives in one place only
    // and a later save cannot write the old words again.
    std::fill_n(header.reserved.begin() + kGravityWord, kGravityWords, 0);
    const Eigen::Vector3d direction(v[0], v[1], v[2]);
    Eigen::Matrix2d information;
    information << v[3], v[4], v[4], v[5];
    const double norm = direction.norm();
    // The information matrix is positive semi-definite when both diagonal entries and the
    // determinant are not negative: xx = 4, xz = 1, zz = 1 passes as 4 >= 1, while 1, 2, 1 fails
    // as 1 < 4. NaN values are caught by the finite checks.
    const bool sound = direction.allFinite() && norm > 0.9 && norm < 1.1 && information.allFinite() &&
                       v[3] >= 0.0 && v[5] >= 0.0 && v[3] * v[5] >= v[4] * v[4] && std::isfinite(v[6]) &&
                       v[6] >= 0.0;
    if (!sound) {
        FQ_LOG(fq::log::WARNING) << "map file: gravity estimate in the header is not valid, dropped";
        return out;
    }
    // Removes the deviation of up to ten percent that the check above tolerates.
    out.direction = direction / norm;
    out.information = information;
    out.time = v[6];
    return out;
}

[[noreturn]] void unsupported_version(std::uint64_t version) {
    FQ_LOG(fq::log::ERROR) << "Map version not supported " << version;
    throw std::runtime_error("Map version not supported " + std::to_string(version));
}

// The reader core shared by both readers: fills `staged` (a fresh map) from the source and
// validates it. The header record is required for the session reader and optional for the
// archive reader; the session reader reads only the count of the last record.
void read_records(Source& source, ReaderKind kind, Solution& staged) {
    Reader in(source);
    try {
        in.record("header");
        // Either the header's range count or, in a file without header, the count of the range
        // table itself; what follows decides which.
        std::uint64_t n = in.count(kRangeBytes);
        bool versioned = false;
        std::vector<w::Range> first;
        if (kind == ReaderKind::Session) {
            // The count is fixed for a header record, so a wrong one is refused before anything is
            // decoded.
            if (n != kMapVersionRanges)
                in.fail(std::to_string(n) + " ranges, expected " + std::to_string(kMapVersionRanges));
            read_ranges(in, n, first);
            if (!ranges_contain_version(first)) in.fail("not a versioned map file");
            versioned = true;
        } else if (n > 0) {
            // The first range tells a header record from the ranges of a file without header.
            read_ranges(in, 1, first);
            versioned = ranges_contain_version(first);
            if (versioned && n != kMapVersionRanges)
                in.fail(std::to_string(n) + " ranges, expected " + std::to_string(kMapVersionRanges));
            if (!versioned) in.record("ranges");
            // Appends the rest behind the range already read. n is at least 1 in this branch, so n
            // - 1 cannot wrap.
            read_ranges(in, n - 1, first);
        }

        if (versioned) {
            staged.map_version = ranges_to_map_version(first);
            // Moves the estimate out of the header words into its own member, before the header is
            // logged or adopted.
            staged.gravity = take_gravity(staged.map_version);
            if (fq::log::is_enabled(fq::log::DEV)) {
                std::ostringstream text;
                text << staged.map_version;
                FQ_LOG(fq::log::DEV) << text.str();
            }
            if (staged.map_version.version != 1 && staged.map_version.version != 2)
                unsupported_version(staged.map_version.version);
            in.record("ranges");
            n = in.count(kRangeBytes);
            FQ_LOG(fq::log::DEV) << " NB ranges " << n;
            read_ranges(in, n, staged.ranges);
        } else {
            staged.map_version = MapVersion::get_empty();
            // Without header the ranges just read are the map's table. An archive file with a
            // count of 0 also comes here, and its range table is empty.
            staged.ranges = std::move(first);
        }
        // A file without header is read as version 2 unless the empty version record says 1.
        const std::uint64_t version = staged.map_version.version == 1 ? 1 : 2;

        read_cameras(in, staged.cameras.cameras);
        read_p3ds(in, staged.p3ds);
        read_poses(in, staged.poses);
        read_p2ds(in, version, staged.p2ds);
        // The map now holds the version-2 form.
        if (versioned) staged.map_version.version = 2;
        read_descriptors(in, staged.descriptors);
        // Set here because read_links does not name its record.
        in.record("2-D to 3-D links");
        read_links(in, staged.i2d_to_i3d);
        FQ_LOG(fq::log::DEV) << " NB 2D3D " << staged.i2d_to_i3d.size();
        // Passes the number of 2-D points just read, as the upper limit for the length of each
        // list.
        read_link_lists(in, staged.p2ds.size(), staged.i3d_to_i2d);
        in.record("unused_inlier3d_");
        if (kind == ReaderKind::Session) {
            // Only the count is consumed; any ids behind it stay unread in the source, and the
            // staged list stays empty.
            const std::uint64_t unused = in.u64();
            FQ_LOG(fq::log::DEV) << " NB unused_inlier3d_ " << unused;
        } else {
            read_links(in, staged.unused_inlier3d_);
        }
    } catch (const std::bad_alloc&) {
        // Turned into the same kind of error as bad data, naming the record that was being read
        // when memory ran out.
        in.fail("out of memory");
    } catch (const cereal::Exception& e) {
        in.fail(e.what());
    }
    // Throws on anything that would index outside a table. Link tables that merely disagree are
    // logged and accepted, so the returned count is not used here.
    validate_map_records(staged);
}

// Runs only after read_records has returned, that is, with a validated map. unused_inlier3d_ is
// left out because just one of the two readers fills it.
void adopt_common(Solution& staged, Solution& map) {
    map.map_version = staged.map_version;
    map.gravity = staged.gravity;
    map.ranges = std::move(staged.ranges);
    // The time shift is not part of the file: the map keeps its own.
    map.cameras.cameras = std::move(staged.cameras.cameras);
    map.p3ds = std::move(staged.p3ds);
    map.poses = std::move(staged.poses);
    map.p2ds = std::move(staged.p2ds);
    map.descriptors = std::move(staged.descriptors);
    map.i2d_to_i3d = std::move(staged.i2d_to_i3d);
    map.i3d_to_i2d = std::move(staged.i3d_to_i2d);
}

// The map keeps its own unused_inlier3d_, since this reader does not load that list.
void read_session(Source& source, Solution& map) {
    Solution staged;
    read_records(source, ReaderKind::Session, staged);
    adopt_common(staged, map);
}

void read_archive(Source& source, Solution& map) {
    Solution staged;
    read_records(source, ReaderKind::Archive, staged);
    adopt_common(staged, map);
    // Complete here, unlike in the session reader, so it replaces the map's list before
    // update_size runs.
    map.unused_inlier3d_ = std::move(staged.unused_inlier3d_);
    map.update_size();
}

// Uses the message form of Reader::fail, for checks that run when no Reader is at hand.
[[noreturn]] void structure_error(const char* record, const std::string& problem) {
    throw std::runtime_error(std::string("map file: ") + record + ": " + problem);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void save(cereal::BinaryOutputArchive& archive, const Solution& map) {
    ChunkWriter out(archive);
    // A copy, because the gravity estimate is packed into the reserved words and the map is const.
    MapVersion version = map.map_version;
    write_gravity(version, map.gravity);
    const std::vector<w::Range> header = map_version_to_range(version);
    // The header is itself a counted table of ranges, which is why the archive reader must inspect
    // the first range to tell it from a real range table.
    out.u64(header.size());
    for (const w::Range& r : header) out.range(r);
    out.u64(map.ranges.size());
    if constexpr (kBlockCopy)
        out.block(map.ranges.data(), map.ranges.size() * kRangeBytes);
    else
        for (const w::Range& r : map.ranges) out.range(r);
    out.u64(map.cameras.size());
    for (const Camera& camera : map.cameras.cameras) {
        const std::vector<double> values = camera.ucm.export_var();
        out.transform(camera.extrinsic());
        // The count precedes the values because its size depends on the camera model; read_cameras
        // accepts up to 64.
        out.u64(values.size());
        for (double v : values) out.f64(v);
    }
    out.u64(map.p3ds.size());
    if constexpr (kBlockCopy)
        out.block(map.p3ds.data(), map.p3ds.size() * kP3dBytes);
    else
        for (const Eigen::Vector3d& p : map.p3ds)
            for (int i = 0; i < 3; ++i) out.f64(p(i));
    out.u64(map.poses.size());
    for (const w::PoseT& pose : map.poses) {
        out.transform(pose);
        // Written for every pose, so files from this writer always carry seconds as doubles,
        // whatever form the map was loaded from.
        out.u64(kTimeTag);
        out.f64(pose.time);
        // Fills the element up to the 120 bytes that read_poses steps over.
        out.u64(0);
    }
    out.u64(map.p2ds.size());
    if constexpr (kBlockCopy) {
        out.block(map.p2ds.data(), map.p2ds.size() * kP2dBytes);
    } else {
        for (const Eigen::Vector2f& p : map.p2ds) {
            out.f32(p.x());
            out.f32(p.y());
        }
    }
    out.u64(map.descriptors.size());
    for (const w::DescriptorFACD& d : map.descriptors) {
        if constexpr (kBlockCopy) {
            // Writes 68 bytes per descriptor, so any padding behind norm stays out of the file.
            out.block(&d, kDescriptorBytes);
        } else {
            for (float v : d.values) out.f32(v);
            out.f32(d.norm);
        }
    }
    // Each list is preceded by its length, including empty ones, which then take 8 bytes.
    auto links = [&](const std::vector<std::int32_t>& values) {
        out.u64(values.size());
        if constexpr (kBlockCopy)
            out.block(values.data(), values.size() * kLinkBytes);
        else
            for (std::int32_t v : values) out.i32(v);
    };
    links(map.i2d_to_i3d);
    out.u64(map.i3d_to_i2d.size());
    for (const auto& list : map.i3d_to_i2d) links(list);
    links(map.unused_inlier3d_);
    // Hands over what is still staged; without it the end of the file would be missing.
    out.flush();
}

void serialize_to_buf(std::streambuf* buffer, const Solution& map) {
    if (buffer == nullptr) throw std::runtime_error("map file: no output buffer");
    std::ostream os(buffer);
    cereal::BinaryOutputArchive archive(os);
    save(archive, map);
}

std::string serialize_to_string(Solution& map) {
    std::ostringstream os(std::ios::out | std::ios::binary);
    {
        cereal::BinaryOutputArchive archive(os);
        save(archive, map);
    }
    // Calling str() on an rvalue lets the stream give up its buffer instead of copying the whole
    // map.
    return std::move(os).str();
}

void serialize_to_file(std::string name, const Solution& map) {
    // Binary mode matters: on platforms with text translation, bytes equal to a newline would be
    // altered.
    std::ofstream os(name, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!os.is_open()) throw std::runtime_error("map file: cannot create " + name);
    cereal::BinaryOutputArchive archive(os);
    save(archive, map);
}

void parse_solution_from_stream(std::istream& in, Solution& map) {
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) throw std::runtime_error("map file: no input buffer");
    // Works on the stream buffer, so reading starts at the stream's current position and later
    // content is left in the buffer.
    BufferSource source(*buffer);
    try {
        read_session(source, map);
    } catch (...) {
        // Lets callers that test the stream see the failure, while the exception still carries the
        // reason.
        in.setstate(std::ios_base::failbit);
        throw;
    }
}

void parse_solution_from_buf(std::streambuf* buffer, Solution& map) {
    // A null buffer is silently ignored and the map stays unchanged, whereas buf_to_object throws
    // for it.
    if (buffer == nullptr) return;
    std::istream in(buffer);
    parse_solution_from_stream(in, map);
}

void parse_solution_from_file(std::string name, Solution& map) {
    std::ifstream in(name, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("map file: cannot open " + name);
    parse_solution_from_stream(in, map);
}

// The length is unknown on this path, so a count larger than the data is noticed when a read comes
// up short.
void load(cereal::BinaryInputArchive& archive, Solution& map) {
    ArchiveSource source(archive);
    read_archive(source, map);
}

void buf_to_object(std::streambuf* buffer, Solution& map) {
    if (buffer == nullptr) throw std::runtime_error("map file: no input buffer");
    BufferSource source(*buffer);
    read_archive(source, map);
}

std::size_t validate_map_records(const Solution& map) {
    const std::size_t n2d = map.p2ds.size();
    const std::size_t n3d = map.p3ds.size();
    // The three tables are parallel: entry i of each describes the same 2-D point.
    if (map.descriptors.size() != n2d || map.i2d_to_i3d.size() != n2d)
        structure_error("2-D points", std::to_string(n2d) + " 2-D points, " + std::to_string(map.descriptors.size()) +
                                          " descriptors, " + std::to_string(map.i2d_to_i3d.size()) + " links");
    if (map.i3d_to_i2d.size() != n3d)
        structure_error("3-D to 2-D links",
                        std::to_string(map.i3d_to_i2d.size()) + " lists for " + std::to_string(n3d) + " points");

    const std::uint64_t ncam = map.cameras.size();
    const std::uint64_t nposes = map.poses.size();
    // Makes sure the product below cannot wrap to a value that happens to match. The test for zero
    // cameras comes first because it also prevents the division by zero.
    const bool count_fits = ncam == 0 || nposes <= std::numeric_limits<std::uint64_t>::max() / ncam;
    // One range is expected per camera and pose, so 2 cameras and 100 poses need 200 ranges.
    if (!count_fits || map.ranges.size() != ncam * nposes)
        structure_error("ranges", std::to_string(map.ranges.size()) + " ranges for " + std::to_string(ncam) +
                                      " cameras and " + std::to_string(nposes) + " poses");
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < map.ranges.size(); ++i) {
        const w::Range& r = map.ranges[i];
        const std::string which = "range " + std::to_string(i) + " ";
        if (r.pose >= nposes) structure_error("ranges", which + "has pose " + std::to_string(r.pose));
        if (r.camera >= ncam) structure_error("ranges", which + "has camera " + std::to_string(r.camera));
        if (r.first > r.end || r.end > n2d)
            structure_error("ranges", which + "runs [" + std::to_string(r.first) + ", " + std::to_string(r.end) +
                                          ") outside the " + std::to_string(n2d) + " 2-D points");
        // Ranges must follow each other without overlap; gaps and empty ranges are allowed. After
        // [0, 5), a range [5, 9) passes and [4, 9) throws.
        if (r.first < previous_end)
            structure_error("ranges", which + "starts at " + std::to_string(r.first) + ", before the previous end " +
                                          std::to_string(previous_end));
        previous_end = r.end;
    }
    for (std::size_t i = 0; i < n2d; ++i) {
        // Widened so that it can be compared with the point count without a signed and unsigned
        // mix. -1 means the 2-D point has no 3-D point.
        const std::int64_t j = map.i2d_to_i3d[i];
        if (j < -1 || j >= static_cast<std::int64_t>(n3d))
            structure_error("2-D to 3-D links", "2-D point " + std::to_string(i) + " links point " + std::to_string(j));
    }

    // Disagreements that stay inside the tables: an i2d in more than one list, a list entry whose
    // back-link names another point, a link whose point does not list it.
    std::size_t mismatches = 0;
    // listed marks 2-D points found in any list, listed_by_own those found in the list of the very
    // point they link to.
    std::vector<std::uint8_t> listed(n2d, 0);
    std::vector<std::uint8_t> listed_by_own(n2d, 0);
    for (std::size_t j = 0; j < n3d; ++j) {
        for (const std::int32_t i2d : map.i3d_to_i2d[j]) {
            // Must come before the lookups below, which use the id as an index.
            if (i2d < 0 || static_cast<std::size_t>(i2d) >= n2d)
                structure_error("3-D to 2-D links", "point " + std::to_string(j) + " lists 2-D point " + std::to_string(i2d));
            // Suppose 2-D point 7 links point 3, and the lists of points 3 and 5 both hold it.
            // List 3 marks it as its own. List 5 then counts one mismatch here for the repeat and
            // another below for the differing back-link, so it adds 2.
            if (listed[i2d]) ++mismatches;
            listed[i2d] = 1;
            if (map.i2d_to_i3d[i2d] == static_cast<std::int64_t>(j))
                listed_by_own[i2d] = 1;
            else
                ++mismatches;
        }
    }
    // The reverse direction: a 2-D point that links a 3-D point whose list never mentioned it adds
    // one mismatch.
    for (std::size_t i = 0; i < n2d; ++i)
        if (map.i2d_to_i3d[i] >= 0 && !listed_by_own[i]) ++mismatches;
    if (mismatches > 0) FQ_LOG(fq::log::WARNING) << "map file: " << mismatches << " links disagree between the link tables";
    return mismatches;
}

namespace fq {

bool redefineMapCoordinate(fq::Transform_<double> T, std::streambuf* in, std::streambuf* out) {
    Solution map;
    if (in == nullptr) {
        FQ_LOG(fq::log::ERROR) << "StreamBuf is null";
        return false;
    }
    FQ_LOG(fq::log::DEBUG) << "redefineMapCoordinate: Load file from buffer";
    try {
        // Uses the archive form of the reader, so files without header are accepted and
        // unused_inlier3d_ is carried over to the output.
        buf_to_object(in, map);
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << "Cannot load map from streambuf";
        return false;
    }
    // Only the heading (the angle about the vertical y axis) of T is kept.
    const double a = w::rotation_to_eulerZYX(T.R)(1);
    // The rotation is rebuilt from the heading alone, so that tilt in T does not tip the map away
    // from the vertical. The identity has to be set first, because the heading is applied on top
    // of it.
    T.R.setIdentity();
    w::apply_rotation(T, Eigen::Vector3d(0.0, a, 0.0));
    // Poses and points go through the same T, which keeps their positions relative to each other.
    for (w::PoseT& pose : map.poses) pose = w::to_coordinate_system_of(T, pose);
    for (Eigen::Vector3d& p : map.p3ds) p = w::to_coordinate_system_of(T, p);
    if (map.gravity.estimated()) {
        // The gravity estimate turns with the map; its tilts about x and z turn in their plane.
        const Eigen::Vector3d o = w::to_coordinate_system_of(T, Eigen::Vector3d(Eigen::Vector3d::Zero()));
        // The rotation that the transform applies to directions. Each column is the image of a
        // unit vector minus the image of the origin, which cancels the translation.
        Eigen::Matrix3d Q;
        for (int c = 0; c < 3; ++c)
            Q.col(c) = w::to_coordinate_system_of(T, Eigen::Vector3d(Eigen::Vector3d::Unit(c))) - o;
        // Normalised again so that rounding does not let the length drift from 1.
        map.gravity.direction = (Q * map.gravity.direction).normalized();
        // Q turns about y only, so x and z map among themselves and rows and columns 0 and 2 are
        // enough.
        Eigen::Matrix2d Qxz;
        Qxz << Q(0, 0), Q(0, 2), Q(2, 0), Q(2, 2);
        // Multiplying from both sides keeps the matrix symmetric. A quarter turn swaps xx and zz
        // and flips the sign of xz.
        map.gravity.information = Qxz * map.gravity.information * Qxz.transpose();
    }
    // Without an output buffer the result only tells whether the input could be loaded.
    if (out == nullptr) return true;
    FQ_LOG(fq::log::DEBUG) << "redefineMapCoordinate: save map in buffer ";
    try {
        // The output always starts with a header, even if the input had none.
        serialize_to_buf(out, map);
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << "Cannot save map in streambuf";
        return false;
    }
    return true;
}

}  // namespace fq
