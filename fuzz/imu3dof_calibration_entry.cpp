// The IMU 3-DoF filter's "3dof_dynamic_calibration.txt": the input as that file in the working
// directory, read when a filter initialises. The file carries only its version, so whatever it
// holds must leave the state seeded from the sample and nothing else; the log lines that name the
// version are formed (console level DEBUG into a silenced standard error).
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam/filters/imu3dof_filter.h"


namespace wq::fuzz {

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
    fq::log::priv::loggerStaticsSingleton().console_level.store(fq::log::DEBUG);
}

namespace {

void checkInput() {
    fq::pfil::Imu imu;
    imu.t = 10;
    imu.acc = Eigen::Vector3d(0, -1, 0);
    imu.hasAcc = imu.hasGyro = true;
    fq::pfil::Imu3DofFilter filter;
    filter.update(fq::pfil::Extero(10, fq::Transform_<double>(), 1), imu);
    const fq::pfil::Imu3DofFilter::State& s = filter.getState();
    if (!s.initialized || s.t != 10 || !s.rotation.isIdentity(1e-15) || !s.accOffset.isZero(0) ||
        !s.gyroOffset.isZero(0)) {
        finding("the calibration file changed the initialised state");
    }
    fq::pfil::Imu3DofFilter::State loaded;
    loaded.loadDynamicCalibration();
    if (loaded.initialized || loaded.t != -1) finding("loading the calibration file changed a cleared state");
}

}  // namespace

void runInput(const std::uint8_t* data, std::size_t size) {
    // The file is read by its fixed name in the working directory: the scratch folder, for this
    // input only.
    runInScratchFolder(fq::pfil::Imu3DofFilter::kCalibrationFile, data, size, checkInput);
}

}  // namespace wq::fuzz
