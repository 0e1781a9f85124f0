// The per-device dynamic calibration file (".wqcd"): the input as the file of a store that already
// holds a calibration. A refused file must leave the store as it was; an accepted one must hold only
// counts, numbers, tags and rotations of the accepted ranges, and must be written and read back into
// another store with the same content, bit for bit.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam/filters/dynamic_calibration_storage.h"
#include "tests/support/calibration_store_content.h"

#include <Eigen/Geometry>

#include <cmath>
#include <string>

namespace wq::fuzz {

namespace {

using fq::pfil::DynamicCalibrationStorage;
using Points = DynamicCalibrationStorage::Points;

const char* const kUuid = "fuzz-device";

using Content = wq::test::CalibrationStoreContent;

// What the store holds before the file is read, different from anything a seed writes.
void prefill(DynamicCalibrationStorage& s, double value) {
    const Points list{{12.0, value, 1e-6}, {48.5, -value, 2e-6}};
    s.setGyroOffset(list, list, list);
    s.setAccOffset(list, list, list);
    s.setExtR(5, Eigen::AngleAxisd(value, Eigen::Vector3d::UnitY()).toRotationMatrix());
}

bool acceptable(const Content& c) {
    for (const Points& list : c.lists) {
        if (list.size() > static_cast<std::size_t>(DynamicCalibrationStorage::kMaxPoints)) return false;
        for (const auto& p : list) {
            if (!std::isfinite(p.abscissa) || !std::isfinite(p.value) || !std::isfinite(p.variance)) return false;
        }
    }
    return c.tag >= -1 && c.tag <= 201 && c.R.allFinite() &&
           (c.R.transpose() * c.R - Eigen::Matrix3d::Identity()).norm() < 1e-6 && c.R.determinant() > 0;
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    std::string folder = scratchFolder();
    folder.pop_back();  // the store adds its own separator
    writeScratchFile(std::string(kUuid) + ".wqcd", data, size);

    DynamicCalibrationStorage store(kUuid, folder);
    prefill(store, 0.0625);
    const Content before = Content::of(store);
    if (!store.reload()) {
        if (!(Content::of(store) == before)) finding("a refused calibration file changed the store");
        return;
    }
    const Content loaded = Content::of(store);
    if (!acceptable(loaded)) finding("an accepted calibration file holds a value outside the accepted ranges");
    if (!store.write()) finding("a loaded calibration cannot be written");
    DynamicCalibrationStorage back(kUuid, folder);
    prefill(back, -0.5);
    if (!back.reload()) finding("a written calibration file is refused");
    if (!(Content::of(back) == loaded)) finding("a written calibration file does not read back to the same content");
}

}  // namespace wq::fuzz
