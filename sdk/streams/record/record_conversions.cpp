// Conversions between the SDK's records and the recording tables. Readers check each vector's
// length against the counts of its table and keep whole elements only.
#include "sdk/core/logger.h"

#include <wq/record.h>

#include <flatbuffers/flexbuffers.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace wq::fbs {

namespace {

// Turns SDK values into FlatBuffers tables and reads them back. Writers are the call operators of
// Serialize: each takes the builder, finishes its strings, vectors and child tables first, and
// returns the offset of its own table, because FlatBuffers does not allow one table to be built
// inside another. The forms that write a device prepare the fisheye and IMU tables and then meet
// in the device helper, which adds the shared parts. Readers are the deserialize overloads; they
// follow offsets without bounds checks of their own, so the buffer must have passed the verifier
// first. They copy what they keep, so results outlive the buffer.
Vector3d vector3d(const std::array<double, 3>& v) { return Vector3d(flatbuffers::span<const double, 3>(v.data(), 3)); }
Vector4d vector4d(const std::array<double, 4>& v) { return Vector4d(flatbuffers::span<const double, 4>(v.data(), 4)); }
Matrix3d matrix3d(const std::array<double, 9>& m) { return Matrix3d(flatbuffers::span<const double, 9>(m.data(), 9)); }

// The nine rotation numbers go over in the order the SDK holds them; nothing is transposed on the
// way.
Transform transform(const wq::Transform& t) { return Transform(vector3d(t.translation), matrix3d(t.rotation)); }

// Image sizes are 16-bit fields in the tables. Only the low 16 bits are kept: 640 stays 640, 65535
// stays 65535, and 65536 would become 0.
std::uint16_t low16(std::uint64_t v) { return static_cast<std::uint16_t>(v & 0xFFFFu); }

Uuid uuidStruct(const std::array<std::uint8_t, 16>& bytes) {
    return Uuid(flatbuffers::span<const std::uint8_t, 16>(bytes.data(), 16));
}

// stringToUuid answers text it cannot parse with sixteen zero bytes, so the writers use this test
// to choose between the binary uuid field and the text id.
bool isNil(const std::array<std::uint8_t, 16>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Bulk copy for elements whose bytes in the buffer are already their form in memory. The caller
// must have checked that count elements exist. The array form of shared_ptr releases the block
// with delete[].
template <typename T>
std::shared_ptr<const T[]> copyArray(const T* values, std::size_t count) {
    std::shared_ptr<T[]> out(new T[count]);
    std::copy(values, values + count, out.get());
    return out;
}

// Copies through Get, which converts each element from the little-endian form of the buffer. The
// count may be smaller than the vector, which is how readers drop an incomplete last element, but
// it must never be larger.
template <typename T>
std::shared_ptr<const T[]> copyVector(const flatbuffers::Vector<T>& v, std::size_t count) {
    std::shared_ptr<T[]> out(new T[count]);
    for (std::size_t i = 0; i < count; ++i) out[i] = v.Get(static_cast<flatbuffers::uoffset_t>(i));
    return out;
}

// Each calibration is a table of its own and has to be finished before the vector of offsets is
// started. An empty list gives an empty vector, not an absent one.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<CameraCalibration>>> calibrationList(
    flatbuffers::FlatBufferBuilder& fbb, const std::vector<wq::CalibrationEx>& list) {
    std::vector<flatbuffers::Offset<CameraCalibration>> offsets;
    offsets.reserve(list.size());
    for (const auto& c : list) offsets.push_back(Serialize<wq::CalibrationEx>{}(fbb, c));
    return fbb.CreateVector(offsets);
}

// Only the extended camera class offers the calibration list. The cast gives null for a null
// pointer as well as for a camera of another class, and both end as an empty list.
std::vector<wq::CalibrationEx> calibrationsOf(const std::shared_ptr<wq::Camera>& camera) {
    if (const auto ex = std::dynamic_pointer_cast<wq::CameraEx>(camera)) return ex->calibrationEx();
    return {};
}

std::vector<wq::CalibrationEx> calibrationsOf(const std::shared_ptr<wq::FisheyeCameras>& cameras) {
    if (const auto ex = std::dynamic_pointer_cast<wq::FisheyeCamerasEx>(cameras)) return ex->calibrationEx();
    return {};
}

// The parts every form of the Device table shares, around the fisheye and IMU tables.
flatbuffers::Offset<Device> device(flatbuffers::FlatBufferBuilder& fbb, wq::Device& device,
                                   flatbuffers::Offset<FisheyeCameras> fisheye, flatbuffers::Offset<ImuSensor> imu) {
    const std::string id = device.id();
    // Decides how the device is named in the table: as sixteen bytes when the id parses as a UUID,
    // otherwise as text. The string must be created here, before the DeviceBuilder starts.
    const auto uuid = stringToUuid(id);
    flatbuffers::Offset<flatbuffers::String> idText;
    if (isNil(uuid)) idText = fbb.CreateString(id);

    // The info entries have free keys, so they go into a FlexBuffers map that is stored as a plain
    // byte vector inside the table. A reader needs a FlexBuffers parser for this field.
    flexbuffers::Builder flex;
    const auto entries = device.info();
    flex.Map([&] {
        for (const auto& [key, value] : entries) flex.String(key.c_str(), value);
    });
    // GetBuffer may only be called once the builder is finished.
    flex.Finish();
    const auto info = fbb.CreateVector(flex.GetBuffer());

    // From here on a null offset stands for a part the device lacks. A camera that is present but
    // has no extended calibration still gets its table, with an empty list, so presence and
    // calibration stay distinguishable.
    flatbuffers::Offset<ColorCamera> color;
    if (const auto camera = device.colorCamera()) color = CreateColorCamera(fbb, calibrationList(fbb, calibrationsOf(camera)));
    flatbuffers::Offset<TofCamera> tof;
    if (const auto camera = device.tofCamera()) tof = CreateTofCamera(fbb, calibrationList(fbb, calibrationsOf(camera)));
    flatbuffers::Offset<Slam> slam;
    if (device.slam()) slam = CreateSlam(fbb);

    // Everything the table refers to exists by now. No string, vector or other table may be
    // created between this line and Finish.
    DeviceBuilder b(fbb);
    if (!isNil(uuid)) {
        // Structs are stored inline and copied by the add call, so the local only has to live
        // until then.
        const Uuid u = uuidStruct(uuid);
        b.add_uuid(&u);
    } else {
        b.add_id(idText);
    }
    b.add_info(info);
    // Null offsets are left out, so a reader sees an absent field for a missing sensor.
    if (!fisheye.IsNull()) b.add_fisheyeCameras(fisheye);
    if (!color.IsNull()) b.add_colorCamera(color);
    if (!tof.IsNull()) b.add_tofCamera(tof);
    if (!imu.IsNull()) b.add_imuSensor(imu);
    if (!slam.IsNull()) b.add_slam(slam);
    return b.Finish();
}

// The time offset is stored with the fisheye table, so it is lost when the device has no fisheye
// cameras; the null offset then makes the device helper omit the field.
flatbuffers::Offset<FisheyeCameras> fisheyeOf(flatbuffers::FlatBufferBuilder& fbb, wq::Device& device,
                                             double timeOffset) {
    const auto cameras = device.fisheyeCameras();
    if (!cameras) return {};
    return Serialize<wq::FisheyeCameras>{}(fbb, calibrationsOf(cameras), timeOffset);
}

// Three outcomes: no sensor gives a null offset, a sensor without calibration gives an empty
// ImuSensor table, and a sensor with calibration gives a table that refers to it.
flatbuffers::Offset<ImuSensor> imuOf(flatbuffers::FlatBufferBuilder& fbb, wq::Device& device,
                                     const wq::ImuSensorCalibration* calibration) {
    if (!device.imuSensor()) return {};
    if (!calibration) return CreateImuSensor(fbb);
    return CreateImuSensor(fbb, Serialize<wq::ImuSensorCalibration>{}(fbb, *calibration));
}

// A shared copy as the records of single values hold it.
template <typename T>
std::shared_ptr<const T> single(std::shared_ptr<const T[]> values) {
    // The aliasing constructor shares ownership with the array while pointing at its first
    // element. The original control block stays in charge, so the memory is still released as an
    // array.
    return std::shared_ptr<const T>(values, values.get());
}

}  // namespace

// ---- writers ----

flatbuffers::Offset<Imu> Serialize<wq::Imu>::operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                         const wq::Imu& imu) const {
    // These structs must outlive the add calls below, which take their addresses.
    const Vector3d gyro = vector3d(imu.gyro);
    const Vector3d accel = vector3d(imu.accel);
    ImuBuilder b(fbb);
    b.add_gyro(&gyro);
    b.add_accel(&accel);
    b.add_hostTimestamp(imu.hostTimestamp);
    b.add_edgeTimestampUs(imu.edgeTimestampUs);
    // A flag that is not set leaves its field out, and the reader then gets the field's default.
    if (imu.accelSaturation[0]) b.add_accelSaturationX(true);
    if (imu.accelSaturation[1]) b.add_accelSaturationY(true);
    if (imu.accelSaturation[2]) b.add_accelSaturationZ(true);
    return b.Finish();
}

flatbuffers::Offset<GrayScaleImage> Serialize<wq::GrayScaleImage>::operator()(
    flatbuffers::FlatBufferBuilder& fbb, const wq::GrayScaleImage& image) const {
    // One byte per pixel, so 640x480 gives 307200 bytes. Without pixel data the count is 0 and the
    // null pointer is never read.
    const std::size_t bytes = image.data ? image.width * image.height : 0;
    const auto data = fbb.CreateVector(image.data.get(), bytes);
    return CreateGrayScaleImage(fbb, low16(image.width), low16(image.height), data);
}

flatbuffers::Offset<FisheyeImages> Serialize<wq::FisheyeImages>::operator()(
    flatbuffers::FlatBufferBuilder& fbb, const wq::FisheyeImages& images) const {
    std::vector<flatbuffers::Offset<GrayScaleImage>> offsets;
    offsets.reserve(images.images.size());
    // The order of the images is kept, since their place in the vector is all that tells them
    // apart.
    for (const auto& image : images.images) offsets.push_back(Serialize<wq::GrayScaleImage>{}(fbb, image));
    return CreateFisheyeImagesDirect(fbb, images.id, &offsets, images.hostTimestamp, images.edgeTimestampUs);
}

flatbuffers::Offset<DepthImage> Serialize<wq::DepthImage>::operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                                       const wq::DepthImage& image) const {
    // The enum is narrowed in visible steps to the 8-bit type the table stores.
    const auto type = static_cast<DepthImageType>(static_cast<std::int8_t>(static_cast<std::int32_t>(image.type)));
    // Without data the sizes are written as 0 and the data field stays absent, while type,
    // confidence and both timestamps are still recorded.
    if (!image.data) {
        return CreateDepthImage(fbb, type, 0, 0, 0, static_cast<float>(image.confidence), image.hostTimestamp,
                                image.edgeTimestampUs);
    }
    // The length is the image's own dataSize, not one worked out from width and height, so
    // dataSize must match the block it describes.
    const auto data = fbb.CreateVector(image.data.get(), image.dataSize);
    return CreateDepthImage(fbb, type, low16(image.width), low16(image.height), data,
                            static_cast<float>(image.confidence), image.hostTimestamp, image.edgeTimestampUs);
}

flatbuffers::Offset<Pose> Serialize<wq::Pose>::operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                           const wq::Pose& pose) const {
    const Vector3d translation = vector3d(pose.translation);
    const Vector4d quaternion = vector4d(pose.quaternion);
    return CreatePose(fbb, &translation, &quaternion, pose.hostTimestamp, pose.edgeTimestampUs, pose.confidence);
}

flatbuffers::Offset<PointCloud> Serialize<wq::ex::PointCloud>::operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                                           const wq::ex::PointCloud& cloud) const {
    // Each point takes six floats, so 100 points give 600. The count is widened before the
    // multiplication so that the product is formed in size_t.
    const std::size_t floats = cloud.points ? std::size_t(cloud.count) * 6 : 0;
    const auto points = fbb.CreateVector(cloud.points.get(), floats);
    const Transform t = transform(cloud.pose);
    // The unsigned id is stored as a signed 64-bit number, and the reader casts it back. Large ids
    // survive: the highest one is stored as -1 and returns unchanged.
    return CreatePointCloud(fbb, cloud.version, static_cast<std::int64_t>(cloud.id), points, &t);
}

flatbuffers::Offset<Surface> Serialize<wq::ex::Surface>::operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                                     const wq::ex::Surface& surface) const {
    // A surface without vertices, normals or triangles gives a null offset instead of a table.
    // Callers must test for it before placing the result in a vector or a required field.
    if (surface.vertexCount == 0 || surface.triangleCount == 0 || !surface.vertices || !surface.vertexNormals ||
        !surface.triangles) {
        return 0;
    }
    // All per-vertex arrays are sized from this one count: 4 vertices mean 12 position floats, 12
    // normal floats and 8 texture coordinates.
    const std::size_t v = surface.vertexCount;
    const auto vertices = fbb.CreateVector(surface.vertices.get(), v * 3);
    const auto normals = fbb.CreateVector(surface.vertexNormals.get(), v * 3);
    const auto triangles = fbb.CreateVector(surface.triangles.get(), std::size_t(surface.triangleCount) * 3);
    // Texture coordinates and texture are optional, each on its own; a null offset leaves the
    // field absent.
    flatbuffers::Offset<flatbuffers::Vector<float>> uv;
    if (surface.textureCoordinates) uv = fbb.CreateVector(surface.textureCoordinates.get(), v * 2);
    flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> texture;
    // Four bytes per pixel, so 64x32 takes 8192 bytes. Sizes are tested as positive before the
    // casts, since a negative one would turn into a huge length.
    if (surface.texture && surface.textureWidth > 0 && surface.textureHeight > 0) {
        texture = fbb.CreateVector(surface.texture.get(),
                                   std::size_t(surface.textureWidth) * std::size_t(surface.textureHeight) * 4);
    }
    return CreateSurface(fbb, surface.version, static_cast<std::int64_t>(surface.id), vertices, triangles, normals, uv,
                         surface.textureWidth, surface.textureHeight, texture);
}

flatbuffers::Offset<UnifiedCameraModel> Serialize<wq::UnifiedCameraModel>::operator()(
    flatbuffers::FlatBufferBuilder& fbb, const wq::UnifiedCameraModel& m) const {
    return CreateUnifiedCameraModel(fbb, low16(std::uint64_t(m.w)), low16(std::uint64_t(m.h)), m.fx, m.fy, m.u0, m.v0,
                                    m.xi);
}

flatbuffers::Offset<PolynomialDistortionCameraModel> Serialize<wq::PolynomialDistortionCameraModel>::operator()(
    flatbuffers::FlatBufferBuilder& fbb, const wq::PolynomialDistortionCameraModel& m) const {
    // The vector has to be finished before the create call starts the table.
    const auto distor = fbb.CreateVector(m.distor.data(), m.distor.size());
    return CreatePolynomialDistortionCameraModel(fbb, low16(std::uint64_t(m.w)), low16(std::uint64_t(m.h)), m.fx, m.fy,
                                                 m.u0, m.v0, distor);
}

flatbuffers::Offset<SpecialUnifiedCameraModel> Serialize<wq::SpecialUnifiedCameraModel>::operator()(
    flatbuffers::FlatBufferBuilder& fbb, const wq::SpecialUnifiedCameraModel& m) const {
    return CreateSpecialUnifiedCameraModel(fbb, low16(std::uint64_t(m.w)), low16(std::uint64_t(m.h)), m.fx, m.fy, m.u0,
                                           m.v0, m.eu, m.ev, m.alpha, m.beta);
}

flatbuffers::Offset<CameraCalibration> Serialize<wq::CalibrationEx>::operator()(
    flatbuffers::FlatBufferBuilder& fbb, const wq::CalibrationEx& c) const {
    // Offsets start as null, so a model list that is empty is not written at all. The reader turns
    // an absent list back into an empty one, so nothing is lost.
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<UnifiedCameraModel>>> ucm;
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<PolynomialDistortionCameraModel>>> pdcm;
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<SpecialUnifiedCameraModel>>> seucm;
    if (!c.ucm.empty()) ucm = Serialize<std::vector<wq::UnifiedCameraModel>>{}(fbb, c.ucm);
    if (!c.pdcm.empty()) pdcm = Serialize<std::vector<wq::PolynomialDistortionCameraModel>>{}(fbb, c.pdcm);
    if (!c.seucm.empty()) seucm = Serialize<std::vector<wq::SpecialUnifiedCameraModel>>{}(fbb, c.seucm);
    const Transform t = transform(c.pose);
    return CreateCameraCalibration(fbb, &t, ucm, pdcm, seucm);
}

flatbuffers::Offset<ImuCalibration> Serialize<wq::ImuSensorCalibration>::operator()(
    flatbuffers::FlatBufferBuilder& fbb, const wq::ImuSensorCalibration& calibration) const {
    // The calibration is stored twice: as the separate bias and scale fields of the older form,
    // and as the complete byte buffer. The reader prefers the bytes and uses the fields only when
    // there are none.
    const wq::DeprecatedImuSensorCalibration d(calibration);
    const std::vector<std::int8_t> bytes = calibration.buffer();
    flatbuffers::Offset<flatbuffers::Vector<std::int8_t>> data;
    if (!bytes.empty()) data = fbb.CreateVector(bytes);
    const Vector3d gyroBias = vector3d(d.gyroBias);
    const Vector3d accelBias = vector3d(d.accelBias);
    const Matrix3d gyroScaleInv = matrix3d(d.gyroScaleInv);
    const Matrix3d accelScaleInv = matrix3d(d.accelScaleInv);
    return CreateImuCalibration(fbb, d.temperature, &gyroBias, &accelBias, &gyroScaleInv, &accelScaleInv, data);
}

flatbuffers::Offset<FisheyeCameras> Serialize<wq::FisheyeCameras>::operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                                               wq::FisheyeCameras& cameras) const {
    std::vector<wq::CalibrationEx> list;
    // The pointer form of the cast gives null for cameras of another class, where the reference
    // form would throw. The list then stays empty and the table is still written.
    if (auto* ex = dynamic_cast<wq::FisheyeCamerasEx*>(&cameras)) list = ex->calibrationEx();
    return (*this)(fbb, list, 0.0);
}

flatbuffers::Offset<FisheyeCameras> Serialize<wq::FisheyeCameras>::operator()(
    flatbuffers::FlatBufferBuilder& fbb, const std::vector<wq::CalibrationEx>& calibrations, double timeOffset) const {
    return CreateFisheyeCameras(fbb, calibrationList(fbb, calibrations), timeOffset);
}

flatbuffers::Offset<Device> Serialize<wq::Device>::operator()(flatbuffers::FlatBufferBuilder& fbb,
                                                               wq::Device& d) const {
    const auto fisheye = fisheyeOf(fbb, d, 0.0);
    // This form has no calibration to store, so a present IMU is recorded as an empty table that
    // only tells that it exists.
    const auto imu = d.imuSensor() ? CreateImuSensor(fbb) : flatbuffers::Offset<ImuSensor>();
    return device(fbb, d, fisheye, imu);
}

flatbuffers::Offset<Device> Serialize<wq::Device>::operator()(flatbuffers::FlatBufferBuilder& fbb, wq::Device& d,
                                                               const wq::ImuSensorCalibration& imuCalibration) const {
    return (*this)(fbb, d, imuCalibration, 0.0);
}

flatbuffers::Offset<Device> Serialize<wq::Device>::operator()(flatbuffers::FlatBufferBuilder& fbb, wq::Device& d,
                                                               const wq::ImuSensorCalibration& imuCalibration,
                                                               double timeOffset) const {
    // The fisheye and IMU tables are completed before the device helper runs, because that helper
    // opens the Device table.
    const auto fisheye = fisheyeOf(fbb, d, timeOffset);
    const auto imu = imuOf(fbb, d, &imuCalibration);
    return device(fbb, d, fisheye, imu);
}

flatbuffers::Offset<Device> Serialize<wq::Device>::operator()(flatbuffers::FlatBufferBuilder& fbb, wq::Device& d,
                                                               double timeOffset) const {
    const auto fisheye = fisheyeOf(fbb, d, timeOffset);
    // The empty last argument is a null offset, so this form writes no IMU field, whatever sensors
    // the device reports.
    return device(fbb, d, fisheye, {});
}

flatbuffers::Offset<StreamData> serializeDisplayStream(flatbuffers::FlatBufferBuilder& fbb, const std::string& id,
                                                       std::uint64_t number, const wq::ColorImage& image) {
    const auto idText = fbb.CreateString(id);
    const auto codec = static_cast<Codec>(static_cast<std::int8_t>(static_cast<std::int32_t>(image.codec)));
    flatbuffers::Offset<ColorImage> color;
    // The image table is complete in both branches before the StreamData table starts. An image
    // without data still carries its timestamps, with sizes of 0 and a fixed codec.
    if (image.data) {
        // A negative size is raised to 0 first; converted directly to size_t, -1 would become the
        // largest possible length.
        const auto data = fbb.CreateVector(image.data.get(), std::size_t(std::max(image.dataSize, 0)));
        color = CreateColorImage(fbb, codec, low16(image.width), low16(image.height), data, image.hostTimestamp,
                                 image.edgeTimestampUs);
    } else {
        color = CreateColorImage(fbb, Codec_YUYV, 0, 0, 0, image.hostTimestamp, image.edgeTimestampUs);
    }
    const auto uuid = stringToUuid(id);
    StreamDataBuilder b(fbb);
    b.add_number(number);
    // The stream is named by uuid when the id parses as one, otherwise by text. With an empty id
    // neither field is written.
    if (!isNil(uuid)) {
        const Uuid u = uuidStruct(uuid);
        b.add_uuid(&u);
    } else if (!id.empty()) {
        b.add_id(idText);
    }
    b.add_colorImage(color);
    return b.Finish();
}

// ---- readers ----

std::array<float, 3> deserialize(const Vector3f& v) { return deserialize(*v.values()); }
// These structs have a fixed size in the format, so no length has to be checked here, unlike for
// vectors.
std::array<double, 3> deserialize(const Vector3d& v) { return deserialize(*v.values()); }
std::array<double, 4> deserialize(const Vector4d& v) { return deserialize(*v.values()); }
std::array<double, 9> deserialize(const Matrix3d& m) { return deserialize(*m.values()); }

// An absent transform gives a default-constructed one, so callers can pass the field on without
// testing it.
wq::Transform deserialize(const Transform* t) {
    if (!t) return {};
    return wq::Transform(deserialize(t->translation()), deserialize(t->rotation()));
}

wq::Imu deserialize(const Imu& table) {
    wq::Imu imu;
    // Struct fields may be absent even in a verified buffer; the value then keeps what the Imu
    // constructor gave it.
    if (table.gyro()) imu.gyro = deserialize(*table.gyro());
    if (table.accel()) imu.accel = deserialize(*table.accel());
    imu.temperature = table.temperature();
    imu.hostTimestamp = table.hostTimestamp();
    imu.edgeTimestampUs = table.edgeTimestampUs();
    imu.accelSaturation = {table.accelSaturationX(), table.accelSaturationY(), table.accelSaturationZ()};
    return imu;
}

wq::FisheyeImages deserialize(const FisheyeImages& table) {
    wq::FisheyeImages out;
    out.hostTimestamp = table.hostTimestamp();
    out.edgeTimestampUs = table.edgeTimestampUs();
    out.id = table.id();
    const auto* images = table.images();
    if (!images) return out;
    // Reading stops at the first unusable image instead of skipping it. The kept images are thus
    // an unbroken run from the start, and index i still means the same image as in the table.
    for (flatbuffers::uoffset_t i = 0; i < images->size(); ++i) {
        const GrayScaleImage* image = images->Get(i);
        const std::size_t w = image->width();
        const std::size_t h = image->height();
        if (w == 0 || h == 0) break;
        const auto* data = image->data();
        // Width and height are widened to size_t above, so the product is not formed in a narrower
        // type. More bytes than needed are accepted: for 640x480, exactly the first 307200 are
        // copied.
        if (!data || data->size() < w * h) {
            log::getLogger()->error("Fisheye image {} of set {} holds {} bytes for {}x{} pixels: later images dropped",
                                    i, out.id, data ? data->size() : 0u, w, h);
            break;
        }
        out.images.push_back(wq::GrayScaleImage{w, h, single(copyArray(data->data(), w * h))});
    }
    return out;
}

// Handles exactly two feature sets with descriptors of 32 bytes. Whatever cannot be read leaves a
// set with size 0 and null pointers, so callers should look at the size before the pointers.
template <>
wq::FisheyeKeyPoints<2, 32> deserialize<2, 32>(const FisheyeKeyPoints* table) {
    wq::FisheyeKeyPoints<2, 32> out;
    out.id = 0;
    // Every early return and skipped set relies on this empty state being in place first.
    for (auto& f : out.descriptors) f = {0, nullptr, nullptr};
    // Any number of sets other than two rejects the whole table, and the result keeps id 0.
    if (!table || !table->descriptors() || table->descriptors()->size() != 2) return out;
    out.id = table->id();
    out.hostTimestamp = table->hostTimestamp();
    out.edgeTimestampUs = table->edgeTimestampUs();
    for (flatbuffers::uoffset_t c = 0; c < 2; ++c) {
        const Features* features = table->descriptors()->Get(c);
        const auto* points = features->keypoints();
        const auto* bytes = features->descriptors();
        // A set that lacks either vector stays empty, while the other one is still read.
        if (!points || !bytes) continue;
        const std::int64_t stored = std::max<std::int64_t>(features->size(), 0);
        // The usable count is the smallest of three: the stored size, two floats per keypoint and
        // 32 bytes per descriptor. A stored size of 10 with 18 floats and 256 bytes gives min(10,
        // 9, 8) = 8. A negative stored size has already become 0.
        const std::int64_t size =
            std::min<std::int64_t>({stored, std::int64_t(points->size() / 2), std::int64_t(bytes->size() / 32)});
        auto& f = out.descriptors[c];
        f.size = size;
        // Both vectors are copied whole, so the arrays may be longer than the count; f.size is the
        // limit to use when walking them.
        f.keypoints = single(copyVector(*points, points->size()));
        f.descriptors = single(copyArray(bytes->data(), bytes->size()));
    }
    return out;
}

wq::UnifiedCameraModel deserialize(const UnifiedCameraModel& t) {
    // Values are matched by position, so this order must follow the members of the model.
    return wq::UnifiedCameraModel{t.w(), t.h(), t.fx(), t.fy(), t.u0(), t.v0(), t.xi()};
}

wq::PolynomialDistortionCameraModel deserialize(const PolynomialDistortionCameraModel& t) {
    wq::PolynomialDistortionCameraModel m;
    m.w = t.w();
    m.h = t.h();
    m.fx = t.fx();
    m.fy = t.fy();
    m.u0 = t.u0();
    m.v0 = t.v0();
    if (const auto* d = t.distor()) {
        // At most five coefficients are taken: a list of seven loses its last two, and a list of
        // three sets only the first three.
        for (flatbuffers::uoffset_t i = 0; i < std::min<flatbuffers::uoffset_t>(d->size(), 5); ++i) m.distor[i] = d->Get(i);
    }
    return m;
}

wq::SpecialUnifiedCameraModel deserialize(const SpecialUnifiedCameraModel& t) {
    return wq::SpecialUnifiedCameraModel{t.w(),  t.h(),  t.fx(), t.fy(),    t.u0(),
                                         t.v0(), t.eu(), t.ev(), t.alpha(), t.beta()};
}

// The element reader is chosen by overload from the table type. Model appears only in the return
// type, so callers have to name it, while Table is deduced.
template <typename Model, typename Table>
std::vector<Model> deserialize(const flatbuffers::Vector<flatbuffers::Offset<Table>>* list) {
    std::vector<Model> out;
    if (!list) return out;
    out.reserve(list->size());
    for (const Table* t : *list) out.push_back(deserialize(*t));
    return out;
}

// The template body lives in this source file, so other translation units can link only against
// the forms instantiated here. A new camera model needs its own line.
template std::vector<wq::UnifiedCameraModel> deserialize<wq::UnifiedCameraModel, UnifiedCameraModel>(
    const flatbuffers::Vector<flatbuffers::Offset<UnifiedCameraModel>>*);
template std::vector<wq::PolynomialDistortionCameraModel>
deserialize<wq::PolynomialDistortionCameraModel, PolynomialDistortionCameraModel>(
    const flatbuffers::Vector<flatbuffers::Offset<PolynomialDistortionCameraModel>>*);
template std::vector<wq::SpecialUnifiedCameraModel>
deserialize<wq::SpecialUnifiedCameraModel, SpecialUnifiedCameraModel>(
    const flatbuffers::Vector<flatbuffers::Offset<SpecialUnifiedCameraModel>>*);

std::vector<wq::CalibrationEx> deserialize(const flatbuffers::Vector<flatbuffers::Offset<CameraCalibration>>* list) {
    std::vector<wq::CalibrationEx> out;
    if (!list) return out;
    for (const CameraCalibration* c : *list) {
        wq::CalibrationEx calibration;
        // A fresh calibration is filled for each table, so nothing carries over from the previous
        // camera.
        calibration.pose = deserialize(c->transform());
        calibration.pdcm = deserialize<wq::PolynomialDistortionCameraModel>(c->pdcm());
        calibration.ucm = deserialize<wq::UnifiedCameraModel>(c->ucm());
        calibration.seucm = deserialize<wq::SpecialUnifiedCameraModel>(c->seucm());
        // The shared model objects are copies, listed polynomial models first, then unified, then
        // special unified. With one pdcm and one ucm, camerasModel[0] is the pdcm and
        // camerasModel[1] the ucm. Code that picks a model by index depends on this order.
        for (const auto& m : calibration.pdcm) calibration.camerasModel.push_back(std::make_shared<wq::Pdcm>(m));
        for (const auto& m : calibration.ucm) calibration.camerasModel.push_back(std::make_shared<wq::Ucm>(m));
        for (const auto& m : calibration.seucm) calibration.camerasModel.push_back(std::make_shared<wq::Seucm>(m));
        out.push_back(std::move(calibration));
    }
    return out;
}

std::pair<std::vector<wq::CalibrationEx>, double> deserialize(const FisheyeCameras& table) {
    return {deserialize(table.calibration()), table.timestampOffset()};
}

wq::ImuSensorCalibration deserialize(const ImuCalibration& table) {
    // The byte buffer holds the complete calibration and wins over the separate fields, which are
    // not even read when it is present.
    if (const auto* data = table.data(); data && data->size() > 0) {
        return wq::ImuSensorCalibration(std::vector<std::int8_t>(data->begin(), data->end()));
    }
    // Fallback for tables without the bytes: absent fields keep the defaults of the older form,
    // which is then converted.
    wq::DeprecatedImuSensorCalibration d;
    d.temperature = table.temperature();
    if (table.gyroBias()) d.gyroBias = deserialize(*table.gyroBias());
    if (table.accelBias()) d.accelBias = deserialize(*table.accelBias());
    if (table.gyroScaleInv()) d.gyroScaleInv = deserialize(*table.gyroScaleInv());
    if (table.accelScaleInv()) d.accelScaleInv = deserialize(*table.accelScaleInv());
    return d.toImuSensorCalibration();
}

wq::ex::PointCloud deserialize(const PointCloud& table) {
    wq::ex::PointCloud cloud;
    cloud.version = table.tag();
    cloud.id = static_cast<std::uint64_t>(table.id());
    // Only complete points count: 15 floats give 2 points and 12 copied floats. With fewer than
    // six, the cloud's count and pointer are left as constructed.
    if (const auto* points = table.points(); points && points->size() >= 6) {
        cloud.count = points->size() / 6;
        cloud.points = copyVector(*points, std::size_t(cloud.count) * 6);
    }
    cloud.pose = deserialize(table.transform());
    return cloud;
}

wq::ex::PointClouds deserialize(const flatbuffers::Vector<flatbuffers::Offset<PointCloud>>& list) {
    wq::ex::PointClouds out;
    // Entries are keyed by id, so when an id occurs twice the later table replaces the earlier
    // one.
    for (const PointCloud* t : list) out[static_cast<std::uint64_t>(t->id())] = deserialize(*t);
    return out;
}

wq::ex::Surface deserialize(const Surface& table) {
    wq::ex::Surface s;
    s.version = table.tag();
    s.id = static_cast<std::uint64_t>(table.id());
    // The vertex count is rounded down to whole vertices, so 13 floats give 4. Normals and texture
    // coordinates are read only inside this block because their required lengths follow from that
    // count.
    if (const auto* v = table.vertices(); v && v->size() >= 3) {
        s.vertexCount = v->size() / 3;
        const std::size_t n = s.vertexCount;
        s.vertices = copyVector(*v, n * 3);
        // Optional arrays must cover every vertex or they are left unset: for 4 vertices that
        // means at least 12 normal floats and 8 texture coordinates. A surplus is cut off.
        if (const auto* normals = table.vertexNormals(); normals && normals->size() >= n * 3) {
            s.vertexNormals = copyVector(*normals, n * 3);
        }
        if (const auto* uv = table.textureCoordinates(); uv && uv->size() >= n * 2) {
            s.textureCoordinates = copyVector(*uv, n * 2);
        }
    }
    // Triangles take three indices each and are read independently of the vertices.
    if (const auto* t = table.triangles(); t && t->size() >= 3) {
        s.triangleCount = t->size() / 3;
        s.triangles = copyVector(*t, std::size_t(s.triangleCount) * 3);
    }
    // Widened to 64 bits for the size test. Dividing the texture length by 4 replaces the
    // multiplication: 8192 bytes allow 2048 pixels, so 64x32 just fits.
    const std::int64_t w = table.textureWidth();
    const std::int64_t h = table.textureHeight();
    // Both sizes below 2^31: their product fits 64 bits unsigned, times 4 it may not.
    if (const auto* texture = table.texture();
        texture && w > 0 && h > 0 && std::uint64_t(w) * std::uint64_t(h) <= texture->size() / 4) {
        // The sizes are set only together with the pixels, so a texture that fails the test leaves
        // no dimensions behind.
        s.textureWidth = static_cast<std::int32_t>(w);
        s.textureHeight = static_cast<std::int32_t>(h);
        // The test above bounds w * h * 4 by the vector's length, so this product cannot overflow.
        s.texture = copyArray(texture->data(), std::size_t(w * h * 4));
    }
    return s;
}

wq::ex::Surfaces deserialize(const flatbuffers::Vector<flatbuffers::Offset<Surface>>& list) {
    wq::ex::Surfaces out;
    for (const Surface* t : list) out[static_cast<std::uint64_t>(t->id())] = deserialize(*t);
    return out;
}

// Groups a flat vector into arrays of N. Leftover values are dropped: 7 floats with N = 3 give 2
// triples. An empty vector gives a non-null pointer to zero elements, so the caller must take the
// length from the vector.
template <typename T, std::size_t N>
std::shared_ptr<const std::array<T, N>[]> deserializeSharePtrArray(const flatbuffers::Vector<T>& values) {
    const std::size_t count = values.size() / N;
    std::shared_ptr<std::array<T, N>[]> out(new std::array<T, N>[count]);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < N; ++k) out[i][k] = values.Get(static_cast<flatbuffers::uoffset_t>(i * N + k));
    }
    return out;
}

// The only form that other source files can link against.
template std::shared_ptr<const std::array<float, 3>[]> deserializeSharePtrArray<float, 3>(
    const flatbuffers::Vector<float>&);

}  // namespace wq::fbs
