#include "slam/filters/dynamic_calibration_storage.h"

#include "slam/impl/log/logger.h"

#include <Eigen/LU>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

namespace fq::pfil {

namespace {

// The name of the first field holding a value that is not finite (what reload would refuse), or
// nullptr.
const char* firstNonFinite(const std::array<DynamicCalibrationStorage::Points, 3>& gyro,
                           const std::array<DynamicCalibrationStorage::Points, 3>& acc, const Eigen::Matrix3d& R) {
    const auto bad = [](const std::array<DynamicCalibrationStorage::Points, 3>& lists) {
        for (const auto& list : lists)
            for (const LookUpTable::ControlPoint& p : list)
                if (!std::isfinite(p.abscissa) || !std::isfinite(p.value) || !std::isfinite(p.variance)) return true;
        return false;
    };
    if (bad(gyro)) return "gyroscope offset table";
    if (bad(acc)) return "accelerometer offset table";
    if (!R.allFinite()) return "extrinsic rotation";
    return nullptr;
}

// Writes the bytes to a new file and flushes them to the disk; the descriptor is closed on every
// path.
bool writeAndSync(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += std::size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Makes a rename in the folder durable; a folder that cannot be opened is left as it is.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// A UUID comes from a device or the SDK: it may name a file in the directory, nothing else.
bool isPlainFileToken(const std::string& uuid) {
    if (uuid.empty() || uuid.size() > 64 || uuid == "." || uuid == "..") return false;
    for (const char c : uuid) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The UUID as a log line may show it: printable ASCII kept, other bytes as \xNN, cut at 80 bytes.
std::string printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < 80; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (text.size() > 80) out += "...";
    return out;
}

// The store's file path, or "" after the unknown-UUID DEBUG line (and a WARNING naming a UUID that
// is set but no plain file name).
std::string pathOrLog(const DynamicCalibrationStorage& store, const char* unknownLine, const char* action) {
    const std::string path = store.filePath();
    if (path.empty()) {
        FQ_LOG(fq::log::DEBUG) << unknownLine;
        if (!store.getDeviceUUID().empty()) {
            FQ_LOG(fq::log::WARNING) << "Device UUID \"" << printable(store.getDeviceUUID())
                                     << "\" is not a plain file name: no dynamic calibration file is " << action;
        }
    }
    return path;
}

bool readFinite(std::istream& in, double& value) { return static_cast<bool>(in >> value) && std::isfinite(value); }

bool readPoints(std::istream& in, DynamicCalibrationStorage::Points& points) {
    long long count = 0;
    if (!(in >> count) || count < 0 || count > DynamicCalibrationStorage::kMaxPoints) return false;
    points.clear();
    points.reserve(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i) {
        LookUpTable::ControlPoint p{};
        if (!readFinite(in, p.abscissa) || !readFinite(in, p.value) || !readFinite(in, p.variance)) return false;
        points.push_back(p);
    }
    return true;
}

bool isRotation(const Eigen::Matrix3d& R) {
    return (R.transpose() * R - Eigen::Matrix3d::Identity()).norm() < 1e-6 && R.determinant() > 0;
}

// The tag, then the nine elements column by column.
bool readExtrinsic(std::istream& in, int& tag, Eigen::Matrix3d& R) {
    if (!(in >> tag) || tag < -1 || tag > 201) return false;
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (!readFinite(in, R(r, c))) return false;
        }
    }
    return isRotation(R);
}

void copyOut(const std::array<DynamicCalibrationStorage::Points, 3>& lists, DynamicCalibrationStorage::Points& x,
             DynamicCalibrationStorage::Points& y, DynamicCalibrationStorage::Points& z) {
    x = lists[0];
    y = lists[1];
    z = lists[2];
}

std::atomic<unsigned> g_temporaryCounter{0};

}  // namespace

DynamicCalibrationStorage::DynamicCalibrationStorage(const std::string& deviceUuid_, const std::string& directory_)
    : directory(directory_), deviceUuid(deviceUuid_) {}

void DynamicCalibrationStorage::clear() {
    for (Lists* lists : {&gyroOffset, &accOffset}) {
        for (Points& p : *lists) p.clear();
    }
    extRTag = -1;
    extR.setIdentity();
}

void DynamicCalibrationStorage::getGyroOffset(Points& x, Points& y, Points& z) const { copyOut(gyroOffset, x, y, z); }

void DynamicCalibrationStorage::setGyroOffset(const Points& x, const Points& y, const Points& z) { gyroOffset = {x, y, z}; }

void DynamicCalibrationStorage::getAccOffset(Points& x, Points& y, Points& z) const { copyOut(accOffset, x, y, z); }

void DynamicCalibrationStorage::setAccOffset(const Points& x, const Points& y, const Points& z) { accOffset = {x, y, z}; }

void DynamicCalibrationStorage::getExtR(int& tag, Eigen::Matrix3d& R) const {
    tag = extRTag;
    R = extR;
}

void DynamicCalibrationStorage::setExtR(int tag, const Eigen::Matrix3d& R) {
    extRTag = tag;
    extR = R;
}

std::string DynamicCalibrationStorage::filePath() const {
    if (!isPlainFileToken(deviceUuid)) return {};
    return directory + "/" + deviceUuid + ".wqcd";
}

bool DynamicCalibrationStorage::reload() {
    if (!enabled) return false;
    const std::string path =
        pathOrLog(*this, "Cannot load dynamic calibration from disk, device UUID is unknown.", "read");
    if (path.empty()) return false;
    std::ifstream in(path);
    if (!in.is_open()) {
        FQ_LOG(fq::log::DEBUG) << "No dynamic calibration file found.";
        return true;
    }
    // A process locale with a decimal comma must not change how numbers are read.
    in.imbue(std::locale::classic());

    // The store's own lists stand for those the file's version lacks.
    Lists gyro = gyroOffset;
    Lists acc = accOffset;
    int tag = extRTag;
    Eigen::Matrix3d R = extR;
    int fileVersion = 0;
    bool ok = static_cast<bool>(in >> fileVersion);
    const char* loaded = nullptr;
    if (ok && (fileVersion == 1 || fileVersion == 2)) {
        ok = readExtrinsic(in, tag, R);
        double ignored;
        for (int i = 0; ok && i < 5; ++i) ok = readFinite(in, ignored);
        if (fileVersion == 2) {
            for (int i = 0; ok && i < 3; ++i) ok = readPoints(in, gyro[i]);
        }
        loaded = fileVersion == 1 ? "*Dynamic calibration loaded from disk." : "**Dynamic calibration loaded from disk.";
    } else if (ok && fileVersion == 3) {
        for (int i = 0; ok && i < 3; ++i) ok = readPoints(in, gyro[i]);
        for (int i = 0; ok && i < 3; ++i) ok = readPoints(in, acc[i]);
        ok = ok && readExtrinsic(in, tag, R);
        loaded = "***Dynamic calibration loaded from disk.";
    } else if (ok) {
        FQ_LOG(fq::log::DEBUG) << "Unknown dynamic calibration file version : " << fileVersion;
        return false;
    }
    if (!ok) {
        FQ_LOG(fq::log::WARNING) << "Malformed dynamic calibration file : " << path;
        return false;
    }
    gyroOffset.swap(gyro);
    accOffset.swap(acc);
    extRTag = tag;
    extR = R;
    FQ_LOG(fq::log::DEBUG) << loaded;
    return true;
}

bool DynamicCalibrationStorage::write() const {
    if (!enabled) return false;
    const std::string path =
        pathOrLog(*this, "Cannot save dynamic calibration to disk, device UUID is unknown.", "written");
    if (path.empty()) return false;
    // Other stores and processes read and write the same path: the content goes to a file of
    // this writer's own and replaces the target in one rename.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid()) + "." +
                                  std::to_string(g_temporaryCounter.fetch_add(1, std::memory_order_relaxed));
    if (const char* field = firstNonFinite(gyroOffset, accOffset, extR)) {
        FQ_LOG(fq::log::WARNING) << "Cannot save dynamic calibration to " << path << ": a value of the " << field
                                 << " is not finite";
        return false;
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << version << "\n";
    for (const Lists* lists : {&gyroOffset, &accOffset}) {
        for (const Points& list : *lists) {
            out << list.size() << "\n";
            for (const LookUpTable::ControlPoint& p : list) out << p.abscissa << " " << p.value << " " << p.variance << "\n";
        }
    }
    out << extRTag << "\n";
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) out << extR(r, c) << " ";
    }
    out << "\n";
    // The content reaches the disk before the rename makes it the target, so that a power loss
    // leaves the old file or the new one, never an empty one.
    bool ok = writeAndSync(temporary, out.str());
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(temporary.c_str());
        FQ_LOG(fq::log::DEBUG) << "Cannot open dynamic calibration file : " << path;
        return false;
    }
    syncFolder(directory);
    FQ_LOG(fq::log::DEBUG) << "Dynamic calibration saved to disk.";
    return true;
}

}  // namespace fq::pfil
