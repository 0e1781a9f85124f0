/*
 * Reads the two record files of a recording one record at a time and merges them by timestamp into
 * a single stream of IMU samples and frame sets. RecordFile does the bounded byte access and keeps
 * the offsets; read_imu and read_images decode one whole record into a pending slot; next() fills
 * the empty slots and hands out the earlier record. open() has to succeed before next() is called.
 * The first bad record goes through fail(), which sets broken_, and from then on neither reader
 * delivers anything.
 */
#include "recording_device.h"

#include <cstring>
#include <filesystem>
#include <sstream>
#include <tuple>

namespace wq::replay {

namespace {

// Largest image side accepted from a record; a real camera is far smaller.
constexpr std::int32_t max_side = 1 << 14;
// Bounds the image count of a set before read_images enters the loop that allocates pixels for
// each image.
constexpr std::uint64_t max_images = 16;

// Copies the raw bytes into value, so T has to be trivially copyable and the file must use this
// machine's byte order.
template <typename T>
bool get(RecordFile& file, T& value) {
    return file.read(&value, sizeof(T));
}

// A u64 count of `item_bytes`-byte items, checked against the bytes left before anything is kept:
// what is wrong with it, empty when it fits.
std::string read_count(RecordFile& file, std::uint64_t item_bytes, const std::string& what, std::uint64_t& count) {
    if (!get(file, count)) return "truncated " + what + " count";
    // Dividing the bytes left avoids the overflow that count * item_bytes could have with a
    // corrupt count. With 100 bytes left and 8 per item, 12 items pass and 13 are refused.
    if (count > file.left() / item_bytes) return what + " count " + std::to_string(count) + " beyond the file";
    return {};
}

}  // namespace

// The size is taken once, and at_end(), left() and read() all measure against it. After a failure
// it is still zero on a new object, which therefore reads as being at its end.
bool RecordFile::open(const std::string& path) {
    path_ = path;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    in_.open(path, std::ios::binary);
    if (!in_) return false;
    size_ = size;
    offset_ = record_offset_ = 0;
    return true;
}

bool RecordFile::read(void* out, std::uint64_t n) {
    // offset_ moves only after this check has passed, so it never exceeds size_ and the
    // subtraction cannot wrap. Comparing offset_ + n with size_ instead could overflow for a huge
    // n.
    if (n > size_ - offset_) return false;
    if (!in_.read(static_cast<char*>(out), std::streamsize(n))) return false;
    offset_ += n;
    return true;
}

// File names are appended directly to dir_, hence the closing slash. An empty dir stays empty, as
// a lone slash would point to the root of the file system.
RecordingDevice::RecordingDevice(std::string dir) : dir_(std::move(dir)) {
    if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
}

bool RecordingDevice::open() {
    const std::string calibration = dir_ + "calib_fisheyes.bin";
    if (!std::filesystem::exists(calibration)) {
        error_ = "no fisheye calibration: " + calibration + " is missing";
        return false;
    }
    // load_calibration reports trouble by throwing; it is turned into error_ and false here, like
    // the other failures of open().
    try {
        calibration_ = std::make_shared<fq::CalibrationModels>(fq::load_calibration(calibration));
    } catch (const std::exception& e) {
        error_ = "cannot read the fisheye calibration " + calibration + ": " + e.what();
        return false;
    }
    if (calibration_->calibrations.empty()) {
        error_ = calibration + " holds no camera";
        return false;
    }
    for (auto [file, name, content] : {std::tuple{&imus_, "imus.bin", "IMU sample"},
                                        std::tuple{&fisheyes_, "fisheyes.bin", "frame set"}}) {
        if (!file->open(dir_ + name)) {
            error_ = "cannot read " + dir_ + name;
            return false;
        }
        // An empty file is refused here, so reaching the end later means that its records were
        // used up.
        if (file->at_end()) {
            error_ = dir_ + name + " is empty: the recording holds no " + content;
            return false;
        }
    }
    // This file is optional: when it cannot be opened t0_ns_ stays 0. One that opens but does not
    // start with an integer is an error.
    std::ifstream t0(dir_ + "euroc_t0_ns.txt");
    if (t0 && !(t0 >> t0_ns_)) {
        error_ = dir_ + "euroc_t0_ns.txt: not a nanosecond time";
        return false;
    }
    return true;
}

// Keeps the first failure only. It names the start of the record, set by begin_record(), and not
// the place inside it where reading stopped.
void RecordingDevice::fail(const RecordFile& file, const std::string& what) {
    if (broken_) return;
    broken_ = true;
    std::ostringstream out;
    out << file.path() << ": " << what << " in the record at byte offset " << file.record_offset()
        << "; the replay ends at the previous record";
    error_ = out.str();
}

bool RecordingDevice::read_imu() {
    if (broken_ || imus_.at_end()) return false;
    imus_.begin_record();
    auto imu = std::make_shared<fq::Imu>();
    // One record has exactly the size of fq::Imu, and the fields are picked out at fixed offsets
    // below. If that type changed its size, each read would start at the wrong place in the file.
    unsigned char bytes[sizeof(fq::Imu)];
    if (!imus_.read(bytes, sizeof(bytes))) {
        fail(imus_, "truncated IMU sample");
        return false;
    }
    // memcpy because a byte buffer need not be aligned for a double, and reading it through a cast
    // pointer would be undefined.
    auto f64 = [&](std::size_t at) {
        double v;
        std::memcpy(&v, bytes + at, sizeof(v));
        return v;
    };
    for (std::size_t k = 0; k < 3; ++k) {
        // The vectors are 24 bytes each, with three flag bytes after the first. For k = 1 this
        // reads accel at 8, the flag at 25, gyro at 40 and magneto at 64; bytes 27 to 31 are
        // skipped.
        imu->accel[k] = f64(0 + 8 * k);
        imu->flags[k] = bytes[24 + k] != 0;
        imu->gyro[k] = f64(32 + 8 * k);
        imu->magneto[k] = f64(56 + 8 * k);
    }
    imu->temperature = f64(80);
    imu->timestamp = f64(88);
    std::memcpy(&imu->id, bytes + 96, sizeof(imu->id));
    pending_imu_ = std::move(imu);
    return true;
}

// Decodes a header, then for each image its size, pixels, points and descriptors, in file order.
// The set is built locally and reaches pending_images_ only when complete, so a failure halfway
// leaves no partial set behind.
bool RecordingDevice::read_images() {
    if (broken_ || fisheyes_.at_end()) return false;
    RecordFile& f = fisheyes_;
    f.begin_record();
    auto set = std::make_shared<fq::GrayscaleImages>();
    std::uint64_t count = 0;
    if (!get(f, set->timestamp) || !get(f, set->id) || !get(f, count)) {
        fail(f, "truncated image set header");
        return false;
    }
    if (count == 0 || count > max_images) {
        fail(f, "image count " + std::to_string(count) + " out of range");
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::int32_t w = 0, h = 0;
        std::int64_t b = 0;
        if (!get(f, w) || !get(f, h) || !get(f, b)) {
            fail(f, "truncated image header");
            return false;
        }
        // With both sides limited first, the product is at most 2^28. A 640x480 image has to
        // announce exactly 307200 bytes, one per pixel.
        if (w <= 0 || h <= 0 || w > max_side || h > max_side || b != std::int64_t{w} * h) {
            fail(f, "image size " + std::to_string(w) + "x" + std::to_string(h) + " with " + std::to_string(b) +
                        " bytes");
            return false;
        }
        // Tested before the allocation, so a wrong size cannot ask for more memory than the file
        // has bytes left.
        if (std::uint64_t(b) > f.left()) {
            fail(f, "truncated pixels");
            return false;
        }
        // The array deleter is needed because a shared_ptr to a single uint8_t would release the
        // buffer with plain delete.
        std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[std::size_t(b)], std::default_delete<std::uint8_t[]>());
        if (!f.read(pixels.get(), std::uint64_t(b))) {
            fail(f, "truncated pixels");
            return false;
        }
        fq::GrayscaleImage image(w, h, pixels);
        std::uint64_t points = 0, descriptors = 0;
        // Points are 2 f32 (8 bytes), descriptors 16 i16 (32 bytes).
        if (const std::string wrong = read_count(f, 8, "point", points); !wrong.empty()) {
            fail(f, wrong);
            return false;
        }
        image.points.resize(std::size_t(points));
        for (auto& p : image.points)
            if (!get(f, p[0]) || !get(f, p[1])) {
                fail(f, "truncated points");
                return false;
            }
        if (const std::string wrong = read_count(f, 32, "descriptor", descriptors); !wrong.empty()) {
            fail(f, wrong);
            return false;
        }
        if (descriptors != points) {
            fail(f, "descriptor count " + std::to_string(descriptors) + " not equal to the point count " +
                        std::to_string(points));
            return false;
        }
        image.descriptors.resize(std::size_t(descriptors));
        for (auto& d : image.descriptors)
            if (!f.read(d.data(), sizeof(short) * 16)) {
                fail(f, "truncated descriptors");
                return false;
            }
        set->images.push_back(std::move(image));
    }
    pending_images_ = std::move(set);
    return true;
}

RecordingDevice::Next RecordingDevice::next(std::shared_ptr<fq::Imu>& imu, std::shared_ptr<fq::GrayscaleImages>& images) {
    // Only an empty slot is refilled. The record that lost the last comparison is still waiting in
    // its own slot.
    if (!pending_imu_) read_imu();
    if (!pending_images_) read_images();
    // A broken file ends the whole replay at its last complete record.
    if (broken_) {
        pending_imu_.reset();
        pending_images_.reset();
    }
    // In lock step, IMU samples after the last frame set would wait for a set that never comes.
    if (!pending_images_ && !imu_to_end_) pending_imu_.reset();
    // With IMU samples at 1.00 and 1.01 and a set at 1.005 the order is sample, set, sample, the
    // last one only if more sets follow or the IMU is kept to its end. Moving the pointer out
    // empties the slot, which makes the next call read on.
    if (pending_imu_ && (!pending_images_ || pending_imu_->timestamp <= pending_images_->timestamp)) {
        imu = std::move(pending_imu_);
        return Next::Imu;
    }
    if (pending_images_) {
        images = std::move(pending_images_);
        return Next::Images;
    }
    // empty() reports this flag, which tells the session that its device has nothing more to give.
    finished_ = true;
    return Next::End;
}

}  // namespace wq::replay
