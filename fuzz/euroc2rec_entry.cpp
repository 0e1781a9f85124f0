// The EuRoC converter: the input as the IMU table (imu0/data.csv) and as the first camera's image
// list (cam0/data.csv) of a small valid folder, converted. A refusal must name a file of the folder
// and leave no recording; an accepted folder must read back with finite samples in strict time order and
// as many sets as the converter counted.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "recording_device.h"
#include "tools/euroc2rec/euroc_to_recording.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace wq::fuzz {

namespace {

namespace fs = std::filesystem;

// The resolution is width first: 4 by 3 matches the images of 3 rows and 4 columns that prepare()
// writes.
const char* const sensor_yaml = R"(%YAML:1.0
T_BS:
  cols: 4
  rows: 4
  data: [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]
resolution: [4, 3]
intrinsics: [5.0, 5.0, 2.0, 1.5]
distortion_coefficients: [0.0, 0.0, 0.0, 0.0]
)";
// Samples 5 ms apart from 1.000 s to 1.020 s. Both image times of the list below, 1.005 s and
// 1.015 s, fall inside this span.
const char* const imu_csv = "#timestamp [ns],w_x,w_y,w_z,a_x,a_y,a_z\n"
                            "1000000000,0,0,0,0,0,9.8\n1005000000,0,0,0,0,0,9.8\n1010000000,0,0,0,0,0,9.8\n"
                            "1015000000,0,0,0,0,0,9.8\n1020000000,0,0,0,0,0,9.8\n";
const char* const image_list = "#timestamp [ns],filename\n1005000000,a.png\n1015000000,b.png\n";

fs::path mav0() { return fs::path(scratchFolder()) / "euroc" / "mav0"; }

// Truncates, so nothing of a longer earlier input remains. The stream creates no folders;
// prepare() must have made them.
void write(const fs::path& file, const void* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

void write(const fs::path& file, const std::string& text) { write(file, text.data(), text.size()); }

// Expects no recording at the output path on entry, since the refusal branch takes an existing one
// for a leftover. The accepted path therefore removes its recording at the end, ready for the next
// call.
void convert_and_check() {
    const fs::path out = fs::path(scratchFolder()) / "recording";
    wq::euroc::ConversionCounts counts;
    std::string error;
    if (!wq::euroc::euroc_to_recording(mav0().parent_path(), out, counts, error)) {
        // Looks only for the mav0 path, which the full path of every file below it contains.
        if (error.find(mav0().string()) == std::string::npos) finding("a refusal that names no file of the folder");
        if (fs::exists(out)) finding("a refused folder left a recording");
        return;
    }
    wq::replay::RecordingDevice device(out.string());
    if (!device.open()) finding("an accepted folder does not open as a recording");
    std::shared_ptr<fq::Imu> imu;
    std::shared_ptr<fq::GrayscaleImages> images;
    std::size_t sets = 0;
    // Lower than any real timestamp, so the first sample passes the order check.
    double last_imu = -1e300;
    for (auto next = device.next(imu, images); next != wq::replay::RecordingDevice::Next::End;
         next = device.next(imu, images)) {
        if (next == wq::replay::RecordingDevice::Next::Images) {
            ++sets;
            continue;
        }
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(imu->gyro[k]) || !std::isfinite(imu->accel[k])) finding("a non-finite IMU sample");
        // Written as a negated comparison so that a NaN timestamp is reported as well as an equal
        // or earlier one.
        if (!(imu->timestamp > last_imu)) finding("IMU samples out of time order");
        last_imu = imu->timestamp;
    }
    // The loop stops at End, so the error text is checked separately to tell a complete reading
    // from a broken one.
    if (!device.error().empty()) finding("an accepted folder reads back broken");
    if (sets != counts.pairs) finding("the recording holds another number of sets than converted");
    fs::remove_all(out);
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
    // Both cameras get the same list and images. The files of cam1 are not rewritten afterwards,
    // so they stay valid for every input.
    for (const char* camera : {"cam0", "cam1"}) {
        fs::create_directories(mav0() / camera / "data");
        write(mav0() / camera / "sensor.yaml", sensor_yaml);
        write(mav0() / camera / "data.csv", image_list);
        const cv::Mat grey(3, 4, CV_8UC1, cv::Scalar(90));
        for (const char* name : {"a.png", "b.png"}) cv::imwrite((mav0() / camera / "data" / name).string(), grey);
    }
    // Only the folder is made here; runInput() writes its table before each conversion.
    fs::create_directories(mav0() / "imu0");
}

void runInput(const std::uint8_t* data, std::size_t size) {
    // The previous input left its own bytes in this list. Without restoring it, the IMU run would
    // depend on the input before it.
    write(mav0() / "cam0" / "data.csv", image_list);
    write(mav0() / "imu0" / "data.csv", data, size);
    convert_and_check();
    // The valid table returns before the second conversion, so that only the image list is under
    // test there.
    write(mav0() / "imu0" / "data.csv", imu_csv);
    write(mav0() / "cam0" / "data.csv", data, size);
    convert_and_check();
}

}  // namespace wq::fuzz
