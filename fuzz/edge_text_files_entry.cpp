// The edge text files: the input as the SLAM configuration file and as the stereo calibration file,
// each read into a record, written, read and written again; the two written texts must agree (the
// writers print fixed or 6-digit numbers, so the text of a record read back is the fixpoint).
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "transport/edge/include/edge_config_files.h"

#include <fstream>
#include <iterator>
#include <string>

namespace wq::fuzz {

namespace {

std::string readBack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads `path` into a fresh record and writes it to `written`; the written text.
template <typename Record>
std::string throughRecord(const std::string& path, const std::string& written,
                          void (*read)(Record&, const std::string&), void (*save)(const Record&, const std::string&)) {
    Record record{};
    read(record, path);
    save(record, written);
    return readBack(written);
}

template <typename Record>
void roundTrip(const std::string& path, void (*read)(Record&, const std::string&),
               void (*save)(const Record&, const std::string&)) {
    const std::string once = scratchFolder() + "once.txt";
    const std::string twice = scratchFolder() + "twice.txt";
    const std::string first = throughRecord(path, once, read, save);
    if (throughRecord(once, twice, read, save) != first) {
        finding("a written edge file reads back to another record");
    }
}

}  // namespace

void prepare() { silenceStandardStreams(); }

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = writeScratchFile("input.txt", data, size);
    roundTrip<FqSlam::slam_config_hid_t>(path, FqSlam::read_slam_config_from_file, FqSlam::save_slam_config_to_file);
    roundTrip<FqSlam::calibration_stereo>(path, FqSlam::read_stereo_calibration_from_file,
                                          FqSlam::save_stereo_calibration_to_file);
}

}  // namespace wq::fuzz
