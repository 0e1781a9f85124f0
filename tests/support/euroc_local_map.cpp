/*
 * Makes a small localisation map straight from stereo images and known body poses. Each pair is
 * read and its features detected, the features are matched and triangulated in camera 0's frame,
 * and the surviving points are moved into the world and stored once per camera. Feature indices
 * tie the steps together: a triangulated point remembers its feature in both images, and the map
 * takes descriptors and pixels through those indices.
 */
#include "tests/support/euroc_local_map.h"

#include "slam/cameras/camera_system.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <stdexcept>

namespace wq::test {

namespace {

// The calibration values hold fx, fy, cx, cy at positions 2 to 5, whereas the matrix needs fx, cx
// in its first row and fy, cy in its second.
cv::Mat camera_matrix(const EurocCamera& c) {
    return (cv::Mat_<double>(3, 3) << c.values[2], 0, c.values[4], 0, c.values[3], c.values[5], 0, 0, 1);
}

cv::Mat distortion(const EurocCamera& c) { return (cv::Mat_<double>(1, 4) << c.values[6], c.values[7], c.values[8], c.values[9]); }

// No new camera matrix is passed, so the results are normalised image coordinates (x/z, y/z), not
// pixels.
std::vector<cv::Point2f> undistort(const EurocCamera& c, const w::Points2f& points) {
    std::vector<cv::Point2f> in, out;
    for (const auto& p : points) in.emplace_back(p.x(), p.y());
    if (in.empty()) return out;
    // COUNT alone makes the solver run all 100 iterations; the epsilon of 0 plays no part.
    cv::undistortPoints(in, out, camera_matrix(c), distortion(c), cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 100, 0));
    return out;
}

}  // namespace

w::Frame read_euroc_frame(const std::filesystem::path& file, std::uint64_t index, double time) {
    const cv::Mat grey = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
    // imread reports failure by an empty image. The copy below gets only a data pointer and no row
    // stride, so padded rows would shift the picture.
    if (grey.empty() || !grey.isContinuous()) throw std::runtime_error("cannot read " + file.string());
    w::Frame f;
    f.image.create_by_copy(grey.rows, grey.cols, 0, grey.data);
    f.index = index;
    f.time = time;
    return f;
}


EurocStereo read_euroc_stereo(const std::pair<std::filesystem::path, std::filesystem::path>& files) {
    EurocStereo s;
    s.time = std::stod(files.first.stem().string()) * 1e-9;
    s.frames.frames.push_back(read_euroc_frame(files.first, 0, s.time));
    s.frames.frames.push_back(read_euroc_frame(files.second, 1, s.time));
    s.features[0] = detect_euroc_features(files.first);
    s.features[1] = detect_euroc_features(files.second);
    return s;
}

StereoPoints triangulate_stereo(const EurocRig& rig, const EurocStereo& pair) {
    const EurocFeatures& f0 = pair.features[0];
    const EurocFeatures& f1 = pair.features[1];
    // Candidates: every pair within the epipolar band (E = [t]x R of camera 0 in camera 1, on
    // undistorted points), then the mutual best descriptor scores.
    const auto [R, t] = camera0_in_camera1(rig);
    Eigen::Matrix3d tx;
    tx << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
    const Eigen::Matrix3d E = tx * R;
    const std::vector<cv::Point2f> all0 = undistort(rig.cameras[0], f0.points), all1 = undistort(rig.cameras[1], f1.points);
    // Distances on normalised coordinates are multiplied by this focal length to be compared with
    // a limit in pixels.
    const double fy1 = rig.cameras[1].values[3];
    const std::size_t n0 = f0.points.size(), n1 = f1.points.size();
    std::vector<int> best0(n0, -1), best1(n1, -1);
    std::vector<float> score0(n0, 0.8f), score1(n1, 0.8f);
    for (std::size_t i = 0; i < n0; ++i) {
        // The epipolar line in camera 1 of feature i; dividing by the length of its (x, y) part
        // turns the dot product below into a distance.
        const Eigen::Vector3d l = E * Eigen::Vector3d(all0[i].x, all0[i].y, 1.0);
        const double norm = std::hypot(l.x(), l.y());
        for (std::size_t j = 0; j < n1; ++j) {
            const double d = std::abs(l.dot(Eigen::Vector3d(all1[j].x, all1[j].y, 1.0))) / norm * fy1;
            // The disparity test uses raw pixels with 1 px of slack: for x = 100 in camera 0, x =
            // 101 in camera 1 passes and 101.5 does not.
            if (d > 1.5 || f1.points[j].x() > f0.points[i].x() + 1.0f) continue;  // positive disparity
            const float s = f0.descriptors[i].compare(f1.descriptors[j]);
            if (s > score0[i]) score0[i] = s, best0[i] = int(j);
            if (s > score1[j]) score1[j] = s, best1[j] = int(i);
        }
    }
    std::vector<std::size_t> i0, i1;
    // Only mutual choices survive: if 5 prefers 9 but 9 prefers 6, feature 5 is dropped. Hence no
    // feature appears in two pairs.
    for (std::size_t i = 0; i < n0; ++i)
        if (best0[i] >= 0 && best1[std::size_t(best0[i])] == int(i)) i0.push_back(i), i1.push_back(std::size_t(best0[i]));
    StereoPoints out;
    if (i0.empty()) return out;
    w::Points2f p0, p1;
    for (std::size_t k = 0; k < i0.size(); ++k) p0.push_back(f0.points[i0[k]]), p1.push_back(f1.points[i1[k]]);
    const std::vector<cv::Point2f> u0 = undistort(rig.cameras[0], p0), u1 = undistort(rig.cameras[1], p1);
    // P0 = [I | 0] and P1 = [R | t] carry no intrinsics because the points are normalised; the
    // results come out in camera 0's frame.
    cv::Mat P0 = cv::Mat::eye(3, 4, CV_64F), P1(3, 4, CV_64F);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) P1.at<double>(r, c) = R(r, c);
        P1.at<double>(r, 3) = t(r);
    }
    cv::Mat X;
    cv::triangulatePoints(P0, P1, u0, u1, X);
    cv::Mat rvec1;
    cv::Mat R1(3, 3, CV_64F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R1.at<double>(r, c) = R(r, c);
    cv::Rodrigues(R1, rvec1);
    const cv::Mat tvec1 = (cv::Mat_<double>(3, 1) << t.x(), t.y(), t.z());
    for (int k = 0; k < X.cols; ++k) {
        // X holds one homogeneous point per column, in the order of i0 and i1, and is float
        // because the input points are. A weight near zero means a point at infinity, which cannot
        // be divided out.
        const double wgt = X.at<float>(3, k);
        if (std::abs(wgt) < 1e-12) continue;
        const Eigen::Vector3d p(X.at<float>(0, k) / wgt, X.at<float>(1, k) / wgt, X.at<float>(2, k) / wgt);
        const Eigen::Vector3d q = R * p + t;
        // Depth is checked in both cameras, since a point in front of one may lie behind the
        // other.
        if (p.z() < 0.3 || p.z() > 30.0 || q.z() < 0.3) continue;
        std::vector<cv::Point3d> obj{cv::Point3d(p.x(), p.y(), p.z())};
        std::vector<cv::Point2d> r0, r1;
        cv::projectPoints(obj, cv::Mat::zeros(3, 1, CV_64F), cv::Mat::zeros(3, 1, CV_64F), camera_matrix(rig.cameras[0]),
                          distortion(rig.cameras[0]), r0);
        cv::projectPoints(obj, rvec1, tvec1, camera_matrix(rig.cameras[1]), distortion(rig.cameras[1]), r1);
        const auto& a = p0[std::size_t(k)];
        const auto& b = p1[std::size_t(k)];
        // The points were projected with distortion, so they compare directly with the detected
        // pixels; a miss of more than 1 px in either image rejects the point.
        if (std::hypot(r0[0].x - a.x(), r0[0].y - a.y()) > 1.0 || std::hypot(r1[0].x - b.x(), r1[0].y - b.y()) > 1.0)
            continue;
        out.points_cam0.push_back(p);
        out.index0.push_back(i0[std::size_t(k)]);
        out.index1.push_back(i1[std::size_t(k)]);
    }
    return out;
}

Config euroc_localization_config() {
    Config c;
    c.num_camera = 2;
    c.update_resolution(752, 480);
    c.loc_detection.detector_mode = DFast;
    c.loc_detection.threshold = 7;
    c.loc_detection.target = 500;
    // Copied after the settings above so that both detections use the same values.
    c.init_detection = c.loc_detection;
    return c;
}

LocalBase euroc_local_base(const EurocRig& rig, const std::vector<const EurocStereo*>& pairs,
                           const std::vector<fq::Transform_<double>>& body_poses) {
    if (pairs.size() != body_poses.size()) throw std::invalid_argument("euroc_local_base: one pose per pair");
    LocalBase base;
    LocalMap& map = base.local_map;
    map.cameras = create_camera_system<float>(rig.calibration());
    std::vector<StereoPoints> points;
    for (const EurocStereo* p : pairs) points.push_back(triangulate_stereo(rig, *p));
    std::uint64_t id = 0;
    for (std::uint64_t c = 0; c < 2; ++c) {
        const std::size_t first = map.p3ds.size();
        // Numbering restarts for each camera, and both passes visit the points in the same order,
        // so a point has one id in both ranges. Two pairs with 40 and 30 points fill entries 0 to
        // 69 for camera 0 and 70 to 139 for camera 1, each with ids 0 to 69. Points of different
        // pairs are not merged, even if they show the same spot.
        std::uint64_t next = id;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            // Camera 0's mounting applies in camera 1's pass too, because the triangulated points
            // are in camera 0's frame.
            const auto& T0 = rig.cameras[0].T_BS;
            const fq::Transform_<double>& Twb = body_poses[k];
            for (std::size_t i = 0; i < points[k].points_cam0.size(); ++i) {
                // Camera 0 to body, then body to world.
                const Eigen::Vector3d Xw = Twb.R * (T0.R * points[k].points_cam0[i] + T0.t) + Twb.t;
                const std::size_t f = c == 0 ? points[k].index0[i] : points[k].index1[i];
                map.p3ds.push_back(Xw.cast<float>());
                map.descriptors.push_back(pairs[k]->features[c].descriptors[f]);
                map.p2ds.push_back(pairs[k]->features[c].points[f]);
                map.i3ds.push_back(next++);
            }
        }
        map.ranges.emplace_back(0, c, first, map.p3ds.size());
    }
    base.nb_poses = std::uint32_t(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) base.keyframes.push_back(std::uint32_t(k));
    return base;
}

}  // namespace wq::test
