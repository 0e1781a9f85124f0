// The per-device store of what the visual-inertial filter learns about its IMU (offset tables as
// control points, an extrinsic rotation with a tag), read from and written to "<dir>/<uuid>.wqcd".
#pragma once

#include "slam/filters/look_up_table.h"

#include <Eigen/Core>

#include <array>
#include <string>
#include <vector>

namespace fq::pfil {

// Not thread safe: used through its owning filter. Several stores (and processes) may share one
// file: write replaces it atomically, so a reader sees either the old or the new file whole.
class DynamicCalibrationStorage {
public:
    using Points = std::vector<LookUpTable::ControlPoint>;

    // The largest count of a control-point list a file may hold: one point per cell of the
    // filters' 161-cell tables.
    static constexpr long long kMaxPoints = 161;

    DynamicCalibrationStorage(const std::string& deviceUuid, const std::string& directory);
    // Member-wise (the version is 3 in every store).
    DynamicCalibrationStorage(const DynamicCalibrationStorage&) = default;
    DynamicCalibrationStorage& operator=(const DynamicCalibrationStorage&) = default;
    ~DynamicCalibrationStorage() = default;

    // Empties the six lists, tag -1, identity rotation; keeps version, flag, directory and UUID.
    void clear();

    void getGyroOffset(Points& x, Points& y, Points& z) const;
    void setGyroOffset(const Points& x, const Points& y, const Points& z);
    void getAccOffset(Points& x, Points& y, Points& z) const;
    void setAccOffset(const Points& x, const Points& y, const Points& z);
    void getExtR(int& tag, Eigen::Matrix3d& R) const;
    void setExtR(int tag, const Eigen::Matrix3d& R);

    std::string getDeviceUUID() const { return deviceUuid; }
    void setDeviceUUID(const std::string& uuid) { deviceUuid = uuid; }
    std::string getDirectory() const { return directory; }
    void setDirectory(const std::string& dir) { directory = dir; }
    bool getEnabled() const { return enabled; }
    void setEnabled(bool on) { enabled = on; }

    // Reads versions 1-3. True when the file was read whole or does not exist (the store is then
    // unchanged); false when disabled, for an unusable UUID (no disk access), an unknown version or
    // a truncated or malformed file, and the store is left unchanged.
    bool reload();
    // Writes version 3 with 17 significant digits to a temporary file beside the target, flushes
    // it to the disk, then renames it over the target. False when disabled, for an unusable UUID,
    // with one WARNING line when a value is not finite (reload would refuse the file), or when the
    // file cannot be written; the target is then untouched and no temporary file is left.
    bool write() const;

    // The file's path, directory + "/" + UUID + ".wqcd", or "" when the UUID is not a plain file
    // name of 1-64 characters from [A-Za-z0-9._-] other than "." and "..".
    std::string filePath() const;

private:
    int version = 3;  // written by write; nothing changes it
    bool enabled = true;
    std::string directory;
    std::string deviceUuid;
    using Lists = std::array<Points, 3>;  // x, y, z

    Lists gyroOffset;  // rad/s against °C
    Lists accOffset;   // m/s² against °C
    int extRTag = -1;
    Eigen::Matrix3d extR = Eigen::Matrix3d::Identity();
};

}  // namespace fq::pfil
