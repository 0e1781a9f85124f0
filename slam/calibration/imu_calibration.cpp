/*
 * Chooses a concrete IMU calibration model for a buffer or file and writes models back out as text
 * or binary. Binary input carries no type tag that is checked here, so its byte count decides the
 * model; text input is told apart by its first word. The chosen model then parses the data itself,
 * and callers get it as a base pointer, or null after an ERROR line. Export goes the other way,
 * through the model's own dump or byte buffer.
 */
#include "slam/calibration/imu_calibration.h"

#include "slam/calibration/imu_calibration_ext.h"
#include "slam/calibration/imu_calibration_io.h"
#include "slam/calibration/imu_calibration_offset.h"
#include "slam/calibration/imu_calibration_tarvo.h"
#include "slam/impl/files/file_utils.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"

#include <fstream>
#include <iomanip>
#include <ostream>

namespace fq {

namespace {

// The text dump in the stream settings given; false when the file cannot be written.
bool write_dump(const std::string& path, const ImuCalibration& calibration, bool fixed) {
    // A failed open skips the block and lands in the same check as a failed write, so both are
    // logged once and return false.
    std::ofstream file(path);
    if (file) {
        // Precision 10 means ten decimals with the fixed flag but ten significant digits without
        // it: 9.80665 prints as 9.8066500000 or as 9.80665.
        if (fixed) file << std::fixed;
        file << std::setprecision(10);
        calibration.disp(file);
        // Closing flushes the buffered text, so a write error that shows up only then still
        // reaches the check below.
        file.close();
    }
    if (!file) {
        imu_io::log_cannot_write(path);
        return false;
    }
    return true;
}

// Opens and closes its own stream, so the loader that follows starts from the top of the file. An
// unreadable or blank file gives an empty word, not an error.
std::string first_word_of(const std::string& path) {
    std::ifstream file(path);
    std::string word;
    file >> word;
    return word;
}

// Callers run the load inside the argument list. The model is passed by reference to the object
// being filled, so the order in which the arguments are evaluated does not matter.
template <typename Model>
std::shared_ptr<ImuCalibration> loaded_or_empty(const std::shared_ptr<Model>& model, bool loaded,
                                                const std::string& path) {
    if (loaded) return model;
    FQ_LOG(fq::log::ERROR) << "ImuCalibration::create_from_file: cannot load \"" << path << "\"";
    return nullptr;
}

}  // namespace

ImuCalibration::~ImuCalibration() = default;

void ImuCalibration::erase_rotation() {
    FQ_LOG(fq::log::ERROR) << " erase rotation not supported by this ImuCalibration type";
}

void ImuCalibration::erase_bias() {
    FQ_LOG(fq::log::ERROR) << " erase bias not supported by this ImuCalibration type";
}

// Neither step returns a status, so an unsupported rotation erase is only logged and the bias
// erase still runs.
void ImuCalibration::erase_all() {
    erase_rotation();
    erase_bias();
}

std::shared_ptr<ImuCalibration> ImuCalibration::create_from_buffer(
    const ImuCalibrationBuffer& buffer) {
    if (buffer.size() == ImuCalibrationOffset::kBufferSize) {
        auto model = std::make_shared<ImuCalibrationOffset>();
        if (model->init_from_buffer(buffer)) return model;
    } else if (buffer.size() == ImuCalibrationExt::kBufferSize) {
        auto model = std::make_shared<ImuCalibrationExt>();
        if (model->init_from_buffer(buffer)) return model;
    }
    // Also reached when the size matched but init_from_buffer refused the content.
    FQ_LOG(fq::log::ERROR) << "ImuCalibration::from_buffer:buffer.size() " << buffer.size()
                           << " not supported";
    return nullptr;
}

std::shared_ptr<ImuCalibration> ImuCalibration::create_from_file(std::string path) {
    if (!exists(path)) {
        FQ_LOG(fq::log::ERROR) << "ImuCalib file \"" << path << "\" doesn't exist";
        return nullptr;
    }
    const std::string ext = extension(path);
    if (ext == ".bin") {
        // The sizes are tried in turn and the first match wins, so a new model needs a size
        // distinct from these.
        const std::uint64_t size = get_binary_file_size(path);
        if (size == ImuCalibrationOffset::kBufferSize) {
            FQ_LOG(fq::log::DEBUG) << "bin to ImuCalibrationOffset";
            auto model = std::make_shared<ImuCalibrationOffset>();
            return loaded_or_empty(model, model->from_binary(path), path);
        }
        if (size == ImuCalibrationExt::kBufferSize) {
            FQ_LOG(fq::log::DEBUG) << "bin to ImuCalibrationExt";
            auto model = std::make_shared<ImuCalibrationExt>();
            return loaded_or_empty(model, model->from_binary(path), path);
        }
        if (size == ImuCalibrationTarvo::kBufferSize) {
            FQ_LOG(fq::log::DEBUG) << "bin to ImuCalibrationTarvo";
            auto model = std::make_shared<ImuCalibrationTarvo>();
            ImuCalibrationBuffer bytes;
            // The && keeps bytes from being parsed when the read failed.
            const bool loaded =
                imu_io::read_binary_file(path, ImuCalibrationTarvo::kBufferSize, bytes) &&
                model->init_from_buffer(bytes);
            return loaded_or_empty(model, loaded, path);
        }
        FQ_LOG(fq::log::ERROR) << "ImuCalibration::create_from_file: unrecognized binary file size: "
                               << size;
        return nullptr;
    }
    if (ext == ".txt") {
        const std::string word = first_word_of(path);
        if (ImuCalibrationExt::first_word(word)) {
            FQ_LOG(fq::log::DEBUG) << couleur.RED("txt to ImuCalibrationExt");
            auto model = std::make_shared<ImuCalibrationExt>();
            return loaded_or_empty(model, model->from_txt(path), path);
        }
        if (word == "Tarvo") {
            FQ_LOG(fq::log::DEBUG) << couleur.RED("txt to ImuCalibrationTarvo");
            auto model = std::make_shared<ImuCalibrationTarvo>();
            return loaded_or_empty(model, model->from_txt(path), path);
        }
        // Offset is the fallback: a first word that neither test above claims ends up here instead
        // of being rejected.
        FQ_LOG(fq::log::DEBUG) << couleur.RED("txt to ImuCalibrationOffset");
        auto model = std::make_shared<ImuCalibrationOffset>();
        return loaded_or_empty(model, model->from_txt(path), path);
    }
    FQ_LOG(fq::log::ERROR) << "extension \"" << ext << "\" of \"" << path << "\" not recognized";
    return nullptr;
}

bool ImuCalibration::export_to_file(const std::string& path) const {
    const std::string ext = extension(path);
    if (ext == ".txt") return write_dump(path, *this, true);
    if (ext == ".bin") return imu_io::write_binary_file(path, buffer());
    FQ_LOG(fq::log::ERROR) << "to_file exension not recognized " << path;
    return false;
}

// A null pointer prints nothing, and the caller's stream settings apply, unlike in the file dumps.
std::ostream& operator<<(std::ostream& os, const std::shared_ptr<ImuCalibration>& calibration) {
    if (calibration) calibration->disp(os);
    return os;
}

// Prefix "imu" gives imu.txt in default notation, imu_raw.txt in fixed notation and imu.bin.
// Results are ignored, so one failed write does not stop the next.
void save_txt_binary(const std::string& prefix,
                     const std::shared_ptr<ImuCalibration>& calibration) {
    if (!calibration) return;
    write_dump(prefix + ".txt", *calibration, false);
    calibration->export_to_file(prefix + "_raw.txt");
    calibration->export_to_file(prefix + ".bin");
}

}  // namespace fq
