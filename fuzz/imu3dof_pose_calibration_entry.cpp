// The light 3-DoF pose filter's "dynamic_calibration.txt": the input as that file in the working
// directory, read when the filter initialises. Whatever it holds, the state either keeps its
// cleared calibration or takes a count of 1-201 and a finite rotation; a filter initialised on it
// then runs its online calibration on finite values.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam/filters/imu3dof_pose_filter.h"

#include <Eigen/Geometry>

#include <limits>

namespace wq::fuzz {

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
    fq::log::priv::loggerStaticsSingleton().console_level.store(fq::log::DEBUG);
}

namespace {

using fq::pfil::Imu3DofPoseFilter;

fq::pfil::Imu sample(double t, const Eigen::Quaterniond& q) {
    fq::pfil::Imu s;
    s.t = t;
    s.acc = Eigen::Vector3d(0, -1, 0);
    s.quat = q;
    s.hasAcc = s.hasGyro = s.hasLinAcc = s.hasQuat = true;
    return s;
}

void checkInput() {
    Imu3DofPoseFilter::State loaded;
    loaded.t = 20;
    loaded.loadDynamicCalibration();
    const bool kept = loaded.requiredAxisCount == 50 && loaded.learnedExtR == Eigen::Matrix3d::Identity() &&
                      loaded.extRChangeTime == std::numeric_limits<double>::max();
    if (!kept) {
        if (loaded.requiredAxisCount < 1 || loaded.requiredAxisCount > 201)
            finding("a calibration count outside 1-201 was taken");
        if (!loaded.learnedExtR.allFinite() ||
            (loaded.learnedExtR.transpose() * loaded.learnedExtR - Eigen::Matrix3d::Identity()).norm() >= 1e-6)
            finding("a calibration matrix that is not a rotation was taken");
        if (loaded.extRChangeTime != std::numeric_limits<double>::max() && loaded.extRChangeTime != 20 - 11.0)
            finding("the change time is neither unset nor the load time minus 11 s");
    }
    if (loaded.initialized || loaded.t != 20 || !loaded.extR.isIdentity(0))
        finding("loading the calibration file changed another field");

    // A filter initialised on the file, turning about each axis in turn with the poses.
    Imu3DofPoseFilter filter;
    filter.onlineCalibration = true;
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    for (int k = 0; k < 600; ++k) {
        const double t = 10 + 0.005 * k;
        q = q * Eigen::Quaterniond(Eigen::AngleAxisd(0.01, Eigen::Vector3d::Unit((k / 50) % 3)));
        filter.update(fq::pfil::Extero(t, fq::Transform_<double>(q.toRotationMatrix(), Eigen::Vector3d::Zero()), 1),
                      sample(t, q));
    }
    const Imu3DofPoseFilter::State& s = filter.state;
    if (!s.rotation.allFinite() || !s.extR.allFinite() || !s.learnedExtR.allFinite() || !s.position.allFinite())
        finding("the filter's state became non-finite on a loaded calibration");
}

}  // namespace

void runInput(const std::uint8_t* data, std::size_t size) {
    // The file is read by its fixed name in the working directory: the scratch folder, for this
    // input only.
    runInScratchFolder("dynamic_calibration.txt", data, size, checkInput);
}

}  // namespace wq::fuzz
