// The recording files: one input as an IMU, a fisheye image and a fisheye keypoint record
// sequence file, read record by record as replay reads them, and as a device calibration file.
// Every record handed out must hold what its counts say.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/logger.h"
#include "sdk/streams/record/record_file.h"

#include <wq/record.h>

namespace wq::fuzz {

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

namespace {

template <typename Table, typename Use>
void readSequence(const std::string& path, Use use) {
    std::ifstream file(path, std::ios::binary);
    record::SequenceReader<Table> reader;
    if (!reader.open(file, "Fuzz") || !reader.consistent()) return;
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < reader.size(); ++i) {
        if (const Table* table = reader.read(file, i, "Fuzz", buffer)) use(*table);
    }
}

unsigned touch(const std::uint8_t* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += bytes[k];
    return sum;
}

}  // namespace

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = writeScratchFile("record.bin", data, size);
    volatile unsigned sink = 0;
    readSequence<fbs::Imu>(path, [](const fbs::Imu& t) { (void)fbs::deserialize(t); });
    readSequence<fbs::FisheyeImages>(path, [&](const fbs::FisheyeImages& t) {
        for (const GrayScaleImage& image : fbs::deserialize(t).images) {
            if (image.width == 0 || image.height == 0 || !image.data) finding("an image without pixels was handed out");
            sink = sink + touch(image.data.get(), image.width * image.height);
        }
    });
    readSequence<fbs::FisheyeKeyPoints>(path, [&](const fbs::FisheyeKeyPoints& t) {
        for (const auto& f : fbs::deserialize<2, 32>(&t).descriptors) {
            if (f.size < 0) finding("a negative keypoint count was handed out");
            if (f.size > 0 && (!f.keypoints || !f.descriptors)) finding("keypoints without their arrays");
            for (std::int64_t k = 0; k < f.size; ++k) {
                // Read, not converted: a keypoint coordinate from a file may be any value.
                sink = sink + (f.keypoints.get()[2 * k + 1] == 0 ? 0u : 1u) + touch(f.descriptors.get() + 32 * k, 32);
            }
        }
    });
    if (fbs::verifyDevice(data, size)) {
        const fbs::Device* device = flatbuffers::GetRoot<fbs::Device>(data);
        if (const auto* fisheye = device->fisheyeCameras()) {
            for (const auto& c : fbs::deserialize(*fisheye).first) {
                if (c.camerasModel.size() != c.pdcm.size() + c.ucm.size() + c.seucm.size()) {
                    finding("camera models and model lists differ in number");
                }
            }
        }
        if (device->imuSensor() && device->imuSensor()->calibration()) {
            (void)fbs::deserialize(*device->imuSensor()->calibration());
        }
        if (device->uuid()) (void)fbs::uuidToString(*device->uuid());
    }
}

}  // namespace wq::fuzz
