// The conversions between SDK records and tables: round trips of the cases where defaults, order
// and identifiers matter, vectors that do not fit their tables, and flatc as an outside reader
// and writer of the same schema.
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "tests/support/record_writer.h"

#include <wq/record.h>

#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace wq::test {
namespace {

namespace fs = std::filesystem;
// Host time that image and keypoint sets read back when their table gives none. An Imu without a
// host time reads back 0.0 instead, so the two defaults cannot be swapped in these tests.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The matching default for edge timestamps of image sets, keypoint sets and poses. The third Imu
// case below uses it as an ordinary stored value, since an Imu's own default is 0.
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

// The reference points into `bytes`, so the vector has to outlive it; callers keep the buffer in a
// named local for that reason.
template <typename Table>
const Table& rootOf(const std::vector<std::uint8_t>& bytes) {
    EXPECT_TRUE(fbs::verifyRecord<Table>(bytes.data(), bytes.size()));
    return *flatbuffers::GetRoot<Table>(bytes.data());
}

// Tells a field that is absent from one that holds its default, which the generated accessors
// cannot do because they return the same value for both. `slot` is a generated VT_ constant, and
// the lookup gives 0 when the vtable has no entry for it. The cast is needed because generated
// tables inherit flatbuffers::Table privately.
template <typename Table>
bool stored(const Table& table, flatbuffers::voffset_t slot) {
    return reinterpret_cast<const flatbuffers::Table&>(table).GetOptionalFieldOffset(slot) != 0;
}

// Pixel k holds seed + 7k modulo 256, so neighbouring pixels differ and a shifted row shows.
// image(4, 3, 1) runs 1, 8, 15 up to 78, and seed 9 differs from it at every position, so two
// swapped images show too.
GrayScaleImage image(std::size_t w, std::size_t h, std::uint8_t seed) {
    // The spare byte keeps the allocation at least one byte long even when w or h is 0.
    std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[w * h + 1]);
    for (std::size_t k = 0; k < w * h; ++k) pixels[k] = static_cast<std::uint8_t>(seed + 7 * k);
    // The aliasing constructor shares the array's control block, so the memory is still released
    // with delete[]. A new shared_ptr<const uint8_t> made from the raw pointer would call plain
    // delete on an array.
    return {w, h, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

// Three samples: all fields at their defaults, a mixture, and extreme timestamps. Stored values
// are compared exactly, because doubles are written as their eight bytes and nothing is rounded.
TEST(RecordConversions, ImuDefaultsAndFlagsRoundTrip) {
    struct Case {
        double host;
        std::int64_t edge;
        std::array<bool, 3> saturation;
    } cases[] = {{0.0, 0, {false, false, false}}, {12.5, -3, {true, false, true}}, {kInf, kMinI64, {false, true, false}}};
    for (const Case& c : cases) {
        Imu imu;
        imu.gyro = {0.1, -0.2, 0.3};
        imu.accel = {9.8, 0.0, -1.5};
        imu.hostTimestamp = c.host;
        imu.edgeTimestampUs = c.edge;
        imu.accelSaturation = c.saturation;
        // A value far from 0, so the 0.0 expected after reading shows that the sample's
        // temperature was dropped and not carried over.
        imu.temperature = 300.0;  // not written
        const auto bytes = recordOf(imu);
        const auto& table = rootOf<fbs::Imu>(bytes);
        // FlatBuffers leaves out a scalar equal to its default. A host time of 0.0 therefore takes
        // no slot in the first case, while 12.5 and infinity do.
        EXPECT_EQ(stored(table, fbs::Imu::VT_HOSTTIMESTAMP), c.host != 0.0);
        // Each saturation flag is a bool field of its own with default false, so the slot exists
        // exactly when the flag is set: absent in the first two cases, present in the third.
        EXPECT_EQ(stored(table, fbs::Imu::VT_ACCELSATURATIONY), c.saturation[1]);
        EXPECT_FALSE(stored(table, fbs::Imu::VT_TEMPERATURE));
        const Imu back = fbs::deserialize(table);
        EXPECT_EQ(back.gyro, imu.gyro);
        EXPECT_EQ(back.accel, imu.accel);
        EXPECT_EQ(back.hostTimestamp, c.host);
        EXPECT_EQ(back.edgeTimestampUs, c.edge);
        EXPECT_EQ(back.accelSaturation, c.saturation);
        EXPECT_EQ(back.temperature, 0.0);
        EXPECT_EQ(back.magn, (std::array<double, 3>{}));
    }
}

// The first half writes through the SDK and leaves both timestamps unset; the second half builds
// tables by hand, because it needs images whose size and data disagree.
TEST(RecordConversions, FisheyeImagesKeepPixelsAndStopAtTheFirstEmptyOrShortImage) {
    FisheyeImages set;
    set.id = 41;
    set.images = {image(4, 3, 1), image(4, 3, 9)};
    auto bytes = recordOf(set);
    const auto& table = rootOf<fbs::FisheyeImages>(bytes);
    EXPECT_FALSE(stored(table, fbs::FisheyeImages::VT_HOSTTIMESTAMP));  // +inf is the default
    EXPECT_FALSE(stored(table, fbs::FisheyeImages::VT_EDGETIMESTAMPUS));
    const FisheyeImages back = fbs::deserialize(table);
    EXPECT_EQ(back.id, 41);
    EXPECT_EQ(back.hostTimestamp, kInf);
    EXPECT_EQ(back.edgeTimestampUs, kMinI64);
    // ASSERT and not EXPECT, since the loop below indexes both images.
    ASSERT_EQ(back.images.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // 12 is the byte count of a 4 x 3 image at one byte per pixel.
        EXPECT_EQ(std::memcmp(back.images[i].data.get(), set.images[i].data.get(), 12), 0);
        EXPECT_NE(back.images[i].data.get(), set.images[i].data.get());
    }

    struct Case {
        const char* what;
        std::vector<std::array<int, 3>> images;  // width, height, data bytes
        // Images before the first bad one. Reading stops there and does not skip ahead: "second
        // height 0" has a good third image, yet 1 is expected and not 2.
        std::size_t kept;
    } cases[] = {
        {"first width 0", {{0, 3, 0}, {4, 3, 12}}, 0},
        {"second height 0", {{4, 3, 12}, {4, 0, 0}, {4, 3, 12}}, 1},
        {"short data", {{4, 3, 12}, {4, 3, 11}}, 1},
        {"no data", {{4, 3, -1}}, 0},
    };
    for (const Case& c : cases) {
        const auto built = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
            std::vector<flatbuffers::Offset<fbs::GrayScaleImage>> images;
            for (const auto& [w, h, n] : c.images) {
                // The clamp turns the marker -1 into an empty vector; converted directly to size_t
                // it would ask for an enormous one.
                const std::vector<std::uint8_t> data(std::size_t(std::max(n, 0)), 5);
                // Offset 0 leaves the data field out, so -1 gives a table whose data() is null,
                // while 0 gives a vector that is present but empty. The reader has to cope with
                // both.
                images.push_back(fbs::CreateGrayScaleImage(fbb, std::uint16_t(w), std::uint16_t(h),
                                                           n < 0 ? 0 : fbb.CreateVector(data)));
            }
            return fbs::CreateFisheyeImagesDirect(fbb, 1, &images, 2.0, 3);
        });
        EXPECT_EQ(fbs::deserialize(rootOf<fbs::FisheyeImages>(built)).images.size(), c.kept) << c.what;
    }
}

// The size read back is the smallest of the stored size, floats / 2 and descriptor bytes / 32, and
// at least 0. For {9, 4, 96} that is min(9, 2, 3) = 2, and for {2, 4, 32} it is min(2, 2, 1) = 1.
// Any camera count other than two empties the whole set.
TEST(RecordConversions, KeyPointSetsNeedTwoCamerasAndSizesFitTheirArrays) {
    // Entries: per camera (stored size, floats, descriptor bytes); expected sizes read back.
    struct Case {
        const char* what;
        std::vector<std::array<int, 3>> cameras;
        // When set, the record's own id and times must be discarded as well, and the set reads
        // back like a freshly made one.
        bool empty;
        // A camera that comes out as 0 does not end the set, unlike an empty image in an image
        // set: "no descriptors" still yields one point for the second camera.
        std::array<std::int64_t, 2> sizes;
    } cases[] = {
        {"two cameras", {{3, 6, 96}, {1, 2, 32}}, false, {3, 1}},
        {"one camera", {{3, 6, 96}}, true, {0, 0}},
        {"three cameras", {{1, 2, 32}, {1, 2, 32}, {1, 2, 32}}, true, {0, 0}},
        {"size beyond the keypoints", {{9, 4, 96}, {2, 4, 32}}, false, {2, 1}},
        {"negative size", {{-5, 6, 96}, {0, 0, 0}}, false, {0, 0}},
        {"no descriptors", {{3, 6, -1}, {1, 2, 32}}, false, {0, 1}},
    };
    for (const Case& c : cases) {
        const auto bytes = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
            std::vector<flatbuffers::Offset<fbs::Features>> features;
            for (const auto& [size, floats, nbytes] : c.cameras) {
                const std::vector<float> xy(std::size_t(floats), 1.5f);
                const std::vector<std::uint8_t> d(std::size_t(std::max(nbytes, 0)), 7);
                // As with the images, -1 descriptor bytes means that the field is absent, not that
                // it is empty.
                features.push_back(fbs::CreateFeatures(fbb, size, fbb.CreateVector(xy), nbytes < 0 ? 0 : fbb.CreateVector(d)));
            }
            return fbs::CreateFisheyeKeyPointsDirect(fbb, 77, 5.0, 6, &features);
        });
        // The camera count and descriptor width are template arguments and not part of the record,
        // so the reader has to check the table against them. This overload takes a pointer, where
        // the other conversions take a reference.
        const auto back = fbs::deserialize<2, 32>(&rootOf<fbs::FisheyeKeyPoints>(bytes));
        EXPECT_EQ(back.id, c.empty ? 0 : 77) << c.what;
        EXPECT_EQ(back.hostTimestamp, c.empty ? kInf : 5.0) << c.what;
        EXPECT_EQ(back.edgeTimestampUs, c.empty ? kMinI64 : 6) << c.what;
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(back.descriptors[k].size, c.sizes[k]) << c.what << " camera " << k;
            // A camera of size 0 need not have an array behind its pointer, so the first float is
            // looked at only when there is a point.
            if (back.descriptors[k].size > 0) {
                EXPECT_EQ(back.descriptors[k].keypoints.get()[0], 1.5f);
            }
        }
    }
}

// The three model kinds live in separate lists, so the order in which they were added is not
// recorded. The test adds ucm first and still expects pdcm, ucm, seucm in camerasModel; code that
// pairs models by index depends on that fixed order.
TEST(RecordConversions, CalibrationsRoundTripWithModelsInPdcmUcmSeucmOrder) {
    CalibrationEx c;
    // A quarter turn about z. The matrix is not symmetric, so mixing up rows and columns on the
    // way through the table would show.
    c.pose = Transform({0.1, 0.2, 0.3}, {0, -1, 0, 1, 0, 0, 0, 0, 1});
    c.ucm.push_back({640, 400, 300, 301, 320, 200, 0.9});
    // 65536 + 752 = 66288 does not fit the table's 16-bit width; the remainder modulo 65536, 752,
    // is what gets stored.
    c.pdcm.push_back({65536 + 752, 480, 458.6, 457.3, 367.2, 248.4, {-0.28, 0.07, 0.0002, 0.00002, 0.0}});
    c.seucm.push_back({1280, 800, 600, 601, 640, 400, 0.1, 0.2, 0.6, 1.1});
    const auto bytes = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        // The second, empty calibration checks that an entry without models keeps its place in the
        // list instead of being dropped.
        return fbs::Serialize<FisheyeCameras>{}(fbb, std::vector<CalibrationEx>{c, CalibrationEx{}}, 0.004);
    });
    flatbuffers::Verifier v(bytes.data(), bytes.size());
    // ASSERT ends the test before the root of an invalid buffer is followed. The nullptr says that
    // no file identifier is expected.
    ASSERT_TRUE(v.VerifyBuffer<fbs::FisheyeCameras>(nullptr));
    const auto [list, offset] = fbs::deserialize(*flatbuffers::GetRoot<fbs::FisheyeCameras>(bytes.data()));
    EXPECT_EQ(offset, 0.004);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].pose.translation, c.pose.translation);
    EXPECT_EQ(list[0].pose.rotation, c.pose.rotation);
    EXPECT_EQ(list[0].pdcm[0].w, 752);  // 16 bits in the table
    EXPECT_EQ(list[0].pdcm[0].distor, c.pdcm[0].distor);
    EXPECT_EQ(list[0].ucm[0].xi, 0.9);
    EXPECT_EQ(list[0].seucm[0].beta, 1.1);
    ASSERT_EQ(list[0].camerasModel.size(), 3u);
    // camerasModel holds base pointers, so the concrete type behind each position is what proves
    // the order.
    EXPECT_NE(std::dynamic_pointer_cast<Pdcm>(list[0].camerasModel[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Ucm>(list[0].camerasModel[1]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Seucm>(list[0].camerasModel[2]), nullptr);
    EXPECT_TRUE(list[1].pdcm.empty() && list[1].ucm.empty() && list[1].camerasModel.empty());
}

// Distortion lists shorter than five are padded with zeros and longer ones are cut: {1, 2} reads
// as 1, 2, 0, 0, 0, and the seven values read as 1 to 5.
TEST(RecordConversions, DistortionTakesFiveValuesAndAbsentTransformIsIdentity) {
    for (const std::vector<double>& distor : {std::vector<double>{1, 2}, {1, 2, 3, 4, 5, 6, 7}, {}}) {
        const auto bytes = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
            const auto m = fbs::CreatePolynomialDistortionCameraModelDirect(fbb, 10, 10, 1, 1, 5, 5, &distor);
            const std::vector<flatbuffers::Offset<fbs::PolynomialDistortionCameraModel>> models{m};
            // The first nullptr leaves the transform out, so transform() below returns null and
            // the conversion itself has to supply the identity.
            return fbs::CreateCameraCalibrationDirect(fbb, nullptr, nullptr, &models);
        });
        const auto* table = flatbuffers::GetRoot<fbs::CameraCalibration>(bytes.data());
        const Transform t = fbs::deserialize(table->transform());
        EXPECT_EQ(t.rotation, Transform().rotation);
        const auto m = fbs::deserialize(*table->pdcm()->Get(0));
        for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(m.distor[k], k < distor.size() ? distor[k] : 0.0);
    }
}

// Both ways of storing a calibration must end in the same bytes. The biases, the scale and the
// temperature have distinct values, so a dropped or exchanged field changes the result.
TEST(RecordConversions, ImuCalibrationFromDeviceBytesOrFromTheOffsetFields) {
    DeprecatedImuSensorCalibration d;
    d.temperature = 31.5;
    d.gyroBias = {0.01, -0.02, 0.03};
    d.accelBias = {0.1, 0.2, -0.3};
    d.accelScaleInv = {1.01, 0, 0, 0, 0.99, 0, 0, 0, 1.0};
    const ImuSensorCalibration calibration = d.toImuSensorCalibration();
    ASSERT_TRUE(calibration.defined());
    const auto bytes = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        return fbs::Serialize<ImuSensorCalibration>{}(fbb, calibration);
    });
    const auto* table = flatbuffers::GetRoot<fbs::ImuCalibration>(bytes.data());
    ASSERT_NE(table->data(), nullptr);
    // The table carries the calibration's own buffer unchanged, which is why the bytes can be
    // compared directly instead of field by field.
    EXPECT_EQ(table->data()->size(), calibration.buffer().size());
    EXPECT_EQ(fbs::deserialize(*table).buffer(), calibration.buffer());

    // Without the device form, the offset fields give the same model.
    const auto fields = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        const fbs::Vector3d gyro(flatbuffers::span<const double, 3>(d.gyroBias.data(), 3));
        const fbs::Vector3d accel(flatbuffers::span<const double, 3>(d.accelBias.data(), 3));
        const fbs::Matrix3d scale(flatbuffers::span<const double, 9>(d.accelScaleInv.data(), 9));
        // The nullptr skips the field between the accelerometer bias and the scale matrix, and the
        // data argument is not given at all. With data() null, the reader has to rebuild the model
        // from these fields.
        return fbs::CreateImuCalibration(fbb, d.temperature, &gyro, &accel, nullptr, &scale);
    });
    const ImuSensorCalibration fromFields = fbs::deserialize(*flatbuffers::GetRoot<fbs::ImuCalibration>(fields.data()));
    ASSERT_TRUE(fromFields.defined());
    // Equality of the buffers is stricter than equality of the values: the rebuilt model must have
    // the layout that toImuSensorCalibration produces.
    EXPECT_EQ(fromFields.buffer(), calibration.buffer());

    // A calibration that is not defined has no bytes to store, and serializing it throws instead
    // of writing an empty table.
    EXPECT_THROW(finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
                     return fbs::Serialize<ImuSensorCalibration>{}(fbb, ImuSensorCalibration());
                 }),
                 std::runtime_error);
}

// Covers a complete surface, then one whose arrays have the wrong lengths, then two clouds that
// share an id.
TEST(RecordConversions, SurfacesAndCloudsKeepWholeElementsAndTheLaterOfTwoIds) {
    ex::Surface surface;
    surface.id = 4;
    surface.vertexCount = 3;
    surface.triangleCount = 1;
    std::shared_ptr<float[]> xyz(new float[9]{0, 0, 0, 1, 0, 0, 0, 1, 0});
    surface.vertices = xyz;
    surface.triangles = std::shared_ptr<std::uint32_t[]>(new std::uint32_t[3]{0, 1, 2});
    {
        // The null offset means that no table was made. A caller that collects surfaces has to
        // test for it before adding the offset to a list.
        flatbuffers::FlatBufferBuilder fbb;
        EXPECT_TRUE(fbs::Serialize<ex::Surface>{}(fbb, surface).IsNull()) << "a surface without normals";
    }
    // Positions and normals share one array here, so the normal at index 3 must read back as 1,
    // the x of the second vertex.
    surface.vertexNormals = xyz;
    surface.textureWidth = 1;
    surface.textureHeight = 1;
    // Four bytes per pixel: 1 x 1 x 4.
    surface.texture = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[4]{1, 2, 3, 4});
    const auto bytes = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        // The surface is serialized before the vector is begun, because a FlatBufferBuilder cannot
        // build one object inside another.
        const std::vector<flatbuffers::Offset<fbs::Surface>> list{fbs::Serialize<ex::Surface>{}(fbb, surface)};
        return fbb.CreateVector(list);
    });
    // The root of this buffer is a vector of tables and not a table, so the root type spells out
    // the vector.
    const auto* list = flatbuffers::GetRoot<flatbuffers::Vector<flatbuffers::Offset<fbs::Surface>>>(bytes.data());
    const ex::Surfaces surfaces = fbs::deserialize(*list);
    ASSERT_EQ(surfaces.count(4), 1u);
    const ex::Surface& back = surfaces.at(4);
    EXPECT_EQ(back.vertexCount, 3u);
    EXPECT_EQ(back.triangleCount, 1u);
    EXPECT_EQ(back.triangles[2], 2u);
    EXPECT_EQ(back.vertexNormals[3], 1.f);
    EXPECT_EQ(back.texture[3], 4);
    EXPECT_EQ(back.textureCoordinates, nullptr);

    // Lengths that are no multiple of their element, and normals or a texture that fall short.
    const auto odd = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        // 10 floats make 3 vertices with one left over. Their normals need 9 floats and get 5, so
        // they are dropped; their texture coordinates need 6 and get 7, so they stay.
        const std::vector<float> v(10, 1.f), n(5, 1.f), uv(7, 1.f);
        // 5 indices make one triangle, and the last two are ignored.
        const std::vector<std::uint32_t> t(5, 0);
        // A 2 x 2 texture needs 16 bytes. With 15 it is dropped, and its width must become 0 too,
        // so that no size is left without pixels behind it.
        const std::vector<std::uint8_t> tex(15, 1);
        return fbs::CreateSurfaceDirect(fbb, 1, 9, &v, &t, &n, &uv, 2, 2, &tex);
    });
    const ex::Surface cut = fbs::deserialize(*flatbuffers::GetRoot<fbs::Surface>(odd.data()));
    EXPECT_EQ(cut.vertexCount, 3u);
    EXPECT_EQ(cut.triangleCount, 1u);
    EXPECT_EQ(cut.vertexNormals, nullptr);
    EXPECT_NE(cut.textureCoordinates, nullptr);
    EXPECT_EQ(cut.texture, nullptr);
    EXPECT_EQ(cut.textureWidth, 0);

    const auto clouds = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
        std::vector<flatbuffers::Offset<fbs::PointCloud>> list;
        // The loop value counts floats, not points, and is also the value they are filled with, so
        // the first float read back tells which of the two tables was kept.
        for (int points : {6, 13}) {
            const std::vector<float> values(static_cast<std::size_t>(points), static_cast<float>(points));
            list.push_back(fbs::CreatePointCloudDirect(fbb, 2, 8, &values));
        }
        return fbb.CreateVector(list);
    });
    const ex::PointClouds map =
        fbs::deserialize(*flatbuffers::GetRoot<flatbuffers::Vector<flatbuffers::Offset<fbs::PointCloud>>>(clouds.data()));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(8).count, 2u);  // 13 floats: two whole points, the later table
    EXPECT_EQ(map.at(8).points[0], 13.f);
    // No pose was written for the clouds; an absent one reads as the identity, like the
    // calibration transform above.
    EXPECT_EQ(map.at(8).pose.rotation, Transform().rotation);
}

// A device identifier is stored either as a 16-byte struct or as text, depending on whether it
// parses as a UUID. The first half tests the parser alone, the second the choice made when a
// device is serialized.
TEST(RecordConversions, UuidTextAndTheIdentifierRule) {
    const std::string text = "0123ABCD-4567-89ab-CDEF-0123456789ab";
    // Parsing looks at the leading 36 characters, accepts both letter cases and ignores what
    // follows.
    const auto uuid = fbs::stringToUuid(text + " trailing text");
    // Bytes come in the order in which they are written. The first group 0123ABCD gives 01 23 AB
    // CD, with no byte swapping inside the group.
    EXPECT_EQ(uuid[0], 0x01);
    EXPECT_EQ(uuid[3], 0xCD);
    EXPECT_EQ(uuid[15], 0xAB);
    // Among these are a text one digit short, one without its first hyphen and one in braces. A
    // refusal has no separate signal: the result is sixteen zero bytes.
    for (const char* bad : {"", "NEMBRA123456789", "0123ABCD-4567-89ab-CDEF-0123456789a", "0123ABCD4567-89ab-CDEF-0123456789ab",
                            "00000000-0000-0000-0000-000000000000", "{0123abcd-4567-89ab-cdef-0123456789ab}"}) {
        EXPECT_EQ(fbs::stringToUuid(bad), (std::array<std::uint8_t, 16>{})) << bad;
    }
    // A device named by a serial number keeps the text; one named by a UUID stores only the struct.
    // The virtual device names itself "virtual-sn": these are named by the test.
    class NamedDevice : public DeviceImpl {
    public:
        // Inside the initializer list `name` is the parameter, so the base class gets the argument
        // and not the member, which is not yet constructed at that point.
        NamedDevice(std::shared_ptr<DeviceDriver> driver, std::string name) : DeviceImpl(driver, name), name(name) {}
        std::string id() const override { return name; }
        std::string name;
    };
    for (const std::string& id : {std::string("NEMBRA123456789"), text}) {
        auto driver = std::make_shared<DeviceDriver>();
        auto device = std::make_shared<NamedDevice>(driver, id);
        driver->setDeviceImpl(device);
        const auto bytes = finishedBuffer([&](flatbuffers::FlatBufferBuilder& fbb) {
            return fbs::Serialize<wq::Device>{}(fbb, *device, 0.0);
        });
        ASSERT_TRUE(fbs::verifyDevice(bytes.data(), bytes.size()));
        const auto* table = flatbuffers::GetRoot<fbs::Device>(bytes.data());
        if (id == text) {
            // The struct holds bytes, not letter case, so the mixed-case text comes back in lower
            // case.
            ASSERT_NE(table->uuid(), nullptr);
            EXPECT_EQ(table->id(), nullptr);
            EXPECT_EQ(fbs::uuidToString(*table->uuid()), "0123abcd-4567-89ab-cdef-0123456789ab");
        } else {
            EXPECT_EQ(table->uuid(), nullptr);
            ASSERT_NE(table->id(), nullptr);
            EXPECT_EQ(table->id()->str(), id);
        }
        EXPECT_EQ(table->imuSensor(), nullptr);  // the offset form stores no IMU table
        ASSERT_NE(table->info(), nullptr);
        // The info field is a byte vector that holds a FlexBuffers map, so it needs a root lookup
        // of its own.
        const auto info = flexbuffers::GetRoot(table->info()->data(), table->info()->size()).AsMap();
        // The loop walks the device's own entries, so each of them must be in the stored map with
        // the same text.
        for (const auto& [key, value] : device->info()) EXPECT_EQ(info[key.c_str()].AsString().str(), value) << key;
        // Device and driver were each handed a pointer to the other; this detaches them before the
        // pass ends.
        driver->setDeviceImpl(nullptr);
    }
}

// ---- flatc as the outside reference ----

fs::path schema() { return fs::path(WQ_RECORD_SCHEMA); }

// The process id keeps test processes that run at the same time out of each other's files.
fs::path scratchDir() { return fs::temp_directory_path() / ("wq_replay_flatc_" + std::to_string(::getpid())); }

// Creates the directory on each call, which does nothing when it exists, so tests need no setup
// step.
fs::path scratch(const std::string& name) {
    fs::create_directories(scratchDir());
    return scratchDir() / name;
}

class RecordFlatc : public testing::Test {
protected:
    // Also runs after a failed ASSERT, and remove_all accepts a directory that was never created.
    void TearDown() override { fs::remove_all(scratchDir()); }
};

// A file that cannot be opened gives an empty string, which then fails in the caller's parse or
// comparison.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// flatc's JSON of a buffer whose root is `rootType`.
rapidjson::Document flatcJson(const std::vector<std::uint8_t>& bytes, const std::string& rootType) {
    // Files are named after the root type, so a second call with the same type in one test
    // overwrites the first one's files.
    const fs::path bin = scratch(rootType + ".bin");
    writeBytes(bin, bytes);
    // --raw-binary accepts a buffer without a file identifier, and --strict-json quotes the field
    // names for the parser. --defaults-json prints scalars that are absent from the buffer, which
    // the checks on default values need. The -- separates the schema from the binary input.
    const std::string cmd = std::string(WQ_FLATC) + " --no-warnings --json --raw-binary --strict-json --defaults-json --root-type wq.fbs." +
                            rootType + " -o " + bin.parent_path().string() + " " + schema().string() + " -- " + bin.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // flatc prints infinities as inf, which JSON has no word for.
    std::string text = slurp(bin.parent_path() / (rootType + ".json"));
    for (std::size_t at = text.find(": inf"); at != std::string::npos; at = text.find(": inf", at)) {
        text.replace(at, 5, ": Infinity");
    }
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
    EXPECT_FALSE(doc.HasParseError());
    return doc;
}

// flatc's binary of a JSON text.
std::vector<std::uint8_t> flatcBinary(const std::string& json, const std::string& rootType) {
    // The _in suffix keeps this direction's files apart from those of flatcJson.
    const fs::path text = scratch(rootType + "_in.json");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // flatc starts.
    std::ofstream(text) << json;
    const std::string cmd = std::string(WQ_FLATC) + " --no-warnings -b --root-type wq.fbs." + rootType + " -o " +
                            text.parent_path().string() + " " + schema().string() + " " + text.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bin = slurp(text.parent_path() / (rootType + "_in.bin"));
    return {bin.begin(), bin.end()};
}

TEST_F(RecordFlatc, SdkBuffersReadByFlatcFieldByField) {
    Imu imu;
    // Fractions that are exact in binary, so printing them as decimals and parsing them again
    // cannot change them.
    imu.gyro = {0.5, -0.25, 2.0};
    imu.accel = {9.75, 0.125, -1.0};
    imu.hostTimestamp = 123.25;
    imu.edgeTimestampUs = -77;
    imu.accelSaturation = {false, true, false};
    const auto j = flatcJson(recordOf(imu), "Imu");
    // Indexing a rapidjson value that is not an object is a precondition failure, so the test
    // stops here if the parse went wrong.
    ASSERT_TRUE(j.IsObject());
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(j["gyro"]["values"][k].GetDouble(), imu.gyro[std::size_t(k)]);
        EXPECT_EQ(j["accel"]["values"][k].GetDouble(), imu.accel[std::size_t(k)]);
    }
    EXPECT_EQ(j["hostTimestamp"].GetDouble(), 123.25);
    EXPECT_EQ(j["edgeTimestampUs"].GetInt64(), -77);
    EXPECT_FALSE(j["accelSaturationX"].GetBool());
    EXPECT_TRUE(j["accelSaturationY"].GetBool());

    FisheyeImages set;
    set.id = 9;
    set.hostTimestamp = 4.5;
    set.edgeTimestampUs = 1234;
    set.images = {image(3, 2, 40)};
    const auto f = flatcJson(recordOf(set), "FisheyeImages");
    EXPECT_EQ(f["id"].GetInt64(), 9);
    EXPECT_EQ(f["hostTimestamp"].GetDouble(), 4.5);
    EXPECT_EQ(f["edgeTimestampUs"].GetInt64(), 1234);
    ASSERT_EQ(f["images"].Size(), 1u);
    EXPECT_EQ(f["images"][0]["width"].GetUint(), 3u);
    EXPECT_EQ(f["images"][0]["height"].GetUint(), 2u);
    ASSERT_EQ(f["images"][0]["data"].Size(), 6u);
    for (rapidjson::SizeType k = 0; k < 6; ++k) EXPECT_EQ(f["images"][0]["data"][k].GetUint(), set.images[0].data.get()[k]);

    Pose pose;
    pose.translation = {1, 2, 3};
    pose.quaternion = {0, 0, 0.6, 0.8};
    pose.confidence = 0.5;
    const auto p = flatcJson(recordOf(pose), "Pose");
    EXPECT_EQ(p["translation"]["values"][2].GetDouble(), 3.0);
    EXPECT_EQ(p["quaternion"]["values"][3].GetDouble(), 0.8);
    EXPECT_EQ(p["confidence"].GetDouble(), 0.5);
    // The pose was given no edge time, so this is the default as an outside reader sees it.
    EXPECT_EQ(p["edgeTimestampUs"].GetInt64(), kMinI64);

    DepthImage depth;
    depth.type = DepthImage::Type::IR;
    depth.confidence = 0.25;
    depth.hostTimestamp = 8.0;
    const auto d = flatcJson(recordOf(depth), "DepthImage");  // no pixels: size 0, no data
    // flatc prints an enum by name, so this checks the meaning of the number and not just its
    // value.
    EXPECT_STREQ(d["type"].GetString(), "IR");
    EXPECT_EQ(d["confidence"].GetDouble(), 0.25);
    EXPECT_EQ(d["width"].GetUint(), 0u);
    // --defaults-json fills in scalars but not vectors, so an absent data field leaves no member,
    // while the width above is printed as 0.
    EXPECT_FALSE(d.HasMember("data"));
}

TEST_F(RecordFlatc, FlatcBuffersReadByTheSdk) {
    // The SDK's own writer leaves temperature out, so reading one is tested with a buffer that
    // flatc wrote. The accelerometer, the host time and two flags are omitted to reach their
    // defaults.
    const auto imu = flatcBinary(R"({"gyro": {"values": [1, 2, 3]}, "temperature": 301.5, "edgeTimestampUs": 99,
                                     "accelSaturationZ": true})",
                                 "Imu");
    const Imu sample = fbs::deserialize(rootOf<fbs::Imu>(imu));
    EXPECT_EQ(sample.gyro, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(sample.accel, (std::array<double, 3>{}));  // absent struct
    EXPECT_EQ(sample.temperature, 301.5);
    EXPECT_EQ(sample.hostTimestamp, 0.0);
    EXPECT_EQ(sample.edgeTimestampUs, 99);
    EXPECT_EQ(sample.accelSaturation, (std::array<bool, 3>{false, false, true}));

    const auto images = flatcBinary(R"({"id": 5, "images": [{"width": 2, "height": 1, "data": [7, 8]}]})", "FisheyeImages");
    const FisheyeImages set = fbs::deserialize(rootOf<fbs::FisheyeImages>(images));
    EXPECT_EQ(set.id, 5);
    EXPECT_EQ(set.hostTimestamp, kInf);
    EXPECT_EQ(set.edgeTimestampUs, kMinI64);
    ASSERT_EQ(set.images.size(), 1u);
    EXPECT_EQ(set.images[0].data.get()[1], 8);

    // Bytes 1 to 16 make each position of the UUID text recognizable: 10 prints as 0a and 16 as
    // 10.
    const auto device = flatcBinary(R"({"uuid": {"bytes": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]},
        "fisheyeCameras": {"timestampOffset": 0.5, "calibration": [{
            "transform": {"translation": {"values": [1, 2, 3]}, "rotation": {"values": [1,0,0, 0,1,0, 0,0,1]}},
            "pdcm": [{"w": 752, "h": 480, "fx": 458, "distor": [0.1, 0.2, 0.3, 0.4, 0.5]}]}]}})",
                                    "Device");
    ASSERT_TRUE(fbs::verifyDevice(device.data(), device.size()));
    const auto* table = flatbuffers::GetRoot<fbs::Device>(device.data());
    EXPECT_EQ(fbs::uuidToString(*table->uuid()), "01020304-0506-0708-090a-0b0c0d0e0f10");
    const auto [list, offset] = fbs::deserialize(*table->fisheyeCameras());
    EXPECT_EQ(offset, 0.5);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pose.translation, (std::array<double, 3>{1, 2, 3}));
    ASSERT_EQ(list[0].pdcm.size(), 1u);
    EXPECT_EQ(list[0].pdcm[0].w, 752);
    EXPECT_EQ(list[0].pdcm[0].fx, 458.0);
    // fy is missing from the JSON and reads as 0; the reader does not fill it in from fx.
    EXPECT_EQ(list[0].pdcm[0].fy, 0.0);
    EXPECT_EQ(list[0].pdcm[0].distor[4], 0.5);
}

}  // namespace
}  // namespace wq::test
