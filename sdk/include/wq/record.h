// The SDK's recording format: the generated `wq::fbs` tables, the verified readers of record
// sequence files, and the conversions between SDK records and tables in both directions.
#pragma once

#include <wq/calibration.h>
#include <wq/color_image.h>
#include <wq/device.h>
#include <wq/fisheye_cameras.h>
#include <wq/imu_sensor.h>
#include <wq/pose.h>
#include <wq/record_generated.h>
#include <wq/slam.h>
#include <wq/tof_camera.h>
#include <wq/transform.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wq {

// The size-prefixed header at the file's current position (the start of a newly opened file),
// verified; null, with an error line naming `name`, when the file is not readable, the length
// exceeds the bytes left or the buffer fails verification. The result lives in `buffer`.
const fbs::RecordSequenceHeader* parseHeader(std::ifstream& file, const std::string& name,
                                             std::vector<std::uint8_t>& buffer);

// The size-prefixed index at `position` (the header's sequenceIndexPointer), verified; null with an
// error line otherwise. The result lives in `buffer`.
const fbs::RecordSequenceIndex* parseIndex(std::ifstream& file, std::uint64_t position, const std::string& name,
                                           std::vector<std::uint8_t>& buffer);

namespace fbs {

// Verifier limits of every buffer of the format: nesting depth 64, 10^6 tables, alignment checked.
bool verifyDevice(const std::uint8_t* data, std::size_t size);
template <typename Table>
bool verifyRecord(const std::uint8_t* data, std::size_t size);
extern template bool verifyRecord<Imu>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<FisheyeImages>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<FisheyeKeyPoints>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<RecordSequenceHeader>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<RecordSequenceIndex>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<FisheyeCameras>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<ImuCalibration>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<UnifiedCameraModel>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<PolynomialDistortionCameraModel>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<SpecialUnifiedCameraModel>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<DepthImage>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<Pose>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<PointCloud>(const std::uint8_t*, std::size_t);
extern template bool verifyRecord<Surface>(const std::uint8_t*, std::size_t);

// 8-4-4-4-12 hexadecimal digits (either case) at the start of the text; the nil identifier (all
// zero) when they do not parse. Text after the 36 characters is ignored.
std::array<std::uint8_t, 16> stringToUuid(const std::string& text);
// The lower-case 8-4-4-4-12 text of the identifier.
std::string uuidToString(const Uuid& uuid);

// Writers: Serialize<T>{}(builder, value) builds the table of T and returns its offset.
template <typename T>
struct Serialize;

template <>
struct Serialize<wq::Imu> {
    flatbuffers::Offset<Imu> operator()(flatbuffers::FlatBufferBuilder& fbb, const wq::Imu& imu) const;
};
template <>
struct Serialize<wq::GrayScaleImage> {
    flatbuffers::Offset<GrayScaleImage> operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                   const wq::GrayScaleImage& image) const;
};
template <>
struct Serialize<wq::FisheyeImages> {
    flatbuffers::Offset<FisheyeImages> operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                  const wq::FisheyeImages& images) const;
};
template <>
struct Serialize<wq::DepthImage> {
    flatbuffers::Offset<DepthImage> operator()(flatbuffers::FlatBufferBuilder& fbb, const wq::DepthImage& image) const;
};
template <>
struct Serialize<wq::Pose> {
    flatbuffers::Offset<Pose> operator()(flatbuffers::FlatBufferBuilder& fbb, const wq::Pose& pose) const;
};
template <>
struct Serialize<wq::ex::PointCloud> {
    flatbuffers::Offset<PointCloud> operator()(flatbuffers::FlatBufferBuilder& fbb,
                                               const wq::ex::PointCloud& cloud) const;
};
template <>
struct Serialize<wq::ex::Surface> {
    // The null offset (0) when the surface has no mesh (no vertices, triangles or normals).
    flatbuffers::Offset<Surface> operator()(flatbuffers::FlatBufferBuilder& fbb, const wq::ex::Surface& surface) const;
};
template <>
struct Serialize<wq::UnifiedCameraModel> {
    flatbuffers::Offset<UnifiedCameraModel> operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                       const wq::UnifiedCameraModel& model) const;
};
template <>
struct Serialize<wq::PolynomialDistortionCameraModel> {
    flatbuffers::Offset<PolynomialDistortionCameraModel> operator()(
        flatbuffers::FlatBufferBuilder& fbb, const wq::PolynomialDistortionCameraModel& model) const;
};
template <>
struct Serialize<wq::SpecialUnifiedCameraModel> {
    flatbuffers::Offset<SpecialUnifiedCameraModel> operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                              const wq::SpecialUnifiedCameraModel& model) const;
};
// A list of camera models: the vector of their tables in list order.
template <typename Model>
struct Serialize<std::vector<Model>> {
    auto operator()(flatbuffers::FlatBufferBuilder& fbb, const std::vector<Model>& list) const {
        std::vector<decltype(Serialize<Model>{}(fbb, list.front()))> offsets;
        offsets.reserve(list.size());
        for (const Model& m : list) offsets.push_back(Serialize<Model>{}(fbb, m));
        return fbb.CreateVector(offsets);
    }
};
template <>
struct Serialize<wq::CalibrationEx> {
    flatbuffers::Offset<CameraCalibration> operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                      const wq::CalibrationEx& calibration) const;
};
template <>
struct Serialize<wq::ImuSensorCalibration> {
    // Throws std::runtime_error when the calibration has no model.
    flatbuffers::Offset<ImuCalibration> operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                   const wq::ImuSensorCalibration& calibration) const;
};
template <>
struct Serialize<wq::FisheyeCameras> {
    // The stream's calibrationEx() with timestampOffset 0.
    flatbuffers::Offset<FisheyeCameras> operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                   wq::FisheyeCameras& cameras) const;
    flatbuffers::Offset<FisheyeCameras> operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                   const std::vector<wq::CalibrationEx>& calibrations,
                                                   double timeOffset) const;
};
template <>
struct Serialize<wq::Device> {
    // Fisheye calibrations with offset 0 and an empty ImuSensor table.
    flatbuffers::Offset<Device> operator()(flatbuffers::FlatBufferBuilder& fbb, wq::Device& device) const;
    // Fisheye calibrations with offset 0 and this IMU calibration.
    flatbuffers::Offset<Device> operator()(flatbuffers::FlatBufferBuilder& fbb, wq::Device& device,
                                           const wq::ImuSensorCalibration& imuCalibration) const;
    flatbuffers::Offset<Device> operator()(flatbuffers::FlatBufferBuilder& fbb, wq::Device& device,
                                           const wq::ImuSensorCalibration& imuCalibration, double timeOffset) const;
    // Fisheye calibrations with this offset and no ImuSensor table.
    flatbuffers::Offset<Device> operator()(flatbuffers::FlatBufferBuilder& fbb, wq::Device& device,
                                           double timeOffset) const;
};

// One display stream item: `number` as given, the identifier (a UUID text as `uuid`, other
// non-empty text as `id`) and the image.
flatbuffers::Offset<StreamData> serializeDisplayStream(flatbuffers::FlatBufferBuilder& fbb, const std::string& id,
                                                       std::uint64_t number, const wq::ColorImage& image);

// Readers. Each trusts a verified buffer for its offsets but checks every length against the
// counts of its table: what does not fit is cut, never read past.
wq::Imu deserialize(const Imu& table);
// The images up to the first of zero size or with fewer than width × height bytes (the latter with
// an error line); the pixels are copied.
wq::FisheyeImages deserialize(const FisheyeImages& table);
// The empty set (id 0, times at their defaults) unless `descriptors` holds exactly N entries; each
// size is clamped to the keypoints and descriptors present (a negative one reads as 0).
template <int N, int D>
wq::FisheyeKeyPoints<N, D> deserialize(const FisheyeKeyPoints* table);
template <>
wq::FisheyeKeyPoints<2, 32> deserialize<2, 32>(const FisheyeKeyPoints* table);
// The camera model objects come in the order PDCM, UCM, SEUCM; an absent transform is identity.
std::vector<wq::CalibrationEx> deserialize(const flatbuffers::Vector<flatbuffers::Offset<CameraCalibration>>* list);
std::pair<std::vector<wq::CalibrationEx>, double> deserialize(const FisheyeCameras& table);
// From `data` when it is present and non-empty (undefined when the model rejects it), else from the
// offset-form fields.
wq::ImuSensorCalibration deserialize(const ImuCalibration& table);
wq::UnifiedCameraModel deserialize(const UnifiedCameraModel& table);
// distor takes the first five values; missing ones are 0.
wq::PolynomialDistortionCameraModel deserialize(const PolynomialDistortionCameraModel& table);
wq::SpecialUnifiedCameraModel deserialize(const SpecialUnifiedCameraModel& table);
template <typename Model, typename Table>
std::vector<Model> deserialize(const flatbuffers::Vector<flatbuffers::Offset<Table>>* list);
extern template std::vector<wq::UnifiedCameraModel> deserialize<wq::UnifiedCameraModel, UnifiedCameraModel>(
    const flatbuffers::Vector<flatbuffers::Offset<UnifiedCameraModel>>*);
extern template std::vector<wq::PolynomialDistortionCameraModel>
deserialize<wq::PolynomialDistortionCameraModel, PolynomialDistortionCameraModel>(
    const flatbuffers::Vector<flatbuffers::Offset<PolynomialDistortionCameraModel>>*);
extern template std::vector<wq::SpecialUnifiedCameraModel>
deserialize<wq::SpecialUnifiedCameraModel, SpecialUnifiedCameraModel>(
    const flatbuffers::Vector<flatbuffers::Offset<SpecialUnifiedCameraModel>>*);
// Identity when absent.
wq::Transform deserialize(const Transform* table);
std::array<float, 3> deserialize(const Vector3f& v);
std::array<double, 3> deserialize(const Vector3d& v);
std::array<double, 4> deserialize(const Vector4d& v);
std::array<double, 9> deserialize(const Matrix3d& m);
template <typename T, std::uint16_t L>
std::array<T, L> deserialize(const flatbuffers::Array<T, L>& values) {
    std::array<T, L> out{};
    for (std::uint16_t i = 0; i < L; ++i) out[i] = values.Get(i);
    return out;
}
// Whole points only (six floats each); an absent transform is identity.
wq::ex::PointCloud deserialize(const PointCloud& table);
// By id; a later table with the same id replaces the earlier one.
wq::ex::PointClouds deserialize(const flatbuffers::Vector<flatbuffers::Offset<PointCloud>>& list);
// Whole vertices, normals, triangles and texture coordinates only; normals and texture
// coordinates are kept only when they cover every vertex, the texture only when it holds
// width × height × 4 bytes.
wq::ex::Surface deserialize(const Surface& table);
wq::ex::Surfaces deserialize(const flatbuffers::Vector<flatbuffers::Offset<Surface>>& list);

// A new shared array of the vector's values taken N at a time (a partial last group is dropped).
template <typename T, std::size_t N>
std::shared_ptr<const std::array<T, N>[]> deserializeSharePtrArray(const flatbuffers::Vector<T>& values);
extern template std::shared_ptr<const std::array<float, 3>[]> deserializeSharePtrArray<float, 3>(
    const flatbuffers::Vector<float>&);

}  // namespace fbs
}  // namespace wq
