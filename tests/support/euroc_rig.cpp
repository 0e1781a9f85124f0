/*
 * Reads the EuRoC folder layout and supplies what the stereo tests build on: image pairs, IMU
 * samples, calibration, features and epipolar distances. T_BS takes a camera's coordinates to the
 * body's; the relative pose of the cameras is derived from it, the essential matrix from that
 * pose, and the distances from the matrix and undistorted points. An unreadable image list or
 * image throws, while listed images without a partner or a file on disk are passed over.
 */
#include "tests/support/euroc_rig.h"

#include "slam/cameras/camera_model.h"
#include "slam/core/image.h"
#include "slam/features/detector.h"
#include "tests/support/euroc_csv.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace wq::test {

namespace {

// Timestamp → file name of one camera's data.csv.
std::map<std::string, std::string> listed_images(const std::filesystem::path& camera) {
    std::ifstream csv(camera / "data.csv");
    if (!csv) throw std::runtime_error("cannot read " + (camera / "data.csv").string());
    std::map<std::string, std::string> out;
    std::string line;
    while (std::getline(csv, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        std::string name = line.substr(comma + 1);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
        // A repeated timestamp keeps the last name. Keys sort as text, which is time order as long
        // as the stamps have the same number of digits.
        out[line.substr(0, comma)] = name;
    }
    return out;
}

}  // namespace

std::shared_ptr<CalibrationXModel> EurocRig::calibration() const {
    auto calibration = std::make_shared<CalibrationXModel>(int(cameras.size()));
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const std::vector<float> values(cameras[i].values.begin(), cameras[i].values.end());
        calibration->setK(i, int(fq::CameraModelTypeCodes::PDM), values.data(), int(values.size()));
        std::array<float, 9> R;
        std::array<float, 3> t;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) R[std::size_t(3 * r + c)] = float(cameras[i].T_BS.R(r, c));
            t[std::size_t(r)] = float(cameras[i].T_BS.t[r]);
        }
        calibration->setR(i, R.data(), 9);
        calibration->setT(i, t.data(), 3);
    }
    return calibration;
}

EurocRig read_euroc_rig(const std::filesystem::path& mav0) {
    return EurocRig{
        {read_euroc_camera(mav0 / "cam0" / "sensor.yaml"), read_euroc_camera(mav0 / "cam1" / "sensor.yaml")}};
}

std::vector<std::pair<std::filesystem::path, std::filesystem::path>> euroc_pairs(const std::filesystem::path& mav0) {
    const auto images0 = listed_images(mav0 / "cam0"), images1 = listed_images(mav0 / "cam1");
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
    for (const auto& [time, name0] : images0) {
        const auto it = images1.find(time);
        if (it == images1.end()) continue;
        const auto file0 = mav0 / "cam0" / "data" / name0, file1 = mav0 / "cam1" / "data" / it->second;
        if (std::filesystem::exists(file0) && std::filesystem::exists(file1)) pairs.emplace_back(file0, file1);
    }
    return pairs;
}

// Rows outside the images' time span are returned too; writeEurocRecording cuts the range itself.
// Acceleration is scaled to g, so 9.80665 becomes 1.
std::vector<ImuData> read_euroc_imu(const std::filesystem::path& mav0) {
    std::vector<ImuData> samples;
    for (const EurocCsvRow& row : read_euroc_csv(mav0 / "imu0" / "data.csv", 6)) {
        ImuData s;
        s.time = static_cast<double>(row.t_ns) * 1e-9;
        s.gyro = Eigen::Vector3d(row.values[0], row.values[1], row.values[2]);
        s.accel = Eigen::Vector3d(row.values[3], row.values[4], row.values[5]) / 9.80665;
        samples.push_back(s);
    }
    return samples;
}

EurocFeatures detect_euroc_features(const std::filesystem::path& image) {
    const cv::Mat grey = cv::imread(image.string(), cv::IMREAD_GRAYSCALE);
    if (grey.empty() || !grey.isContinuous()) throw std::runtime_error("cannot read " + image.string());
    ConfigDetection settings;
    settings.detector_mode = DFast;
    settings.width = unsigned(grey.cols);
    settings.height = unsigned(grey.rows);
    settings.target = 500;
    settings.threshold = 7;
    // The class keyword is needed because DFast also names the detector mode set above, and that
    // name hides the class.
    class DFast detector(settings);
    detector.angle = 0.0f;  // w::UFACD::base(0)
    w::Frame frame;
    frame.image.create_by_copy(grey.rows, grey.cols, 0, grey.data);
    EurocFeatures features;
    std::vector<w::Range> ranges;
    detector.detecte(frame, DetectOutput{&features.points, &features.descriptors, &ranges});
    return features;
}

// A point x goes to the body as R0 x + t0 and on to camera 1 as R1^T (R0 x + t0 - t1), which gives
// both parts. With identity rotations, t0 = 0 and t1 = (0.11, 0, 0), t is (-0.11, 0, 0).
StereoExtrinsic camera0_in_camera1(const EurocRig& rig) {
    const auto& T0 = rig.cameras[0].T_BS;
    const auto& T1 = rig.cameras[1].T_BS;
    return {T1.R.transpose() * T0.R, T1.R.transpose() * (T0.t - T1.t)};
}

EurocEpipolar::EurocEpipolar(const EurocRig& rig) : rig_(rig) {
    const auto [R, t] = camera0_in_camera1(rig);
    Eigen::Matrix3d tx;
    // tx * v is the cross product of t and v, so matching normalised points satisfy x1^T E x0 = 0.
    tx << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
    E_ = tx * R;
}

std::vector<double> EurocEpipolar::distances(const w::Points2f& points0, const w::Points2f& points1) const {
    std::array<std::vector<cv::Point2d>, 2> normalised;
    for (int c = 0; c < 2; ++c) {
        // Entries 2 to 5 are fx, fy, cx, cy and 6 to 9 are k1, k2, p1, p2, the order OpenCV
        // expects.
        const auto& v = rig_.cameras[std::size_t(c)].values;
        const cv::Matx33d K(v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1);
        const cv::Vec4d D(v[6], v[7], v[8], v[9]);
        std::vector<cv::Point2d> pixels;
        for (const auto& p : c == 0 ? points0 : points1) pixels.emplace_back(p.x(), p.y());
        // OpenCV rejects empty input. The loop over pairs stops at the shorter list, so with one
        // side empty it does not run and the unfilled vector is not read.
        if (pixels.empty()) continue;
        // Without a new camera matrix the results are normalised coordinates. The stop rule is a
        // count alone, 100 iterations with no accuracy threshold.
        cv::undistortPoints(pixels, normalised[std::size_t(c)], K, D, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT, 100, 0));
    }
    const double fy1 = rig_.cameras[1].values[3];
    std::vector<double> out;
    for (std::size_t k = 0; k < std::min(points0.size(), points1.size()); ++k) {
        const Eigen::Vector3d x0(normalised[0][k].x, normalised[0][k].y, 1.0);
        const Eigen::Vector3d x1(normalised[1][k].x, normalised[1][k].y, 1.0);
        const Eigen::Vector3d line = E_ * x0;
        out.push_back(std::abs(x1.dot(line)) / line.head<2>().norm() * fy1);
    }
    return out;
}

}  // namespace wq::test
