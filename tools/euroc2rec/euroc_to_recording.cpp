/*
 * Converts a stereo and IMU data set into one folder holding two recording forms, both fed from
 * the same rows. euroc_to_recording() lets convert() fill a staging folder and renames it to the
 * target only when nothing threw; exceptions become the error text. convert() parses both camera
 * descriptions and all tables before it writes, then writes the IMU samples, then the image pairs,
 * with times counted from the first IMU row. The library recorder's file sizes are checked last,
 * after the recorder is gone.
 */
#include "tools/euroc2rec/euroc_to_recording.h"

#include "slam_api/src/new_loader/recorder.h"
#include "tools/euroc2rec/euroc_csv.h"
#include "tools/euroc2rec/euroc_sensor.h"
#include "tools/euroc2rec/record_writer.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace wq::euroc {

namespace {

namespace fs = std::filesystem;

// The rotation is stored row by row: R(1, 2) goes to element 5.
fq::CalibrationModels::CalibrationModel camera_model(const EurocCamera& camera) {
    fq::CalibrationModels::CalibrationModel model;
    model.type = fq::CalibrationModels::CalibrationModel::PDM;
    model.values = camera.values;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) model.rotation[std::size_t(3 * r + c)] = camera.T_BS.R(r, c);
        model.translation[std::size_t(r)] = camera.T_BS.t[r];
    }
    return model;
}

// Division drops the rest towards zero: 1999 ns after the start gives 1 µs, and an image before
// the first IMU row gives zero or a negative time. Both inputs are non-negative by the reader's
// rule, so the difference cannot overflow.
std::int64_t rebased_us(std::int64_t t_ns, std::int64_t t0_ns) { return (t_ns - t0_ns) / 1000; }

fq::GrayscaleImage read_png(const fs::path& file, const EurocCamera& camera) {
    // imread returns an empty image for a missing file and for a damaged one alike; this test
    // tells them apart in the message.
    if (!fs::exists(file)) throw std::runtime_error("missing image " + file.string());
    const cv::Mat grey = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
    // The copy below takes total() bytes in one piece, which is right only for one byte per pixel
    // and rows without padding.
    if (grey.empty() || grey.type() != CV_8UC1 || !grey.isContinuous())
        throw std::runtime_error("cannot read the image " + file.string());
    if (grey.cols != int(camera.values[0]) || grey.rows != int(camera.values[1]))
        throw std::runtime_error(file.string() + ": " + std::to_string(grey.cols) + "x" + std::to_string(grey.rows) +
                                 " is not the camera's resolution");
    // The matrix frees its pixels on return, so the image gets its own copy. The array deleter
    // matches new[].
    std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[grey.total()], std::default_delete<std::uint8_t[]>());
    std::memcpy(pixels.get(), grey.data, grey.total());
    return fq::GrayscaleImage(grey.cols, grey.rows, pixels);
}

// Throws on any failure and leaves the half-filled folder to the caller. counts is filled along
// the way.
void convert(const fs::path& mav0, const fs::path& out, ConversionCounts& counts) {
    for (const char* sub : {"cam0", "cam1", "imu0"})
        if (!fs::is_directory(mav0 / sub)) throw std::runtime_error("missing folder " + (mav0 / sub).string());
    const std::array<EurocCamera, 2> cameras{read_euroc_camera(mav0 / "cam0" / "sensor.yaml"),
                                             read_euroc_camera(mav0 / "cam1" / "sensor.yaml")};
    const std::vector<CsvRow> imu_rows = read_numeric_csv(mav0 / "imu0" / "data.csv", 6, 6);
    if (imu_rows.empty()) throw std::runtime_error((mav0 / "imu0" / "data.csv").string() + ": no IMU rows");
    const std::vector<ListedImage> images0 = read_image_list(mav0 / "cam0" / "data.csv");
    // Pairs are found by exactly equal times. Times within a list are unique, so emplace drops no
    // image.
    std::map<std::int64_t, std::string> images1;
    for (ListedImage& image : read_image_list(mav0 / "cam1" / "data.csv")) images1.emplace(image.t_ns, std::move(image.file));

    auto calibration = std::make_shared<fq::CalibrationModels>();
    for (const EurocCamera& camera : cameras) calibration->calibrations.push_back(camera_model(camera));
    counts = {};
    counts.t0_ns = imu_rows.front().t_ns;
    // The bytes the recorder's layout gives (recorder.h), against which its files are checked: it
    // does not report a failed write, so a full disk would leave a recording cut short.
    std::uintmax_t imu_bytes = 0, image_bytes = 0;
    {
        // The enclosing block ends before the sizes are read below, so the recorder and both
        // writers are destroyed by then.
        fq::NewLoaderRecorder recorder(out.string() + "/", 1, calibration, nullptr);
        recording::writeBytes(out / recording::kCalibrationFile,
                              recording::calibrationFile("euroc", {sdk_camera(cameras[0]), sdk_camera(cameras[1])}, std::nullopt));
        // The SDK's record folder: index and host times in µs from the first IMU sample, header origin 0.
        recording::RecordSequence sdk_header;
        sdk_header.deviceId = "euroc";
        sdk_header.dataType = "Imu";
        recording::SequenceFileWriter sdk_imu(out / recording::kImuFile, sdk_header);
        // The writer above took its own copy of the header, so changing the type here affects just
        // the image file.
        sdk_header.dataType = "FisheyeImages";
        recording::SequenceFileWriter sdk_images(out / recording::kImagesFile, sdk_header);
        // A replay in real time: samples long past the images would keep it running with nothing shown.
        std::int64_t last_pair_ns = imu_rows.front().t_ns;
        // Starting from the first IMU time means that pairs before it do not pull the end of the
        // SDK samples back.
        for (const ListedImage& image0 : images0)
            if (images1.count(image0.t_ns)) last_pair_ns = std::max(last_pair_ns, image0.t_ns);
        constexpr std::int64_t sdk_imu_tail_ns = 50'000'000;
        // Compared by subtraction, because adding the tail to a time near the 64-bit limit would
        // overflow.
        const std::int64_t sdk_imu_end_ns = last_pair_ns > std::numeric_limits<std::int64_t>::max() - sdk_imu_tail_ns
                                                ? std::numeric_limits<std::int64_t>::max()
                                                : last_pair_ns + sdk_imu_tail_ns;
        std::int64_t id = 0;
        for (const CsvRow& row : imu_rows) {
            fq::Imu imu;
            for (int k = 0; k < 3; ++k) {
                imu.gyro[k] = row.values[std::size_t(k)];
                // Values 0 to 2 are the gyroscope and 3 to 5 the accelerometer. 9.80665 m/s²
                // becomes 1.0 g.
                imu.accel[k] = row.values[std::size_t(3 + k)] / 9.80665;
            }
            imu.temperature = -1.0;
            imu.timestamp = rebased_time(row.t_ns, counts.t0_ns);
            imu.id = id++;
            recorder.rec_imu(imu, imu.timestamp);
            imu_bytes += sizeof(fq::Imu);
            wq::Imu sample;
            for (std::size_t k = 0; k < 3; ++k) {
                sample.gyro[k] = row.values[k];
                sample.accel[k] = row.values[3 + k];  // m/s², as the SDK's samples are
            }
            sample.edgeTimestampUs = rebased_us(row.t_ns, counts.t0_ns);
            // Derived from the whole microseconds so that both times of a sample agree: 1234567 ns
            // gives 1234 µs and 0.001234 s.
            sample.hostTimestamp = double(sample.edgeTimestampUs) * 1e-6;
            // Comes after rec_imu(), so the library's form keeps every row while the SDK's form
            // ends here. A sample exactly at the end time is still written.
            if (row.t_ns > sdk_imu_end_ns) continue;
            ++counts.sdk_imus;
            sdk_imu.add(sample.edgeTimestampUs, recording::recordOf(sample));
        }
        // Writes the index and the final header; the file is not complete without it.
        sdk_imu.finish();
        counts.imus = imu_rows.size();
        for (const ListedImage& image0 : images0) {
            const auto it = images1.find(image0.t_ns);
            // An image without a partner at the same time is skipped, not an error.
            if (it == images1.end()) continue;
            fq::GrayscaleImages set;
            set.timestamp = rebased_time(image0.t_ns, counts.t0_ns);
            // Pairs are numbered from 0 without gaps, as the count grows only after a pair is
            // written.
            set.id = std::int64_t(counts.pairs);
            // cam0 goes first, in the same order as the calibrations.
            set.images.push_back(read_png(mav0 / "cam0" / "data" / image0.file, cameras[0]));
            set.images.push_back(read_png(mav0 / "cam1" / "data" / it->second, cameras[1]));
            recorder.rec_images(set, set.timestamp);
            wq::FisheyeImages sdk_set;
            sdk_set.id = set.id;
            sdk_set.edgeTimestampUs = rebased_us(image0.t_ns, counts.t0_ns);
            sdk_set.hostTimestamp = double(sdk_set.edgeTimestampUs) * 1e-6;
            for (const fq::GrayscaleImage& image : set.images)
                sdk_set.images.push_back({std::size_t(image.width), std::size_t(image.height), image.data});
            sdk_images.add(sdk_set.edgeTimestampUs, recording::recordOf(sdk_set));
            image_bytes += 24;  // time, id, image count
            // For two 640x480 images a set takes 24 + 2 * (16 + 307200 + 16) = 614488 bytes.
            for (const fq::GrayscaleImage& image : set.images)
                image_bytes += 16 + std::uintmax_t(image.width) * std::uintmax_t(image.height) + 16;  // no keypoints
            ++counts.pairs;
        }
        sdk_images.finish();
    }
    if (counts.pairs == 0) throw std::runtime_error("no stereo pair listed in both cameras' data.csv under " + mav0.string());
    // Keeps the time base that was subtracted, so data set times can be worked out again from
    // recording times.
    std::ofstream t0(out / "euroc_t0_ns.txt");
    t0 << counts.t0_ns << "\n";
    if (!t0) throw std::runtime_error("cannot write " + (out / "euroc_t0_ns.txt").string());
    if (!fs::exists(out / "calib_fisheyes.bin"))
        throw std::runtime_error("cannot write " + (out / "calib_fisheyes.bin").string());
    for (const auto& [file, bytes] : {std::pair{"imus.bin", imu_bytes}, std::pair{"fisheyes.bin", image_bytes}}) {
        std::error_code ec;
        // The error code form is used so that a missing file is reported below as a failed write
        // with its name.
        const std::uintmax_t written = fs::file_size(out / file, ec);
        if (ec) throw std::runtime_error("cannot write " + (out / file).string());
        if (written != bytes)
            throw std::runtime_error("cannot write " + (out / file).string() + ": " + std::to_string(written) + " of " +
                                     std::to_string(bytes) + " bytes written (disk full?)");
    }
}

}  // namespace

CalibrationEx sdk_camera(const EurocCamera& camera) {
    CalibrationEx c;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) c.pose.rotation[std::size_t(3 * r + k)] = camera.T_BS.R(r, k);
        c.pose.translation[std::size_t(r)] = camera.T_BS.t[r];
    }
    const auto& v = camera.values;
    // Values 6 to 9 are the distortion terms, with 0.0 as the fifth; the three values after them
    // are not used.
    c.pdcm.push_back({static_cast<int>(v[0]), static_cast<int>(v[1]), v[2], v[3], v[4], v[5], {v[6], v[7], v[8], v[9], 0.0}});
    return c;
}

// counts is meaningful only when this returns true, since a failed run may leave it partly filled.
bool euroc_to_recording(const fs::path& euroc_dir, const fs::path& out_dir, ConversionCounts& counts,
                        std::string& error) {
    const fs::path mav0 = fs::is_directory(euroc_dir / "mav0") ? euroc_dir / "mav0" : euroc_dir;
    fs::path target = out_dir;
    // "rec/" has no file name and becomes "rec". With the slash left on, the staging folder would
    // lie inside the target and be deleted along with it.
    if (!target.has_filename()) target = target.parent_path();
    // Placed beside the target so that the rename moves no data across folders elsewhere; the
    // process id keeps concurrent runs apart.
    const fs::path staging = target.string() + ".partial-" + std::to_string(::getpid());
    std::error_code ec;
    try {
        fs::remove_all(staging, ec);
        fs::create_directories(staging);
        convert(mav0, staging, counts);
        // Reached only after a full conversion. The old folder goes first because rename cannot
        // replace one that has content.
        fs::remove_all(target);
        fs::rename(staging, target);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Reached only after an exception. Cleanup errors are ignored so that the first cause stays in
    // `error`.
    fs::remove_all(staging, ec);
    return false;
}

}  // namespace wq::euroc
