// Rig calibration binary form and raw device records: byte-exact layouts against forms written by
// hand, the header-0 layout, the size dispatch, refusals with their texts, and round trips.
#include "calib_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace calib_test;

// The type code is the index into both lists, so a new model has to extend counts and names
// together. Code 12 is the first one past the table, and -1 and 255 cover a negative code and the
// largest unsigned byte.
TEST(CalibModelTable, CountsAndNamesByTypeCode) {
    const int counts[] = {6, 7, 7, 8, 13, 8, 10, 15, 10, 24, 13, 26};
    const char* names[] = {"PINHOLE", "UCMXI", "UCMALPHA", "EUCM", "PDM",    "DSCM",
                           "KBCM",    "EUCM_PDM", "SEUCM", "GPDCM", "VSEUCM", "VGPDCM"};
    for (int t = 0; t < 12; ++t) {
        EXPECT_EQ(get_supported_model_size(t), counts[t]) << t;
        EXPECT_EQ(get_supported_model()[t], counts[t]) << t;
        EXPECT_EQ(get_supported_model().to_string(t), names[t]) << t;
    }
    for (int t : {12, -1, 255}) {
        EXPECT_EQ(error_of([&] { get_supported_model_size(t); }), "not supported camera model type size");
        EXPECT_EQ(error_of([&] { get_supported_model().to_string(t); }), "not supported camera model type string");
    }
}

// The expected bytes of a rig of two UCMXI cameras, written from the layout.
Bytes two_ucmxi_form(const CalibrationXModel& m) {
    std::vector<StoredCam> cams;
    for (std::size_t i = 0; i < 2; ++i) {
        // The values are copied from the model but the type is fixed at 1, so this form is right
        // for UCMXI rigs only.
        const auto k = m.K(i);
        cams.push_back({m.camera(i).R, m.camera(i).T, 1, std::vector<float>(k.begin(), k.end())});
    }
    return binary_form(1, cams, m.imu_fisheye_shift_us());
}

TEST(CalibBinary, TwoUcmxiCamerasGiveThe184ByteForm) {
    const CalibrationXModel m = rig_of(1, 2, -2500);
    const CalibrationBuffer buf = m.buffer();
    // 184 is 12 bytes of size, header and count, two cameras of 56 + 7 * 4 = 84 bytes, and 4 bytes
    // of time shift. The 56 are 9 rotation and 3 translation floats, the type and the value count.
    ASSERT_EQ(buf.second, 184u);
    const Bytes bytes(buf.first.get(), buf.first.get() + buf.second);
    EXPECT_EQ(bytes, two_ucmxi_form(m));
    // The leading size field counts itself and is stored lowest byte first. As 184 fits in one
    // byte, the other three must be zero.
    EXPECT_EQ(bytes[0], 184);
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);

    // The target starts with no camera because a load appends to the list; with one camera already
    // in it, the comparison would see three.
    CalibrationXModel back(0);
    back.load_from_buffer(buf);
    expect_same_model(back, m);
}

TEST(CalibBinary, HeaderZeroMovesWidthAndHeightToTheFront) {
    StoredCam cam;
    cam.type = 1;
    cam.values = {300, 301, 320, 240, 0.5f, 640, 480};  // fx, fy, u0, v0, xi, w, h
    const Bytes bytes = binary_form(0, {cam}, 17);
    CalibrationXModel m(bytes.data(), bytes.size());
    // The values are in the current layout now, and the header says so.
    EXPECT_EQ(m.header(), 1);
    ASSERT_EQ(m.num_cameras(), 1u);
    EXPECT_EQ(m.camera(0).k, (std::vector<float>{640, 480, 300, 301, 320, 240, 0.5f}));
    EXPECT_EQ(m.imu_fisheye_shift_us(), 17);

    // The stream reader has its own entry point, so the conversion is checked there as well and
    // must give the same model as the buffer.
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    CalibrationXModel from_stream(0);
    from_stream.input_binary(is);
    expect_same_model(from_stream, m);
}

// A header-0 file re-saved and re-loaded keeps its values: saving must not write the converted
// values under the older layout's header, or each load would rotate them once more.
TEST(CalibBinary, HeaderZeroFileSurvivesRepeatedSaveAndLoad) {
    StoredCam cam;
    cam.type = 1;
    cam.values = {280, 281, 320, 200, 0.75f, 640, 400};
    misc_test::TempDir dir;
    const std::string original = dir / "header0.bin";
    {
        const Bytes bytes = binary_form(0, {cam, cam}, -40);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded below.
        std::ofstream(original, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        std::streamsize(bytes.size()));
    }
    const auto file_bytes = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };

    const auto first = make_calibration(original);
    ASSERT_EQ(first->num_cameras(), 2u);
    EXPECT_EQ(first->camera(1).k, (std::vector<float>{640, 400, 280, 281, 320, 200, 0.75f}));
    std::vector<Bytes> saves;
    std::shared_ptr<CalibrationXModel> current = first;
    // Each round loads what the previous one saved and compares it with the first load, so a drift
    // would add up. A second rotation would turn 640, 400, 280, 281, 320, 200, 0.75 into 200,
    // 0.75, 640, 400, 280, 281, 320.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string path = dir / ("save" + std::to_string(round) + ".bin");
        ASSERT_TRUE(current->save_binary(path));
        saves.push_back(file_bytes(path));
        current = make_calibration(path);
        expect_same_model(*current, *first);
    }
    // Saves are compared with each other and not with the original file, whose header 0 and value
    // order a save does not reproduce.
    EXPECT_EQ(saves[1], saves[0]);
    EXPECT_EQ(saves[2], saves[1]);
}

TEST(CalibBinary, RawDeviceRecordsGiveUcmxiCameras) {
    for (std::size_t n : {2u, 4u}) {
        SCOPED_TRACE(n);
        std::vector<RawCam> raw;
        for (std::size_t i = 0; i < n; ++i) raw.push_back(raw_cam(int(i)));
        const Bytes bytes = raw_record(raw, -1234);
        // A camera takes 19 floats, 76 bytes. Two of them, the 4-byte shift and 24 reserved bytes
        // make 180; four of them and the shift make 308, with no reserved part.
        ASSERT_EQ(bytes.size(), n == 2 ? 180u : 308u);
        // The shift sits at 152 / 304.
        const std::size_t at = n == 2 ? 152 : 304;
        // -1234 is 0xFFFFFB2E in 32 bits, so the byte at the shift's offset is 0x2E when the
        // lowest byte comes first.
        EXPECT_EQ(bytes[at], std::uint8_t(-1234 & 0xFF));

        CalibrationXModel m(bytes.data(), bytes.size());
        EXPECT_EQ(m.header(), 1);
        EXPECT_EQ(m.imu_fisheye_shift_us(), -1234);
        ASSERT_EQ(m.num_cameras(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const RawCam& r = raw[i];
            EXPECT_EQ(int(m.camera(i).type), 1);
            EXPECT_EQ(m.camera(i).R, r.R);
            EXPECT_EQ(m.camera(i).T, r.T);
            // The device record has width and height after xi; loading must bring them to the
            // front, as it does for a header-0 form.
            EXPECT_EQ(m.camera(i).k, (std::vector<float>{r.w, r.h, r.fx, r.fy, r.u0, r.v0, r.xi}));
        }
    }
}

TEST(CalibBinary, RawRecordStructsMatchTheDeviceBytes) {
    const Bytes bytes2 = raw_record({raw_cam(0), raw_cam(1)}, 99, 0x3C);
    CalibrationRawUCM r2;
    ASSERT_TRUE(r2.from_bytes(bytes2.data(), bytes2.size()));
    EXPECT_EQ(r2.cam[1].fx, raw_cam(1).fx);
    EXPECT_EQ(r2.cam[1].height, 480.0f);
    EXPECT_EQ(r2.imu_fisheye_shift_us, 99);
    // Index 23 is the last reserved byte. Its fill value has to survive parsing, or to_bytes could
    // not give back the same 180 bytes.
    EXPECT_EQ(r2.reserved[23], 0x3C);
    EXPECT_EQ(r2.to_bytes(), bytes2);
    // One byte short is enough for a refusal, here and for the 308-byte record below.
    EXPECT_FALSE(r2.from_bytes(bytes2.data(), 179));

    const Bytes bytes4 = raw_record({raw_cam(0), raw_cam(1), raw_cam(2), raw_cam(3)}, -7);
    CalibrationRaw4UCM r4;
    ASSERT_TRUE(r4.from_bytes(bytes4.data(), bytes4.size()));
    EXPECT_EQ(r4.cam[3].v0, raw_cam(3).v0);
    EXPECT_EQ(r4.to_bytes(), bytes4);
    EXPECT_FALSE(r4.from_bytes(bytes4.data(), 307));

    // A new record is all zero.
    EXPECT_EQ(CalibrationRawUCM().to_bytes(), Bytes(180, 0));
    EXPECT_EQ(CalibrationRaw4UCM().to_bytes(), Bytes(308, 0));
}

// A 180-byte buffer could be either layout. The leading integer decides first: when it equals the
// buffer's length the bytes are read as a binary form, and the raw layout is not tried.
TEST(CalibBinary, RawRecordWhoseFirstIntegerIs180IsABinaryForm) {
    // As a binary form: size 180, header 1, no camera, shift 77; the rest is never read.
    Bytes bytes = raw_record({raw_cam(0), raw_cam(1)}, 5);
    LeWriter head;
    head.i32(180).i32(1).i32(0).i32(77);
    // Only the first 16 bytes are replaced, so the length stays 180 and still matches the size
    // field. With a camera count of 0 the shift follows directly at offset 12.
    std::copy(head.bytes().begin(), head.bytes().end(), bytes.begin());
    CalibrationXModel m(bytes.data(), bytes.size());
    EXPECT_EQ(m.num_cameras(), 0u);
    EXPECT_EQ(m.imu_fisheye_shift_us(), 77);
}

TEST(CalibBinary, StoredCountDifferentFromTheModelsCountIsRefused) {
    StoredCam cam;
    cam.type = 1;
    // Six values are stored where type 1 needs seven. The log line below gives the type, the
    // stored count and the model's count, in that order.
    cam.values = {640, 480, 300, 301, 320, 240};
    const Bytes bytes = binary_form(1, {cam}, 0);
    std::string error;
    const auto lines = misc_test::logged_by(fq::log::ERROR, [&] {
        error = error_of([&] { CalibrationXModel m(bytes.data(), bytes.size()); });
    });
    EXPECT_EQ(error, "loading calibration from binary file: ksize!=cam.k.size");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ERROR: 1 6 7");
}

struct Refusal {
    const char* name;
    Bytes bytes;
    std::string error;
};

// The buffer is taken by value, so one valid form can serve several cases. The cast to unsigned
// makes the shifts well defined for negative values (-1 becomes four 0xFF bytes), and at() throws
// if a case aims past the end.
Bytes with_i32(Bytes bytes, std::size_t at, std::int32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = std::uint8_t(std::uint32_t(v) >> (8 * i));
    return bytes;
}

std::vector<Refusal> refusals() {
    StoredCam ucm;
    ucm.type = 1;
    ucm.values = model_values(1);
    const Bytes one = binary_form(1, {ucm}, 0);
    // The first camera starts at offset 12 and its type follows 36 bytes of rotation and 12 of
    // translation, so it sits at 60.
    const std::size_t type_at = 12 + 48;
    Bytes no_shift(one.begin(), one.end() - 4);
    // Cutting the shift leaves 96 of 100 bytes. The size field must be rewritten to 96, or the
    // buffer would be refused for its size before the missing shift is noticed.
    no_shift = with_i32(no_shift, 0, std::int32_t(no_shift.size()));
    const std::string truncated = "loading calibration from binary file: truncated";
    // The size field agrees with the buffer length in all of these rows, which gets them past the
    // size dispatch and into the form's own checks.
    std::vector<Refusal> out = {
        {"negative count", with_i32(binary_form(1, {}, 0), 8, -1),
         "loading calibration from binary file: bad camera count"},
        {"count past the records", with_i32(one, 8, 1000), truncated},
        {"unknown type", with_i32(one, type_at, 12), "not supported camera model type size"},
        {"negative type", with_i32(one, type_at, -1), "not supported camera model type size"},
        {"size field only", with_i32(Bytes(4), 0, 4), truncated},
        {"header and count only", with_i32(with_i32(with_i32(Bytes(12), 0, 12), 4, 1), 8, 1), truncated},
        {"no time shift", no_shift, truncated},
    };
    // Filled with 0x11, a buffer of four or more bytes starts with the integer 0x11111111, which
    // matches none of these lengths. 179, 181 and 307 lie right next to the raw record sizes.
    for (std::size_t size : {0u, 1u, 3u, 4u, 179u, 181u, 307u, 1000u})
        out.push_back({"unrecognised size", Bytes(size, 0x11),
                       "load calibration: unrecognised buffer size " + std::to_string(size)});
    return out;
}

TEST(CalibBinary, RefusedBuffersThrowTheirTextLogAndLeaveTheModelAlone) {
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.bytes.size()));
        CalibrationXModel m = rig_of(4, 2, 31);
        // Header 7 differs from the header 1 in the one-camera forms, so a header stored before
        // the refusal would not go unnoticed as an equal value.
        m.set_header(7);
        const CalibrationXModel before = m;
        std::string error;
        misc_test::StreamCapture out(std::cout);
        const auto lines = misc_test::logged_by(fq::log::ERROR, [&] {
            error = error_of([&] { m.load_from_buffer(r.bytes.data(), r.bytes.size()); });
        });
        EXPECT_EQ(error, r.error);
        expect_same_model(m, before);
        // This prefix picks out the size dispatch, which also prints the size to standard output.
        // The form reader's texts begin with "loading" and do not match it.
        if (r.error.starts_with("load calibration")) {
            EXPECT_EQ(out.text(), " buffer size " + std::to_string(r.bytes.size()) + "\n");
        } else {
            EXPECT_EQ(out.text(), "");
        }
        // The shorter prefix covers both of those groups. The "not supported" texts fall outside
        // it, and no log line is required for them.
        if (r.error.starts_with("load")) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "ERROR: " + r.error);
        }
    }
}

TEST(CalibBinary, EveryModelTypeRoundTripsThroughTheBufferTheStreamAndFiles) {
    misc_test::TempDir dir;
    for (int type = 0; type < 12; ++type) {
        SCOPED_TRACE(type);
        const CalibrationXModel m = rig_of(type, 3, -2500 + type);
        const CalibrationBuffer buf = m.buffer();
        // For type 0 this gives 12 + 3 * 80 + 4 = 256 bytes, for type 11 it gives 12 + 3 * 160 + 4
        // = 496.
        EXPECT_EQ(buf.second, 12 + 3 * (56 + 4 * std::size_t(get_supported_model_size(type))) + 4);

        expect_same_model(*make_calibration(buf), m);

        // The length is passed explicitly because the form contains zero bytes, at which a string
        // built from the pointer alone would end.
        std::istringstream is(std::string(reinterpret_cast<const char*>(buf.first.get()), buf.second));
        CalibrationXModel from_stream(0);
        from_stream.input_binary(is);
        expect_same_model(from_stream, m);

        const std::string path = dir / ("calib" + std::to_string(type) + ".bin");
        ASSERT_TRUE(m.save_binary(path));
        expect_same_model(*make_calibration(path), m);
        // The text file too (its reader starts from header 1, which is what m holds).
        const std::string text_path = dir / ("calib" + std::to_string(type) + ".txt");
        ASSERT_TRUE(m.output_raw(text_path));
        expect_same_model(*make_calibration(text_path), m);
    }
}

TEST(CalibBinary, ThirteenLargestCamerasNeedMoreThan2048Bytes) {
    const CalibrationXModel m = rig_of(11, 13, 3);
    const CalibrationBuffer buf = m.buffer();
    // 12 + 13 * (56 + 26 * 4) + 4 = 2096. Twelve such cameras need 1936 bytes and would still fit
    // into 2048.
    EXPECT_EQ(buf.second, 2096u);
    expect_same_model(*make_calibration(buf), m);
}

TEST(CalibBinary, TruncatedStreamIsRefusedAndLeavesTheModelAlone) {
    const CalibrationBuffer buf = rig_of(6, 2).buffer();
    const std::string bytes(reinterpret_cast<const char*>(buf.first.get()), buf.second);
    // The whole form has 208 bytes. The cuts fall inside the size, inside the count, before the
    // first camera, before its type, one byte short of the last value (203) and one byte short of
    // the shift (207).
    for (std::size_t cut : {0ul, 3ul, 11ul, 12ul, 60ul, bytes.size() - 5, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        std::istringstream is(bytes.substr(0, cut));
        CalibrationXModel m = rig_of(1, 1, 8);
        const CalibrationXModel before = m;
        misc_test::LogLevels quiet(fq::log::NONE, fq::log::NONE);
        EXPECT_EQ(error_of([&] { m.input_binary(is); }), "loading calibration from binary file: truncated");
        expect_same_model(m, before);
    }
}

TEST(CalibBinary, LoadsAppendToTheCameraList) {
    CalibrationXModel m = rig_of(0, 1, 0);
    m.load_from_buffer(rig_of(1, 2, 5).buffer());
    // The pinhole camera stays at index 0 and the two loaded ones follow it. The time shift
    // belongs to the whole rig, so it is replaced, here 0 by 5.
    ASSERT_EQ(m.num_cameras(), 3u);
    EXPECT_EQ(int(m.camera(0).type), 0);
    EXPECT_EQ(int(m.camera(2).type), 1);
    EXPECT_EQ(m.imu_fisheye_shift_us(), 5);
}

}  // namespace
