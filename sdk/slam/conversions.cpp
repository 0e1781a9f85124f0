/*
 * Copies records field by field between the SDK's types and the SLAM library's, changing units and
 * deriving values where the two sides differ. Most conversions come as convert(to, from), which
 * writes into an existing target, or convert_(from), which returns a new value; fields that a
 * convert does not name keep what the target held. Calibrations take the longest path: a camera's
 * extrinsic is laid down first, then one of its intrinsic models is chosen and flattened into a
 * list of numbers whose meaning depends on the model type. Planes, images and tags are converted
 * element by element in their given order.
 */
#include "sdk/slam/conversions.h"

#include "sdk/core/logger.h"

#include <wq/rotation.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace wq {
namespace {

using Model = fq::CalibrationModels::CalibrationModel;

// m/s² to g (1 / 9.80665).
constexpr double kAccelToG = 0.10197161961595322;

// Copies as many elements as the source has, despite the name, so it serves rotation matrices as
// well as vectors. The target must be at least as long.
template <typename To, typename From>
void copy3(To& to, const From& from) {
    std::copy(from.begin(), from.end(), to.begin());
}

// The start of each converted model: type and values stay at their defaults until a caller sets
// them, which is also the final state for a camera without intrinsics.
Model withExtrinsic(const Transform& extrinsic) {
    Model model;
    copy3(model.rotation, extrinsic.rotation);
    copy3(model.translation, extrinsic.translation);
    return model;
}

// Tells the log callbacks of lastListWins which list is being read; it is not the library's model
// type.
enum ModelList { UcmList, PdmList, SeucmList };

// The camera number is the zero-based position in the calibration vector.
void logTagModel(ModelList list, std::size_t camera) {
    const auto& logger = log::getLogger();
    switch (list) {
        case UcmList: logger->trace("Load UCM Fisheye #{} calibration for tags detection.", camera); break;
        case PdmList: logger->trace("Load PDCM Fisheye #{} calibration for tags detection.", camera); break;
        case SeucmList: logger->trace("Load SEUCM Fisheye #{} calibration for tags detection.", camera); break;
    }
}

void logTofModel(ModelList list) {
    const auto& logger = log::getLogger();
    switch (list) {
        case UcmList: logger->debug("use ucm ToF calibration."); break;
        case PdmList: logger->debug("use pdm ToF calibration."); break;
        case SeucmList: logger->debug("use seucm ToF calibration."); break;
    }
}

// Each non-empty list, in the order unified, polynomial distortion, special unified, sets the
// camera's model from its first entry, so the last non-empty list wins.
template <typename Log>
Model lastListWins(const CalibrationEx& calibration, Log log) {
    // Stands as the result when all three lists are empty: extrinsic only, no intrinsics.
    Model model = withExtrinsic(calibration.pose);
    // These are separate tests, not else branches. With one unified and one polynomial entry, both
    // are logged, the unified model is built and then overwritten, and the polynomial one is
    // returned; the last line logged names the model in use.
    if (!calibration.ucm.empty()) {
        log(UcmList);
        model = convert_(calibration.ucm.front(), calibration.pose);
    }
    if (!calibration.pdcm.empty()) {
        log(PdmList);
        model = convert_(calibration.pdcm.front(), calibration.pose);
    }
    if (!calibration.seucm.empty()) {
        log(SeucmList);
        model = convert_(calibration.seucm.front(), calibration.pose);
    }
    return model;
}

}  // namespace

void convert(Pose& to, const fq::Pose& from) {
    to.hostTimestamp = from.timestamp;
    copy3(to.translation, from.translation);
    copy3(to.rotation, from.rotation);
    // Computed from the target's rotation, so it has to follow the copy above.
    to.quaternion = rotationToQuaternion(to.rotation);
    copy3(to.linearVelocity, from.linear_velocity);
    copy3(to.angularVelocity, from.angular_velocity);
    copy3(to.linearAcceleration, from.linear_acceleration);
    copy3(to.angularAcceleration, from.angular_acceleration);
    const double c = from.confidence;
    // The test for 255 must come before the clamp, which would turn it into full confidence: 255 /
    // 100 = 2.55 would become 1.0. With it, 255 gives 0.0, 80 gives 0.8 and 130 gives 1.0. The
    // tolerance avoids an exact comparison of doubles.
    to.confidence = std::abs(c - 255.0) < 0.001 ? 0.0 : std::clamp(c / 100.0, 0.0, 1.0);
}

void convert(fq::Pose& to, const Pose& from) {
    to.timestamp = from.hostTimestamp;
    copy3(to.translation, from.translation);
    copy3(to.rotation, from.rotation);
    copy3(to.linear_velocity, from.linearVelocity);
    copy3(to.angular_velocity, from.angularVelocity);
    copy3(to.linear_acceleration, from.linearAcceleration);
    copy3(to.angular_acceleration, from.angularAcceleration);
    // lround instead of a plain cast, which would cut 0.876 down to 87; this gives 88. There is no
    // clamp in this direction, so 1.2 would become 120. An unknown confidence does not survive a
    // round trip: 255 becomes 0.0 and returns as 0.
    to.confidence = static_cast<std::int32_t>(std::lround(from.confidence * 100.0));
}

void convert(Transform& to, const fq::Transform& from) {
    copy3(to.translation, from.translation);
    copy3(to.rotation, from.rotation);
}

Transform convert_(const fq::Transform& from) { return convertTo<Transform>(from); }

void convert(fq::Transform& to, const Transform& from) {
    copy3(to.translation, from.translation);
    copy3(to.rotation, from.rotation);
}

fq::Transform convert_(const Transform& from) { return convertTo<fq::Transform>(from); }

void convert(fq::Imu& to, const Imu& from) {
    for (std::size_t i = 0; i < 3; ++i) {
        // A sensor at rest reading 9.80665 m/s² becomes 1 g. The gyroscope and magnetometer values
        // below keep their units.
        to.accel[i] = from.accel[i] * kAccelToG;
        to.flags[i] = from.accelSaturation[i];
        to.gyro[i] = from.gyro[i];
        to.magneto[i] = from.magn[i];
    }
    to.temperature = from.temperature;
    to.timestamp = from.hostTimestamp;
}

Model convert_(const UnifiedCameraModel& m, const Transform& extrinsic) {
    Model model = withExtrinsic(extrinsic);
    model.type = Model::UCMXI;
    // The order is the only thing that tells these numbers apart, so it must match what the type
    // stands for; the same holds for the two overloads below.
    model.values = {double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0, m.xi};
    return model;
}

Model convert_(const PolynomialDistortionCameraModel& m, const Transform& extrinsic) {
    Model model = withExtrinsic(extrinsic);
    model.type = Model::PDM;
    model.values = {double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0};
    model.values.insert(model.values.end(), m.distor.begin(), m.distor.end());
    // Pads the list to a fixed length: 6 leading values, 5 distortion values and 2 zeros make 13.
    model.values.insert(model.values.end(), {0.0, 0.0});
    return model;
}

Model convert_(const SpecialUnifiedCameraModel& m, const Transform& extrinsic) {
    Model model = withExtrinsic(extrinsic);
    model.type = Model::SEUCM;
    model.values = {double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0, m.eu, m.ev, m.alpha, m.beta};
    return model;
}

// Here the first match wins, the reverse of lastListWins: a unified model of the right size is
// taken even if a special unified one of that size exists. Width and height must both match
// exactly; nothing is scaled from another resolution.
Model convert_(const CalibrationEx& calibration, int w, int h) {
    const auto sized = [&](const auto& m) { return m.w == w && m.h == h; };
    if (const auto it = std::find_if(calibration.ucm.begin(), calibration.ucm.end(), sized); it != calibration.ucm.end()) {
        return convert_(*it, calibration.pose);
    }
    if (const auto it = std::find_if(calibration.pdcm.begin(), calibration.pdcm.end(), sized);
        it != calibration.pdcm.end()) {
        return convert_(*it, calibration.pose);
    }
    if (const auto it = std::find_if(calibration.seucm.begin(), calibration.seucm.end(), sized);
        it != calibration.seucm.end()) {
        return convert_(*it, calibration.pose);
    }
    Model none;
    // An all-zero matrix is no valid rotation, so this result cannot be taken for a camera with an
    // identity pose. The calibration's own extrinsic is left out too.
    none.rotation.fill(0.0);
    return none;
}

// Chooses models just as convert(calibrations) below does; the two differ in their log lines, here
// at trace level with the camera number, there at debug level for ToF.
fq::CalibrationModels convert_(const std::vector<CalibrationEx>& calibrations) {
    fq::CalibrationModels models;
    for (std::size_t i = 0; i < calibrations.size(); ++i) {
        models.calibrations.push_back(
            lastListWins(calibrations[i], [i](ModelList list) { logTagModel(list, i); }));
    }
    return models;
}

void convert(fq::CalibrationModels& to, const std::vector<CalibrationEx>& calibrations) {
    // Starts from a fresh object instead of clearing the list, so no other field of a reused
    // target survives.
    to = fq::CalibrationModels{};
    for (const CalibrationEx& calibration : calibrations) {
        to.calibrations.push_back(
            lastListWins(calibration, [](ModelList list) { logTofModel(list); }));
    }
}

// The ToF camera's list (the ToF plane worker's calibration): the reference form's lines name it.
fq::CalibrationModels convert(const std::vector<CalibrationEx>& calibrations) {
    fq::CalibrationModels models;
    convert(models, calibrations);
    return models;
}

// Example with two cameras holding one and two polynomial models: three sets come out, each with
// two entries. The first has camera 0's model and a default camera 1; the other two have camera 0
// with its extrinsic alone and camera 1 with its first and then its second model. A camera without
// such models adds no set, yet its extrinsic appears in the sets of later cameras.
void convert(std::vector<fq::CalibrationModels>& to, const std::vector<CalibrationEx>& calibrations) {
    to.clear();
    fq::CalibrationModels working;
    // Sized up front so that each set has an entry for each camera and indices line up with the
    // input.
    working.calibrations.resize(calibrations.size());
    for (std::size_t i = 0; i < calibrations.size(); ++i) {
        working.calibrations[i] = withExtrinsic(calibrations[i].pose);
        for (const PolynomialDistortionCameraModel& model : calibrations[i].pdcm) {
            // Copied so that working never receives a model; otherwise camera i's intrinsics would
            // leak into the sets of the cameras after it.
            fq::CalibrationModels set = working;
            set.calibrations[i] = convert_(model, calibrations[i].pose);
            to.push_back(std::move(set));
        }
    }
}

void convert(std::vector<Plane>& to, const std::vector<fq::Plane>& from) {
    to.clear();
    to.reserve(from.size());
    for (const fq::Plane& p : from) {
        Plane plane;
        plane.id = p.id;
        copy3(plane.normal, p.normal);
        plane.distance = p.distance;
        // The library's fixed-size arrays convert to the SDK's element types, so assign is enough;
        // the opposite direction below has to copy each triple.
        plane.points.assign(p.points.begin(), p.points.end());
        plane.vertices.assign(p.vertices.begin(), p.vertices.end());
        plane.triangles.assign(p.triangles.begin(), p.triangles.end());
        to.push_back(std::move(plane));
    }
}

// Points and vertices go through the overload for 3-D points, while triangles hold unsigned
// indices and need their own loop.
void convert(std::vector<fq::Plane>& to, const std::vector<Plane>& from) {
    to.clear();
    to.reserve(from.size());
    for (const Plane& p : from) {
        fq::Plane plane;
        plane.id = p.id;
        copy3(plane.normal, p.normal);
        plane.distance = p.distance;
        convert(plane.points, p.points);
        convert(plane.vertices, p.vertices);
        for (const auto& t : p.triangles) {
            fq::Array<std::uint32_t, 3> triangle;
            copy3(triangle, t);
            plane.triangles.push_back(triangle);
        }
        to.push_back(std::move(plane));
    }
}

void convert(std::vector<fq::Array<double, 3>>& to, const std::vector<std::array<double, 3>>& from) {
    to.clear();
    to.reserve(from.size());
    for (const auto& p : from) {
        fq::Array<double, 3> point;
        copy3(point, p);
        to.push_back(point);
    }
}

fq::GrayscaleImage convert_(const GrayScaleImage& image) {
    return fq::GrayscaleImage(static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), image.data);
}

// Keeps the camera order, so image i still belongs to calibration i. The host time of the frame
// set is not handed on; callers that need it must keep it themselves.
fq::GrayscaleImages convert_(const FisheyeImages& images) {
    fq::GrayscaleImages set;
    set.images.reserve(images.images.size());
    for (const GrayScaleImage& image : images.images) {
        set.images.push_back(convert_(image));
    }
    return set;
}

fq::AprilTagDetector::TagDetection convert_(const TagDetection& from) {
    fq::AprilTagDetector::TagDetection to;
    to.id = from.tagId;
    // Corner k stays corner k; the order must not change, as a tag's orientation is read from it.
    for (std::size_t k = 0; k < 4; ++k) {
        to.corners[k] = {{from.corners[k][0], from.corners[k][1]}};
    }
    to.confidence = from.confidence;
    return to;
}

TagDetection convert_(const fq::AprilTagDetector::TagDetection& from) {
    TagDetection to;
    to.tagId = from.id;
    for (std::size_t k = 0; k < 4; ++k) {
        to.corners[k] = {from.corners[k][0], from.corners[k][1]};
    }
    to.confidence = from.confidence;
    return to;
}

TagPose convert_(const fq::AprilTagDetector::TagPose& from) {
    TagPose to;
    to.tagId = from.id;
    copy3(to.transform.rotation, from.rotation);
    copy3(to.transform.translation, from.translation);
    to.confidence = from.confidence;
    return to;
}

fq::AprilTagDetector::TagPose convert_(const TagPose& from) {
    fq::AprilTagDetector::TagPose to;
    to.id = from.tagId;
    copy3(to.rotation, from.transform.rotation);
    copy3(to.translation, from.transform.translation);
    to.confidence = from.confidence;
    return to;
}

// Only tag poses without a time come out of here: neither timestamp is set, so each Pose keeps its
// default ones. Use the overload below when the frame's time is known.
std::vector<std::pair<int, Pose>> convert_(const std::vector<fq::AprilTagDetector::TagPose>& from) {
    std::vector<std::pair<int, Pose>> to;
    to.reserve(from.size());
    for (const fq::AprilTagDetector::TagPose& tag : from) {
        Pose pose;
        copy3(pose.translation, tag.translation);
        copy3(pose.rotation, tag.rotation);
        pose.quaternion = rotationToQuaternion(pose.rotation);
        pose.confidence = tag.confidence;
        to.emplace_back(tag.id, pose);
    }
    return to;
}

std::vector<std::pair<int, Pose>> convert_(const std::vector<TagPose>& from, std::int64_t edgeTimestampUs,
                                           double hostTimestamp) {
    std::vector<std::pair<int, Pose>> to;
    to.reserve(from.size());
    for (const TagPose& tag : from) {
        // The Pose constructor takes the host time before the edge time, the reverse of this
        // function's parameters. Swapping them would still compile, since double and int64 convert
        // into each other silently. All tags of one call get the same two times.
        to.emplace_back(tag.tagId, Pose(tag.transform.translation, tag.transform.rotation, hostTimestamp,
                                        edgeTimestampUs, tag.confidence));
    }
    return to;
}

}  // namespace wq
