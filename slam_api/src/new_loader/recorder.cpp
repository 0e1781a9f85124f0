#include "slam_api/src/new_loader/recorder.h"

#include "slam/calibration/imu_calibration.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"

#include <bit>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace fq {

static_assert(std::endian::native == std::endian::little, "the record files are little-endian");

namespace {

template <typename T>
void put(std::ofstream& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.write(bytes, sizeof(T));
}

void put_zeros(std::ofstream& out, std::int64_t count) {
    static const char zeros[4096] = {};
    while (count > 0) {
        const std::int64_t n = std::min<std::int64_t>(count, sizeof(zeros));
        out.write(zeros, n);
        count -= n;
    }
}

void put_time_line(std::ofstream& out, double arrival, double timestamp) {
    out << arrival << "," << timestamp << "\n";
    out.flush();
}

}  // namespace

template <typename T, std::size_t N>
void NewLoaderRecorder::save(std::ofstream& out, const std::vector<Array<T, N>>& values) {
    put<std::uint64_t>(out, values.size());
    for (const auto& v : values)
        for (std::size_t i = 0; i < N; ++i) put<T>(out, v[i]);
}

template void NewLoaderRecorder::save(std::ofstream&, const std::vector<Array<float, 2>>&);
template void NewLoaderRecorder::save(std::ofstream&, const std::vector<Array<short, 16>>&);

std::string NewLoaderRecorder::infix(int recorderIndex) {
    return recorderIndex == 1 ? std::string() : std::to_string(recorderIndex) + "_";
}

void NewLoaderRecorder::open(std::ofstream& stream, const std::string& path, bool binary) {
    stream.open(path, binary ? std::ios::out | std::ios::trunc | std::ios::binary : std::ios::out | std::ios::trunc);
    if (!stream) FQ_LOG(fq::log::ERROR) << "Cannot open " << path << " to record the session's inputs";
}

NewLoaderRecorder::NewLoaderRecorder(const std::string& filePrefix, int recorderIndex,
                                     const std::shared_ptr<CalibrationModels>& fisheyes_calibration,
                                     const std::shared_ptr<ImuCalibration>& imu_calibration)
    : index(recorderIndex), enabled_(recorderIndex > 0), record_images(recorderIndex > 0) {
    if (!enabled_) return;
    start_time = w::now();
    {
        std::ofstream cfg;
        open(cfg, filePrefix + "cfg", false);
    }
    const std::string base = filePrefix + infix(index);
    if (fisheyes_calibration) {
        try {
            save_txt_binary(base + "calib_fisheyes", CalibrationModels(*fisheyes_calibration));
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::ERROR) << "Cannot record the fisheye calibration: " << e.what();
        }
    }
    if (imu_calibration) save_txt_binary(base + "imu_calibration", imu_calibration);

    open(imus, base + "imus.bin", true);
    open(imus_ts, base + "imus_ts.txt", false);
    imus_ts << "arrival_ts,ts\n" << std::fixed << std::setprecision(5);
    open(detections, base + "detections.bin", true);
    if (record_images) {
        open(fisheyes, base + "fisheyes.bin", true);
        open(fisheyes_ts, base + "fisheyes_ts.txt", false);
        fisheyes_ts << "arrival_ts,ts\n" << std::fixed << std::setprecision(5);
    }
}

void NewLoaderRecorder::rec_imu(const Imu& imu, double arrival) {
    if (!enabled_) return;
    ++imu_count;
    for (double v : imu.accel) put(imus, v);
    for (bool f : imu.flags) put<std::uint8_t>(imus, f ? 1 : 0);
    put_zeros(imus, 5);
    for (double v : imu.gyro) put(imus, v);
    for (double v : imu.magneto) put(imus, v);
    put(imus, imu.temperature);
    put(imus, imu.timestamp);
    put<std::int64_t>(imus, imu.id);
    put_time_line(imus_ts, arrival, imu.timestamp);
    if (progress && imu_count % 100 == 0) std::cout << msg() << " |\r\x1b[A" << std::endl;
}

void NewLoaderRecorder::rec_images(const GrayscaleImages& images, double arrival) {
    if (!enabled_ || !record_images || images.images.empty()) return;
    put(fisheyes, images.timestamp);
    put<std::int64_t>(fisheyes, images.id);
    put<std::uint64_t>(fisheyes, images.images.size());
    for (const GrayscaleImage& image : images.images) {
        put<std::int32_t>(fisheyes, image.width);
        put<std::int32_t>(fisheyes, image.height);
        // A side that is not positive is no image: no pixel bytes.
        const std::int64_t bytes =
            image.width > 0 && image.height > 0 ? std::int64_t{image.width} * image.height : 0;
        put<std::int64_t>(fisheyes, bytes);
        if (bytes > 0) {
            if (image.data)
                fisheyes.write(reinterpret_cast<const char*>(image.data.get()), bytes);
            else
                put_zeros(fisheyes, bytes);
        }
        save(fisheyes, image.points);
        save(fisheyes, image.descriptors);
    }
    put_time_line(fisheyes_ts, arrival, images.timestamp);
}

void NewLoaderRecorder::rec_2d_points(const Detections& record) {
    if (!enabled_) return;
    put(detections, record.time);
    put<std::int64_t>(detections, record.id);
    put<std::uint64_t>(detections, record.detections.size());
    for (const Detection& d : record.detections) {
        save(detections, d.points);
        save(detections, d.descriptors);
    }
}

std::string NewLoaderRecorder::msg() const {
    std::ostringstream out;
    out << "| " << std::setprecision(6) << (w::now() - start_time) << "s | Frame: " << frame_count
        << " | 2D: " << points_count << " | IMU: " << imu_count << " | ToF: " << tof_count << " | RGB: " << rgb_count;
    return out.str();
}

}  // namespace fq
