// Writes the seed corpus of every fuzz target (except the map reader's, which its tests write) with
// the code's own writers and the test support's builders: tests/data/<target>_corpus/ under the
// source folder given as the argument. scripts/fuzz-seeds.sh builds and runs it.
#include "sdk/core/device_description_json.h"
#include "sdk/sensors/display_calibration_file.h"
#include "sdk/sensors/fisheye_calibration_file.h"
#include "sdk/sensors/imu_calibration_file.h"
#include "slam/calibration/imu_calibration.h"
#include "slam/cameras/legacy_ucm.h"
#include "slam/core/transform.h"
#include "slam/filters/dynamic_calibration_storage.h"
#include "tests/sdk/imu_calibration_fixtures.h"
#include "tests/slam/calib_test_support.h"
#include "tests/support/cnn_tensors.h"
#include "tests/support/edge_records.h"
#include "tests/support/emulated_hid.h"
#include "tests/support/emulated_usb_bus.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hid_reports.h"
#include "tests/support/record_writer.h"
#include "tests/support/stereo_frames.h"
#include "tests/support/tof_frames.h"
#include "tests/support/tof_scene.h"
#include "tests/support/vsc_payloads.h"
#include "transport/edge/include/edge_config_files.h"
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"
#include "transport/hid/src/static_config_codec.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Seeds = std::vector<std::pair<std::string, Bytes>>;

// tests/data of the source folder, for seeds made from another corpus.
fs::path g_dataFolder;

// Copies just the characters of the string: no terminator is added, and zero bytes inside the text
// are kept.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Puts a selector or settings byte in front of a payload. The result is one byte longer than the
// payload, so an empty payload still gives a one-byte seed.
Bytes prefixed(std::uint8_t first, const Bytes& rest) {
    Bytes out(rest.size() + 1);
    out[0] = first;
    std::copy(rest.begin(), rest.end(), out.begin() + 1);
    return out;
}

// A file that cannot be opened gives an empty vector, not an error, because the iterator over a
// failed stream is at its end from the start. Callers that need to tell the two apart have to
// check the writer's result before reading.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gets real calibration files by running the SDK's writer in a temporary folder and reading its
// output back. A form the writer refuses leaves out its seed and the run goes on.
Seeds imuCalibFile() {
    const fs::path folder = fs::temp_directory_path() / "wq-fuzz-seeds-imu";
    fs::create_directories(folder);
    const std::string directory = folder.string() + "/";
    Seeds seeds;
    const wq::ImuSensorCalibration forms[] = {wq::test::OffsetValues{}.calibration(),
                                              wq::test::extendedCalibration()};
    const char* names[] = {"offset_form.json", "extended_form.json"};
    for (int i = 0; i < 2; ++i) {
        if (wq::detail::writeImuCalibrationFile(forms[i], directory)) {
            // Both forms are written under the same file name, so each one must be read back
            // before the next pass of the loop overwrites it.
            seeds.emplace_back(names[i], readFile(folder / wq::detail::kImuCalibrationFileName));
        }
    }
    fs::remove_all(folder);
    return seeds;
}

// Makes a camera that holds one model, in `ucm` or in `seucm` by the flag; the other list stays
// empty. `listBytes` takes the first element of the list its own flag names, so the two flags must
// agree for the same cameras.
wq::CalibrationEx camera(double x, bool ucm, int i) {
    wq::CalibrationEx c;
    c.pose.translation = {x, 0.001 * i, -2.5e-7};
    // The rotation is a turn about z by 1/3 + i radians: 0.333 for camera 0, 1.333 for camera 1.
    // Building it from one sine and cosine keeps the matrix orthonormal, and the values have long
    // fractions that a short decimal print would cut.
    const double k = 1.0 / 3.0 + i;
    c.pose.rotation = {std::cos(k), -std::sin(k), 0.0, std::sin(k), std::cos(k), 0.0, 0.0, 0.0, 1.0};
    if (ucm) {
        c.ucm.push_back({640, 400, 280.5 + i, 281.25, 320.75, 200.125, 0.75});
    } else {
        c.seucm.push_back({1280, 800, 560.1 + i, 560.7, 640.3, 400.9, 1.0000001, 0.99, 0.6180339887498949, 1e-12});
    }
    return c;
}

// The list form the fuzz entry also reads: shape byte (count - 2, bit 7 for SEUCM), offset, then per
// camera translation, rotation and the model's values (sizes as 32-bit integers).
Bytes listBytes(const std::vector<wq::CalibrationEx>& list, double offset, bool ucm) {
    // Two UCM cameras give 0x00 and four SEUCM cameras give (4 - 2) | 0x80 = 0x82. The list must
    // hold at least two cameras: with fewer, the unsigned subtraction wraps round and the count
    // bits mean nothing.
    Bytes out{static_cast<std::uint8_t>((list.size() - 2) | (ucm ? 0 : 0x80))};
    // Appends the value's bytes as they lie in memory, so the byte order is the host's and the
    // length comes from the argument's type. Changing the type of a calibration field therefore
    // changes the layout of the seed without any change here.
    auto put = [&](const auto& value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), p, p + sizeof(value));
    };
    put(offset);
    for (const wq::CalibrationEx& c : list) {
        // Declaring the loop variable as double fixes each pose number at eight bytes. Three
        // translation and nine rotation values make 96 bytes per camera ahead of the model.
        for (double v : c.pose.translation) put(v);
        for (double v : c.pose.rotation) put(v);
        if (ucm) {
            const auto& m = c.ucm.front();
            // The comma operator runs these calls from left to right, so the order written here is
            // the order of the bytes in the seed.
            put(m.w), put(m.h), put(m.fx), put(m.fy), put(m.u0), put(m.v0), put(m.xi);
        } else {
            const auto& m = c.seucm.front();
            put(m.w), put(m.h), put(m.fx), put(m.fy), put(m.u0), put(m.v0), put(m.eu), put(m.ev), put(m.alpha),
                put(m.beta);
        }
    }
    return out;
}

// Two eyes, and one eye with the template's zeros for the other.
Seeds displayCalibFile() {
    const std::string templateText = wq::detail::displayJsonTemplate();
    std::vector<wq::CalibrationEx> eyes = {camera(0.032, true, 0), camera(-0.032, true, 1)};
    // The eyes come from `camera` with a UCM model already in them. This adds the same polynomial
    // model to both, so they differ in pose and in the first UCM focal length but not in
    // distortion.
    for (wq::CalibrationEx& eye : eyes) {
        wq::PolynomialDistortionCameraModel m;
        m.w = 1280;
        m.h = 1440;
        m.fx = 700.5;
        m.fy = 701.25;
        m.u0 = 640.0;
        m.v0 = 720.0;
        m.distor = {0.1, -0.02, 0.001, -0.0005, 0.003};
        eye.pdcm.push_back(m);
    }
    Seeds seeds;
    // The writer may return no text; that seed is then skipped instead of being written empty.
    if (const auto text = wq::detail::displayCalibrationText(eyes, templateText)) {
        seeds.emplace_back("two_eyes.json", bytesOf(*text));
    }
    if (const auto text = wq::detail::displayCalibrationText({eyes[0]}, templateText)) {
        seeds.emplace_back("left_eye.json", bytesOf(*text));
    }
    return seeds;
}

// Makes the same two rigs in both forms the target reads: as JSON text from the SDK's writer, and
// as raw doubles from `listBytes`. The raw seeds do not depend on the writer accepting the rig, so
// they are added without a check.
Seeds fisheyeCalibFile() {
    using wq::detail::FisheyeFileModel;
    const std::string ucmTemplate = wq::detail::fisheyeJsonTemplate(FisheyeFileModel::Ucm);
    const std::string seucmTemplate = wq::detail::fisheyeJsonTemplate(FisheyeFileModel::Seucm);
    Seeds seeds;
    const std::vector<wq::CalibrationEx> twoUcm = {camera(-0.05, true, 0), camera(0.06, true, 1)};
    std::vector<wq::CalibrationEx> fourSeucm;
    // The camera number moves each camera by 0.1 along x (0.1 to 0.4) and also changes its
    // rotation and focal length, so no two of the four are equal and a mix-up of their order would
    // show.
    for (int i = 0; i < 4; ++i) fourSeucm.push_back(camera(0.1 * (i + 1), false, i));
    if (const auto text = wq::detail::fisheyeCalibrationText(twoUcm, 0.004, ucmTemplate, seucmTemplate)) {
        seeds.emplace_back("two_ucm.json", bytesOf(*text));
    }
    if (const auto text = wq::detail::fisheyeCalibrationText(fourSeucm, -0.002, ucmTemplate, seucmTemplate)) {
        seeds.emplace_back("four_seucm.json", bytesOf(*text));
    }
    seeds.emplace_back("two_ucm.list", listBytes(twoUcm, 0.004, true));
    seeds.emplace_back("four_seucm.list", listBytes(fourSeucm, -0.002, false));
    return seeds;
}

Seeds deviceDescription() { return {{"default.json", bytesOf(wq::DeviceDescription::getDefault())}}; }

// Covers both syntaxes of a descriptor: JSON and `key = value` lines. The second JSON text has
// neither `model` nor `source`, and the keyword text gives `Class` twice, once with two names and
// once with one, so absent and repeated keys are both among the starting inputs.
Seeds cnnDescriptor() {
    return {
        {"yolo.json", bytesOf(R"({"version": 1, "type": "yolo", "threshold": 0.5, "classes": ["person", "car"],)"
                              R"( "model": "m.blob", "source": "RGB", "3dbbox_z": [0.5, 1.25], "flip_rgb": true})")},
        {"openpose.json", bytesOf(R"({"version": 1, "type": "openpose", "threshold": 0.5, "classes": ["person"]})")},
        {"keywords.txt", bytesOf("Version = 4\nModel_type = openpose\nThreshold = 0.25\nModel = a.blob\n"
                                 "Source = tof\nClass = { a,b };\nClass = {c};\n")},
    };
}

// The first byte picks the decoder (0 TensorFlow, 1 grid, 2 pose, 3 hand) and the source (bits 2..3).
Seeds cnnResults() {
    using namespace wq::test::cnn;
    // One grid with two planted boxes serves two seeds below, which differ in their selector byte
    // alone.
    GridTensor grid;
    grid.plantBox(26, 0, 13.3, 21.7, 31.9, 47.2, 640, 400, 0.9f, 0);
    grid.plantBox(13, 1, 300.7, 20.5, 520.1, 200.8, 640, 400, 0.6f, 1);
    // Room for ten rows of seven floats, of which the loop fills three. Row 2, for example,
    // becomes 0, 2, 0.9, 0.2, 0.2, 0.5, 0.6; the untouched rows stay zero.
    std::vector<float> tensorflow(7 * 10, 0.0f);
    for (int i = 0; i < 3; ++i) {
        const float row[7] = {0.0f, static_cast<float>(i), 0.9f, 0.1f * i, 0.2f, 0.3f + 0.1f * i, 0.6f};
        std::memcpy(&tensorflow[static_cast<std::size_t>(i) * 7], row, sizeof(row));
    }
    // Index 21 is 3 * 7, the first value of the fourth row, so the -1 stands directly behind the
    // three filled rows. Adding a filled row means moving it by seven.
    tensorflow[21] = -1.0f;
    std::vector<float> hand(63 + 1, 0.25f);
    // The selector joins two fields: 1 | 4 is decoder 1 with source 1 in bits 2 and 3, and 2 | 12
    // is decoder 2 with source 3. The entries without an added term use source 0.
    return {
        {"grid_two_boxes", prefixed(1, halves(grid.values))},
        {"grid_two_boxes_stereo_flip", prefixed(1 | 4, halves(grid.values))},
        {"pose_two_skeletons", prefixed(2, halves(twoSkeletons().values))},
        {"pose_two_skeletons_tof_flip", prefixed(2 | 12, halves(twoSkeletons().values))},
        {"tensorflow_three_rows", prefixed(0, halves(tensorflow))},
        {"hand_skeleton", prefixed(3, halves(hand))},
    };
}

// The first byte holds the settings (bits 0..1 channel type, bit 2 codec header, bits 3..4 ToF mode).
Seeds vscDemux() {
    using namespace wq::test::vsc;
    // The two words must match the payload given with this header below: 20 * 10 * 2 = 400 bytes,
    // two for each position.
    Header tofHeader;
    tofHeader.kind = 2;
    tofHeader.wordA = 20;
    tofHeader.wordB = 10;
    std::vector<float> grid(wq::test::cnn::GridTensor::kValues, 0.0f);
    // In the first byte, 1 | 4 means channel type 1 with the codec header bit set, and a plain 0
    // or 1 is the channel type with that bit clear. The last entry cuts a payload to 12 bytes, so
    // a message that ends early is in the set too.
    Seeds seeds = {
        {"colour_raw", prefixed(0, withShortHeader(1, 1, pattern(1000, 3)))},
        {"colour_header_mode", prefixed(1 | 4, colourHeaderMode(2, 64, 48, pattern(64 * 48 * 3 / 2, 5)))},
        {"tof_kind2", prefixed(1, withHeader(tofHeader, pattern(20 * 10 * 2, 9)))},
        {"tof_kind3", prefixed(0, withShortHeader(3, 31, pattern(1000, 2)))},
        {"audio", prefixed(0, withShortHeader(4, 41, pattern(3000, 4)))},
        {"fisheye_kind14_images", prefixed(0, fisheye(14, 64, 80, 1, {}))},
        {"fisheye_kind20_block", prefixed(0, fisheye(20, 64, 80, 2, pattern(160, 6)))},
        {"fisheye_kind23_both", prefixed(1, fisheye(23, 64, 80, 3, pattern(160, 6)))},
        {"cnn_kind17", prefixed(0, wq::test::cnn::cnnPayload(grid, 0))},
        {"short", prefixed(0, truncated(withShortHeader(5, 1, pattern(64, 1)), 12))},
    };
    // Raw ToF frames for the ToF step: two rows of phase planes in modes 1 and 0, and a format
    // beyond the set-up's uids.
    const wq::test::tof::PhaseMaps maps = wq::test::tof::phaseMaps(2, 3);
    // The same planes go into the three seeds that follow. These differ in the numbers in front of
    // the planes, so a difference in how they are handled comes from those numbers and not from
    // the pixels.
    const Bytes planes = wq::test::tof::phasePlanes(maps.depth_mm, maps.amplitude, 2);
    seeds.emplace_back("sony_tof_mode1", prefixed(0, wq::test::tof::rawTofPayload({1, 1, 123456, planes})));
    seeds.emplace_back("sony_tof_mode0", prefixed(0, wq::test::tof::rawTofPayload({0, 0, 99, planes})));
    seeds.emplace_back("sony_tof_format7", prefixed(0, wq::test::tof::rawTofPayload({7, 2, 5, planes})));
    // A disparity payload of a size the device never sends (refused), which the entry also converts
    // directly as a 5 x 4 frame: bytes 0 and 1 of the payload give the size.
    Bytes disparity = {5, 4};
    // Every fifth byte is zero and the others run from 21 (i = 1) to 59 (i = 39), so zero and
    // non-zero values stand side by side. With the two size bytes the payload is 42 bytes long.
    for (int i = 0; i < 40; ++i) disparity.push_back(static_cast<std::uint8_t>(i % 5 == 0 ? 0 : 20 + i));
    seeds.emplace_back("disparity_5x4", prefixed(0, disparity));
    return seeds;
}

Seeds tofCalibration() {
    using namespace wq::test::tof;
    // The second seed is a blob built round an empty content list, the smallest input the builder
    // makes.
    return {{"default_blob", calibrationBlob()}, {"empty_content", blob({})}};
}

// A configuration as a device might hold it: its text, and its device block (which the entry also
// reads as text, harmlessly).
Seeds hidStaticConfig() {
    // Fields not set below keep the values the type gives them. The text seed and the block seed
    // are made from this one object, so they describe the same configuration in two encodings.
    FqSlam::StaticDeviceConfig config;
    config.COMPARE_DESCRIPTOR_THRESHOLD = 0.25f;
    config.MAPPING_ADD_P3D_THRESHOLD = 40;
    config.LOC_INLIER_THRESHOLD = 20;
    config.EPIPOLAR_DISTANCE = 0.5f;
    config.PLL_CONFIG_MHZ = 600;
    config.IMU_CONFIG_FPS = 1000;
    config.NON_MAX_SUPRESSION_RANGE = 5;
    config.COMPUTE_POSE_MINIMUM_REQUIRED_FEATURES = 12;
    config.MATCH_RADIUS_LOC_1 = 20;
    config.MATCH_RADIUS_LOC_2 = 10;
    config.DETECTOR_TARGET_FEATURES = 300;
    config.ENABLE_POSEGRAPH = true;
    config.ENABLE_EPIPOLAR_STEREO_MATCH = true;
    config.INLIER_RATIO = 0.5f;
    config.MOVE_DIST = 0.1f;
    config.MOVE_ANGLE_DEGREE = 5.0f;
    Seeds seeds = {{"config.txt", bytesOf(FqSlam::detail::staticDeviceConfigText(config))}};
    FqSlam::detail::StaticConfigBlock block{};
    std::string badKey;
    // Encoding can fail, in which case the block is not complete and no seed is made from it. The
    // text seed is already in the list by then and stays.
    if (FqSlam::detail::encodeStaticDeviceConfig(config, block, badKey)) {
        seeds.emplace_back("config.block", Bytes(block.begin(), block.end()));
    }
    return seeds;
}

// Runs the edge library's own writers in a temporary folder and takes the two files they leave
// there as seeds.
Seeds edgeTextFiles() {
    const fs::path folder = fs::temp_directory_path() / "wq-fuzz-seeds-edge";
    fs::create_directories(folder);
    FqSlam::slam_config_hid_t config;
    config.COMPARE_DESCRIPTOR_THRESHOLD = 0.25f;
    config.MAPPING_ADD_P3D_THRESHOLD = 40;
    config.PLL_CONFIG_MHZ = 600;
    config.IMU_CONFIG_FPS = 1000;
    config.MATCH_RADIUS_LOC_1 = 20;
    config.ENABLE_POSEGRAPH = 1;
    config.DETECTOR_TARGET_FEATURES = 300;
    FqSlam::calibration_stereo stereo;
    for (int c = 0; c < 2; ++c) {
        auto& camera = stereo.cameras[c];
        // Elements 0, 4 and 8 are the diagonal of a 3 x 3 matrix stored as nine values in a row,
        // so a rotation that starts as zeros becomes the identity.
        camera.rotation[0] = camera.rotation[4] = camera.rotation[8] = 1.0f;
        // The cameras stand at -0.05 and 0.05 on x, so the pair has a baseline of 0.1 and the two
        // extrinsics are not equal.
        camera.translation[0] = c == 0 ? -0.05f : 0.05f;
        const float intrinsics[5] = {280.5f, 281.25f, 320.75f, 200.125f, 0.75f};
        std::copy(intrinsics, intrinsics + 5, camera.intrinsics);
        camera.width = 640;
        camera.height = 400;
    }
    FqSlam::save_slam_config_to_file(config, (folder / "slam_config.txt").string());
    FqSlam::save_stereo_calibration_to_file(stereo, (folder / "stereo_calibration.txt").string());
    // Both files are read into memory here, which has to happen before the folder is removed
    // below.
    Seeds seeds = {{"slam_config.txt", readFile(folder / "slam_config.txt")},
                   {"stereo_calibration.txt", readFile(folder / "stereo_calibration.txt")}};
    fs::remove_all(folder);
    return seeds;
}

// One report of every layout the dispatch tells apart.
Seeds hidReports() {
    namespace rep = wq::test::reports;
    // Each report is set up with different values in neighbouring fields, mostly of mixed sign, so
    // a parser that swaps axes or drops a sign gives a visibly different result.
    rep::ImuDefault imu;
    imu.t0 = 1000;
    imu.accel = {0.1f, 0.2f, 9.8f};
    imu.gyro = {0.01f, -0.02f, 0.03f};
    imu.temperature = 30.5f;
    rep::ImuAb imuAb;
    imuAb.time = 123456;
    imuAb.gyro = {10, -20, 30};
    imuAb.accel = {100, 200, 16384};
    rep::PoseDefault pose;
    pose.time = 5000;
    pose.translation = {16384, -8192, 4096};
    pose.rotation = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
    pose.confidence = 90;
    rep::PoseAb poseAb;
    poseAb.time = 777777;
    poseAb.translation = {100, 200, 300};
    std::array<std::uint8_t, 40> magnetometer{};
    magnetometer.fill(7);
    // The two GPS halves carry 39 and 41 bytes, not equal shares, and each is filled with its own
    // byte, so they can be told apart after joining. The last entry has a header and nothing
    // behind it, for the path that no handler takes.
    return {
        {"imu_default", rep::imuDefault(imu)},
        {"imu_ab", rep::imuAb(imuAb)},
        {"pose_default", rep::poseDefault(pose)},
        {"pose_ab", rep::poseAb(poseAb)},
        {"raw_imu", rep::rawImu({1, 2, 3, 4})},
        {"gps_half1", rep::gpsHalf(1, Bytes(39, 0x31))},
        {"gps_half2", rep::gpsHalf(2, Bytes(41, 0x32))},
        {"gps_distance", rep::gpsDistance({1, 2, 3, 4, 5, 6, 7})},
        {"magnetometer", rep::magnetometer(magnetometer)},
        {"status", rep::status(12)},
        {"unhandled", rep::withHeader({2, 0x55})},
    };
}

// Device-data blocks with keypoints and 3-D points, behind the layout byte (bits 0..2 the frame
// size index, bits 3..5 the stereo mode less one).
Seeds uvcFrames() {
    using namespace wq::test::frames;
    BlockSpec two;
    two.frameNumber = 42;
    two.deviceTime = 123456789;
    // Pairs of start and end, with the end not included: 0 to 3 and 3 to 5 share out the five
    // keypoints listed below. The last end must equal the number of keypoints, so a keypoint added
    // to the list needs a change here as well.
    two.ranges = {0, 3, 3, 5};
    two.keypoints = {{0, 10, 20}, {1, 630, 390}, {2, 320, 200}, {3, 5, 5}, {4, 600, 10}};
    // Has to agree with the lengths of both `points` and `ids`, which are filled in by hand.
    two.pointCount = 2;
    two.points = {{0.1f, 0.2f, 1.5f}, {-0.3f, 0.1f, 2.0f}};
    two.ids = {7, 9};
    // Starts as a copy, so the first pair of cameras keeps its keypoints, points and ids. The
    // lines after it change the block size and add a time and keypoints for the second pair;
    // changes to `two` must come before this copy to reach both.
    BlockSpec four = two;
    four.size = 93000;
    four.deviceTime4 = 987654321;
    // Splits the three keypoints of the second list in the same way: 0 to 2 and 2 to 3.
    four.ranges2 = {0, 2, 2, 3};
    four.keypoints2 = {{0, 11, 21}, {1, 100, 100}, {2, 200, 300}};
    // The layout byte stores the stereo mode less one. So 2 | (2 << 3) = 18 is size index 2 in
    // mode 3, 0 | (5 << 3) = 40 is index 0 in mode 6, and 4 | (2 << 3) = 20 is index 4 in mode 3.
    return {
        {"two_cameras_images_and_data", prefixed(2 | (2 << 3), stereoBlock(two))},
        {"two_cameras_data_only", prefixed(0 | (5 << 3), stereoBlock(two))},
        {"four_cameras_images_and_data", prefixed(4 | (2 << 3), stereoBlock(four))},
        {"colour", prefixed(7, Bytes(4096, 0x80))},
    };
}

// IMU calibration buffers of both models, rig calibrations' binary forms (two UCMXI cameras, four
// SEUCM cameras) and a text form.
Seeds slamCalibration() {
    // The buffer holds signed bytes and a seed holds unsigned ones. Reading it through an unsigned
    // pointer keeps the bit patterns: -1 becomes 0xFF.
    auto bytesOfBuffer = [](const std::vector<std::int8_t>& buffer) {
        return Bytes(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                     reinterpret_cast<const std::uint8_t*>(buffer.data()) + buffer.size());
    };
    // The buffer is an owning pointer paired with its length. The local `b` keeps the memory alive
    // while the bytes are copied; taking the pointer from a temporary would leave it dangling.
    auto binary = [](const CalibrationXModel& rig) {
        const CalibrationBuffer b = rig.buffer();
        return Bytes(b.first.get(), b.first.get() + b.second);
    };
    std::ostringstream text;
    // The same two-camera rig as in the binary seed below, so text and binary forms of one
    // calibration are both in the corpus.
    calib_test::rig_of(1, 2).output_raw(text);
    return {
        {"imu_offset_model.bin", bytesOfBuffer(wq::test::OffsetValues{}.calibration().buffer())},
        {"imu_extended_model.bin", bytesOfBuffer(wq::test::extendedCalibration().buffer())},
        {"rig_two_ucmxi.bin", binary(calib_test::rig_of(1, 2))},
        {"rig_four_seucm.bin", binary(calib_test::rig_of(8, 4))},
        {"rig_two_ucmxi.txt", bytesOf(text.str())},
    };
}

// Frames of even, odd and one-pixel sizes behind their 16-bit width and height.
Seeds yuvFrames() {
    auto frame = [](std::uint16_t w, std::uint16_t h) {
        // Width and height go in low byte first: 64 x 48 gives 40 00 30 00 in hexadecimal.
        Bytes out = {static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8),
                     static_cast<std::uint8_t>(h & 0xFF), static_cast<std::uint8_t>(h >> 8)};
        // A full luma plane and two chroma planes with halved sides, rounded down. 6 x 4 needs 24
        // + 2 * 3 * 2 = 36 bytes, 5 x 3 needs 15 + 2 * 2 * 1 = 19, and 1 x 7 needs 7, since half
        // of one pixel rounds to no chroma at all. The casts to `std::size_t` keep the products
        // from being worked out in a narrower type.
        const std::size_t bytes = std::size_t{w} * h + 2 * std::size_t{w / 2u} * (h / 2u);
        for (std::size_t j = 0; j < bytes; ++j) out.push_back(static_cast<std::uint8_t>(j * 7 + 16));
        return out;
    };
    return {{"frame_6x4", frame(6, 4)}, {"frame_5x3", frame(5, 3)}, {"frame_1x7", frame(1, 7)},
            {"frame_64x48", frame(64, 48)}};
}

// Lens-shading gain files behind their claimed width and height (16-bit little-endian): a valid
// 8 × 4 file (two tables of floats), one float short, and one byte long.
Seeds lensShading() {
    // The length is passed apart from the width and height, so that a seed can claim one size and
    // carry another.
    auto file = [](std::uint16_t w, std::uint16_t h, std::size_t bytes) {
        Bytes out = {static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8),
                     static_cast<std::uint8_t>(h & 0xFF), static_cast<std::uint8_t>(h >> 8)};
        for (std::size_t j = 0; j < bytes; ++j) {
            // 1.0f + a small slope per pixel, little-endian.
            const float gain = 1.0f + 0.01f * static_cast<float>(j / 4);
            // The float's bits are copied into an integer and sent out by shifts, which gives
            // little-endian bytes on any host. j / 4 picks the float and j % 4 the byte in it: j =
            // 5 is byte 1 of the second float, 1.01.
            std::uint32_t bits;
            std::memcpy(&bits, &gain, 4);
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * (j % 4))));
        }
        return out;
    };
    // A valid file is 8 * 4 pixels * 2 tables * 4 bytes = 256 bytes. Taking away 4 drops one whole
    // float, while 257 leaves a stray byte that is not a whole float.
    return {{"valid_8x4", file(8, 4, 256)}, {"short_8x4", file(8, 4, 252)}, {"long_8x4", file(8, 4, 257)}};
}

// ToF frames for the tangent planes: width, height (16-bit little-endian), type code, then pixel
// bytes that the entry repeats to fill the frame. The first 24 rows of a rendered noisy VGA frame of
// the room (repeated down the frame), a VGA frame of 100 bytes repeated, a frame one column
// short, and one without pixels.
Seeds tofTangentPlanes() {
    auto header = [](std::uint16_t w, std::uint16_t h, std::uint8_t type) {
        return Bytes{static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8),
                     static_cast<std::uint8_t>(h & 0xFF), static_cast<std::uint8_t>(h >> 8), type};
    };
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), wq::test::tofVgaModel());
    const wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(2.0), 2);
    Bytes rendered = header(640, 480, 5);
    // Skips 200 rows of 640 floats, so the 24 rows used come from further down the picture than
    // its top edge. The pointer refers into `f`, which must stay alive until the last insert
    // below.
    const auto* depth = reinterpret_cast<const std::uint8_t*>(f.depth.data() + 200 * 640);
    rendered.insert(rendered.end(), depth, depth + 24 * 640 * sizeof(float));
    Bytes repeated = header(640, 480, 5);
    // 100 bytes are 25 floats, far less than one row, so repeating them gives a pattern that does
    // not line up with the 640-pixel width.
    repeated.insert(repeated.end(), depth, depth + 100);
    Bytes narrow = header(639, 480, 5);
    // The floats are taken in one run from rows that are 640 wide, while this header says 639.
    // Each row of the seed therefore starts one pixel earlier in the picture than the row before,
    // and the image is sheared.
    narrow.insert(narrow.end(), depth, depth + 24 * 639 * sizeof(float));
    return {{"rendered_vga", rendered}, {"repeated_100_bytes", repeated}, {"narrow_639x480", narrow},
            {"no_pixels", header(640, 480, 5)}};
}

// Plane-manager frames: signed 16-bit width and height, type, six pose floats, then depths. A
// rendered 224 × 172 frame seen from a known pose, the same with a few depths only (the rest
// padded), and the sizes and types the path refuses.
Seeds tofPlanes() {
    // Makes a 29-byte header: two bytes each for width and height, one for the type and six floats
    // of four bytes. The numbers are copied in the host's byte order, and the sign of the width
    // survives, as the seed with -224 needs.
    auto header = [](std::int16_t w, std::int16_t h, std::uint8_t type, std::array<float, 6> pose) {
        Bytes out(5 + sizeof(pose));
        std::memcpy(out.data(), &w, 2);
        std::memcpy(out.data() + 2, &h, 2);
        out[4] = type;
        std::memcpy(out.data() + 5, pose.data(), sizeof(pose));
        return out;
    };
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel());
    const wq::test::TofFrame f = renderer.render(wq::test::tofPathPose(1.0), 1);
    const std::array<float, 6> pose = {1.2f, 0.3f, -0.2f, 3.0f, 1.4f, 2.5f};
    Bytes rendered = header(224, 172, 5, pose);
    const auto* depth = reinterpret_cast<const std::uint8_t*>(f.depth.data());
    rendered.insert(rendered.end(), depth, depth + f.depth.size() * sizeof(float));
    Bytes few = header(224, 172, 5, pose);
    // `depth` is a byte pointer, so rows are counted as 224 floats of 4 bytes. This takes rows 80
    // to 89, 8960 bytes in all.
    few.insert(few.end(), depth + 80 * 224 * 4, depth + 90 * 224 * 4);
    // This seed and the one with the negative width carry 400 real depth bytes, so they differ
    // from a normal frame in the header and not by being empty.
    Bytes wide = header(1001, 10, 5, pose);
    wide.insert(wide.end(), depth, depth + 400);
    Bytes negative = header(-224, 172, 5, pose);
    negative.insert(negative.end(), depth, depth + 400);
    // Type 0 with one byte per pixel: 16 * 12 = 192 bytes, borrowed from the float data merely as
    // varied byte values.
    Bytes bytes = header(16, 12, 0, pose);
    bytes.insert(bytes.end(), depth, depth + 16 * 12);
    return {{"rendered_224x172", rendered}, {"ten_rows_padded", few}, {"wide_1001x10", wide},
            {"negative_width", negative}, {"byte_image", bytes}, {"no_depths", header(224, 172, 5, pose)}};
}

// Stream-view frames: format, 12-bit width and height, colour index, then the frame. Each format
// at its exact size and one byte short, sizes that no frame of the format has, and a JPEG.
Seeds viewerFrames() {
    // Takes the byte count separately from the size in the header, which lets the calls below make
    // frames that are exact, short or at odds with their format.
    auto frame = [](std::uint8_t type, std::uint16_t w, std::uint16_t h, std::uint8_t colour, std::size_t bytes) {
        Bytes out = {type, static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8),
                     static_cast<std::uint8_t>(h & 0xFF), static_cast<std::uint8_t>(h >> 8), colour};
        for (std::size_t j = 0; j < bytes; ++j) out.push_back(static_cast<std::uint8_t>(j * 13 + 40));
        return out;
    };
    const std::size_t pixels = 8 * 4;
    // Indexed by the format number, for an 8 x 4 frame of 32 pixels: 32, 96, 64, 48, 0, 128, 64
    // and 64 bytes. A new format needs its entry at its own index and a higher loop bound below.
    const std::size_t need[] = {pixels, 3 * pixels, 2 * pixels, pixels * 3 / 2, 0, 4 * pixels, 2 * pixels, 2 * pixels};
    Seeds seeds;
    for (std::uint8_t type = 0; type < 8; ++type) {
        // Format 4 is the JPEG, whose length does not follow from its size. It has to be skipped:
        // its entry is 0, and 0 - 1 in an unsigned type would ask `frame` for a huge number of
        // bytes.
        if (type == 4) continue;
        seeds.emplace_back("format" + std::to_string(type) + "_8x4", frame(type, 8, 4, type == 5 ? 2 : 0, need[type]));
        seeds.emplace_back("format" + std::to_string(type) + "_short", frame(type, 8, 4, 0, need[type] - 1));
    }
    // 7 x 4 at two bytes per pixel is 56 bytes, so the length fits the claimed size and the odd
    // width is the one thing out of the ordinary.
    seeds.emplace_back("yuyv_odd_width", frame(2, 7, 4, 0, 2 * 7 * 4));
    // 8 * 5 * 3 / 2 = 60 bytes, again a length that fits the size, this time with an odd height.
    seeds.emplace_back("i420_odd_height", frame(3, 8, 5, 0, 8 * 5 * 3 / 2));
    // OpenCV takes rows before columns, so this picture is 24 wide and 16 high, as the header
    // below says. The gradients reach 10 * 23 = 230 and 15 * 15 = 225, which still fit in a byte.
    cv::Mat picture(16, 24, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(10 * x), static_cast<uchar>(15 * y), 90);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", picture, jpeg);
    // Asks for a header with no pixel bytes; the encoded picture is then added behind it.
    Bytes jpegFrame = frame(4, 24, 16, 0, 0);
    jpegFrame.insert(jpegFrame.end(), jpeg.begin(), jpeg.end());
    seeds.emplace_back("jpeg_24x16", jpegFrame);
    return seeds;
}

// Device frames for the viewer's stream models: stream (0 ToF, 1 SGBM, 2 colour, 3 RGB-D), type or
// codec, 12-bit width and height, settings, then the frame: each kind at its exact size and one
// byte short, and a JPEG.
Seeds viewerStreams() {
    auto frame = [](std::uint8_t stream, std::uint8_t kind, std::uint16_t w, std::uint16_t h, std::uint8_t settings,
                    std::size_t bytes) {
        Bytes out = {stream, kind, static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8),
                     static_cast<std::uint8_t>(h & 0xFF), static_cast<std::uint8_t>(h >> 8), settings};
        // Every seventh byte is zero, beginning with the first, and the others vary. Zero values
        // are thus spread over the frame at changing offsets within the pixels.
        for (std::size_t j = 0; j < bytes; ++j) out.push_back(static_cast<std::uint8_t>(j % 7 == 0 ? 0 : j * 29 + 3));
        return out;
    };
    const std::size_t pixels = 16 * 8;
    Seeds seeds;
    // Type number and exact length of a 16 x 8 frame: 256, 512 and 256 bytes. The loop makes one
    // seed of that length and one a byte short for each type.
    const std::pair<std::uint8_t, std::size_t> tof[] = {{0, 2 * pixels}, {1, 4 * pixels}, {2, 2 * pixels}};
    for (const auto& [type, need] : tof) {
        // `std::to_string` turns the 8-bit type number into an int first, so the name gets the
        // digit and not a control character.
        seeds.emplace_back("tof" + std::to_string(type) + "_16x8", frame(0, type, 16, 8, 0, need));
        seeds.emplace_back("tof" + std::to_string(type) + "_short", frame(0, type, 16, 8, 0, need - 1));
    }
    seeds.emplace_back("tof_cloud", frame(0, 3, 16, 8, 0, 12 * pixels));
    seeds.emplace_back("sgbm_depth_filled", frame(1, 1, 16, 8, 0x25, 2 * pixels));
    seeds.emplace_back("sgbm_depth_short", frame(1, 1, 16, 8, 0x01, 2 * pixels - 1));
    seeds.emplace_back("sgbm_disparity", frame(1, 0, 16, 8, 0x00, pixels));
    seeds.emplace_back("colour_yuyv", frame(2, 0, 16, 8, 0, 2 * pixels));
    // With odd sides the chroma planes are rounded up here: 15 x 7 gives 8 x 4 for each, so the
    // frame is 105 + 2 * 32 = 169 bytes. This is not the rounding `yuvFrames` uses, which halves
    // downwards.
    seeds.emplace_back("colour_i420_odd", frame(2, 1, 15, 7, 0, 15 * 7 + 2 * 8 * 4));
    seeds.emplace_back("colour_i420_short", frame(2, 1, 16, 8, 0, pixels * 3 / 2 - 1));
    // Seven bytes for each of the 128 pixels, 896 in all.
    seeds.emplace_back("rgbd_16x8", frame(3, 0, 16, 8, 0, 7 * pixels));
    cv::Mat picture(8, 16, CV_8UC3, cv::Scalar(30, 140, 220));
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", picture, jpeg);
    Bytes jpegFrame = frame(2, 2, 16, 8, 0, 0);
    jpegFrame.insert(jpegFrame.end(), jpeg.begin(), jpeg.end());
    seeds.emplace_back("colour_jpeg", jpegFrame);
    return seeds;
}

// A HID engine on an emulated device whose flash the engine's own writers fill; an exchange's
// replies, as the device handed them out, become a seed behind the byte that picks the exchange.
class RecordedHid {
public:
    // The scope members have put the emulated USB bus, HID device and clock in place before this
    // body runs, so the engine made here works against them. Bus 1, port 1, report id 1 and
    // 63-byte reports are the same values the scripted device uses, which lets the recorded
    // replies be played back there.
    RecordedHid() {
        wq::hid::log::logger().set_level(spdlog::level::off);
        m_bus.init(&m_context);
        wq::test::EmulatedDeviceSpec usb;
        usb.bus = 1;
        usb.ports = {1};
        m_id = m_hid.plug(usb, {});
        libusb_device** list = nullptr;
        // Finds the plugged device by its bus address and opens it. The list is given back
        // afterwards with its device references, as in libusb; the opened handle is used on its
        // own from then on. If the listing fails, the count is negative and the loop does not run.
        const ssize_t count = m_bus.get_device_list(m_context, &list);
        for (ssize_t i = 0; i < count; ++i) {
            if (m_bus.get_device_address(list[i]) == m_bus.address(m_id)) {
                m_bus.open(list[i], &m_handle);
            }
        }
        m_bus.free_device_list(list, 1);
        m_engine = std::make_unique<FqSlam::HID_Private>();
        m_engine->initUsb(m_context, m_handle, 1, 63);
    }
    // The engine was given the handle and the context, so it must be gone before either is closed.
    // The members follow in reverse order of declaration after this body.
    ~RecordedHid() {
        m_engine.reset();
        m_bus.close(m_handle);
        m_bus.exit(m_context);
    }

    FqSlam::HID_Private& engine() { return *m_engine; }
    wq::test::EmulatedHid& hid() { return m_hid; }
    wq::test::EmulatedUsbBus::DeviceId id() const { return m_id; }

    // The selector byte, then every reply the exchange read.
    Bytes record(std::uint8_t selector, const std::function<void()>& exchange) {
        // Drops the calls logged so far. Without this a seed would also hold the replies of
        // earlier exchanges and of the writes that filled the flash.
        m_hid.clearCalls(m_id);
        exchange();
        Bytes seed{selector};
        for (const wq::test::HidCall& call : m_hid.calls(m_id)) {
            // Keeps just the reads that returned data. Reports the engine sent and reads that
            // failed are in the same log but are not replies, so playing them back would put the
            // sequence out of step.
            if (call.kind == wq::test::HidCall::GetInputReport && call.result > 0) {
                Bytes reply = call.bytes;
                // Gives each reply the same length, padded with zeros. The scripted device cuts
                // its input at fixed 63-byte steps, so a reply of another length would shift all
                // those after it. With 63-byte replies the third one starts at byte 1 + 2 * 63 =
                // 127 of the seed.
                reply.resize(wq::test::EmulatedHid::kReportLength, 0);
                seed.insert(seed.end(), reply.begin(), reply.end());
            }
        }
        return seed;
    }

private:
    // The order of these members matters. The HID device is built on the bus, each scope on the
    // object it installs, and the engine comes last; destruction runs the other way, so the scopes
    // end before the objects they refer to.
    wq::test::EmulatedUsbBus m_bus;
    wq::test::EmulatedHid m_hid{m_bus};
    wq::test::FakeClock m_clock;
    wq::test::ScopedUsbBackend m_usbScope{m_bus};
    wq::test::ScopedHidBackend m_hidScope{m_hid};
    wq::test::ScopedClock m_clockScope{m_clock};
    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
    wq::test::EmulatedUsbBus::DeviceId m_id = 0;
    std::unique_ptr<FqSlam::HID_Private> m_engine;
};

// A rotation about z by `angle` radians, with x chosen by the caller and fixed values for y and z.
// The three translation parts are unequal and one is negative, so a swap of axes in an encoding
// can be noticed.
FqSlam::transform rigTransform(double angle, double x) {
    FqSlam::transform t{};
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double r[9] = {c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0};
    std::copy(r, r + 9, t.rotation);
    t.translation[0] = x;
    t.translation[1] = 0.0125;
    t.translation[2] = -0.5;
    return t;
}

// Derives a whole intrinsic set from a focal length and a size. For 1400, 1920 and 1080 it gives
// fy = 1400.5, u0 = 960.25 and v0 = 539.25. The offsets and distortion terms are sums of powers of
// two, so they are stored exactly; the distortion terms not set stay zero.
FqSlam::pdm rigPdm(double f, double width, double height) {
    FqSlam::pdm p{};
    p.fx = f;
    p.fy = f + 0.5;
    p.u0 = width / 2 + 0.25;
    p.v0 = height / 2 - 0.75;
    p.k[0] = 0.125;
    p.k[1] = -0.0625;
    p.width = width;
    p.height = height;
    return p;
}

// The selector numbers are the fuzz entry's (hid_calibration_entry.cpp).
Seeds hidCalibration() {
    // Works in two steps on one device: first the engine's writers fill the emulated flash, then
    // each read is recorded as a seed. The writes must come first, since a read of flash that was
    // not filled would record other replies.
    RecordedHid device;
    FqSlam::HID_Private& e = device.engine();
    FqSlam::rgb_calibration rgb{};
    rgb.extrinsic = rigTransform(0.5, 0.03);
    rgb.intrinsic1080 = rigPdm(1400, 1920, 1080);
    rgb.intrinsic720 = rigPdm(930, 1280, 720);
    rgb.intrinsic480 = rigPdm(460, 640, 480);
    e.writeRGBCalibration(rgb);
    FqSlam::pdm_calibration tof{rigTransform(-0.25, 0.01), rigPdm(210, 224, 172)};
    e.writeToFCalibration(tof);
    FqSlam::stereo_pdm_calibration stereo{};
    stereo.calibrations[0] = {rigTransform(0.0, -0.03), rigPdm(460, 1280, 1440)};
    stereo.calibrations[1] = {rigTransform(0.125, 0.03), rigPdm(461, 1280, 1440)};
    // The same pair of calibrations is stored for the display and, in the next line, for the
    // fisheye cameras, so the two later reads differ by where they look and not by what was
    // written.
    e.writeStereoDisplay(stereo);
    e.writeStereoFisheyesPDMCalibration(stereo);
    FqSlam::stereo_fisheyes fisheyes{};
    for (int c = 0; c < 2; ++c) {
        fisheyes.calibrations[c].extrinsic = rigTransform(0.0625 * c, c == 0 ? -0.05 : 0.05);
        fisheyes.calibrations[c].intrinsic = {280.5, 281.25, 320.75, 200.125, 0.75, 640, 400};
    }
    e.writeStereoFisheyesCalibration(fisheyes, 2);
    std::array<std::uint8_t, 432> buffer{};
    // The product is cut to a byte, so the pattern wraps: i = 19 gives 248 and i = 20 gives 261 -
    // 256 = 5.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 13 + 1);
    e.writeFisheyesBufferCalibration(buffer);
    std::array<std::int8_t, 174> imu{};
    // Byte 0 is set to 1 and bytes 1 to 3 stay zero; the pattern starts at byte 4, where the value
    // is 12.
    imu[0] = 1;
    for (std::size_t i = 4; i < imu.size(); ++i) imu[i] = static_cast<std::int8_t>(i * 3);
    e.writeImuCalib(imu);

    Seeds seeds;
    // The structure filled by the read is thrown away: what counts is the log of replies that
    // `record` collects meanwhile. The first argument is the selector byte. Selectors 2, 9 and 11
    // get no seed here.
    seeds.emplace_back("read_rgb", device.record(0, [&] { FqSlam::rgb_calibration c{}; e.readRGBCalibration(c); }));
    seeds.emplace_back("read_tof", device.record(1, [&] { FqSlam::pdm_calibration c{}; e.readToFCalibration(c); }));
    seeds.emplace_back("read_stereo_display",
                       device.record(3, [&] { FqSlam::stereo_pdm_calibration c{}; e.readStereoDisplay(c); }));
    seeds.emplace_back("read_stereo_fisheyes_pdm", device.record(4, [&] {
        FqSlam::stereo_pdm_calibration c{};
        e.readStereoFisheyesPDMCalibration(c);
    }));
    seeds.emplace_back("read_stereo_fisheyes", device.record(5, [&] {
        FqSlam::stereo_fisheyes c{};
        int version = 0;
        e.readStereoFisheyesCalibration(c, version);
    }));
    seeds.emplace_back("read_fisheyes_buffer", device.record(6, [&] {
        std::array<std::uint8_t, 432> b{};
        e.readFisheyesBufferCalibration(b);
    }));
    seeds.emplace_back("read_imu_block", device.record(7, [&] {
        std::array<std::int8_t, 174> b{};
        e.readImuCalib(b);
    }));
    // Calls the overload that takes two float arrays, where the seed before used the one for the
    // raw block, so the same stored data is read through both.
    seeds.emplace_back("read_imu_floats", device.record(8, [&] {
        std::array<float, 14> a{};
        std::array<float, 14> b{};
        e.readImuCalib(a, b);
    }));
    // The values the entry writes (hid_calibration_entry.cpp).
    FqSlam::rgb_calibration written{};
    written.extrinsic.rotation[0] = written.extrinsic.rotation[4] = written.extrinsic.rotation[8] = 1.0;
    written.extrinsic.translation[0] = 0.0625;
    written.extrinsic.translation[1] = -0.25;
    // `p` refers to the 1080 set itself. The other two sets are copied from it afterwards, so its
    // fields have to be complete before that assignment.
    FqSlam::pdm& p = written.intrinsic1080;
    p.fx = 280.5, p.fy = 281.25, p.u0 = 320.75, p.v0 = 200.125, p.width = 640, p.height = 400;
    written.intrinsic720 = written.intrinsic480 = p;
    // Reuses the array with a new pattern. The values written to flash earlier are no longer
    // needed, because the read of this buffer has already been recorded.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7);
    // For a write, the seed holds the replies the engine reads while it is writing, not the bytes
    // it sends. These exchanges change the emulated flash, so they stand after all the recorded
    // reads.
    seeds.emplace_back("write_rgb", device.record(10, [&] { e.writeRGBCalibration(written); }));
    seeds.emplace_back("write_fisheyes_buffer", device.record(12, [&] { e.writeFisheyesBufferCalibration(buffer); }));
    return seeds;
}

// Version texts as text, and the replies to the version, uuid and feature requests.
Seeds versionTexts() {
    RecordedHid device;
    FqSlam::HID_Private& e = device.engine();
    device.hid().setFeatures(device.id(), 3, 0x0001F0FF);
    // Records the three requests as one run and then takes the selector byte off, since the seeds
    // of this target are the bare replies. Skipping one byte is valid even when nothing was
    // answered, because `record` puts the selector in first. The order of the requests fixes the
    // order of the replies in the seed.
    auto replies = [&] {
        Bytes all;
        const Bytes seed = device.record(0, [&] {
            e.readVersion();
            e.readUuid();
            (void)e.getFeatures();
        });
        all.assign(seed.begin() + 1, seed.end());
        return all;
    };
    Seeds seeds = {{"software_hardware.txt", bytesOf("V2.3P5|GRAYFINCH|x|V1.3")},
                   {"three_numbers.txt", bytesOf("3.2.1")},
                   {"two_numbers.txt", bytesOf("v1.7")}};
    seeds.emplace_back("replies_default", replies());
    // The device answers with new texts from here on, so the second recording has to come after
    // both setters and the first one before them.
    device.hid().setVersionText(device.id(), "V12.40|KESTREL|rev b|V1.9.2");
    device.hid().setUuid(device.id(), "0123456789ABCDEF0123456789ABCDEF");
    seeds.emplace_back("replies_long_uuid", replies());
    return seeds;
}

// Map messages as setMap sends them (its 16-byte header with the length at bytes 4..7) around the
// map reader's own corpus maps, the same maps as files, and a message announcing more than it holds.
Seeds vscMapExchange() {
    const fs::path& data = g_dataFolder;
    // Builds the header with a zero length and then fills bytes 4 to 7 from the map's size, low
    // byte first. A map of 300 bytes (0x12C) gives 2C 01 00 00; an empty map leaves the length at
    // zero, with the header alone as the message.
    auto message = [](const Bytes& map) {
        Bytes out = {0x0B, 0xFF, 0x01, 0x00, 0, 0, 0, 0, 0x6F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
        for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(map.size() >> (8 * i));
        out.insert(out.end(), map.begin(), map.end());
        return out;
    };
    // The map corpus must already be in the data folder: a file that cannot be opened reads as
    // empty, and the messages would then announce a length of zero. It is not among the targets
    // `main` clears, so this run leaves it in place.
    const Bytes tiny = readFile(data / "map_corpus" / "tiny_map.bin");
    const Bytes empty = readFile(data / "map_corpus" / "empty_map.bin");
    Bytes cut = message(tiny);
    // Cuts the finished message to half while its header still gives the full length.
    cut.resize(cut.size() / 2);
    return {{"message_tiny_map", message(tiny)}, {"message_empty_map", message(empty)},
            {"message_no_map", message({})}, {"message_cut", cut}, {"tiny_map.bin", tiny}};
}

// The SLAM library's files as its writers make them: IMU calibrations of both models as binary and
// text files, a rig calibration as binary and text files, a replay folder's "cfg" and a pose text.
Seeds slamFiles() {
    const fs::path folder = fs::temp_directory_path() / "wq-fuzz-seeds-slam-files";
    fs::create_directories(folder);
    Seeds seeds;
    const std::pair<const char*, std::vector<std::int8_t>> imu[] = {
        {"imu_offset", wq::test::OffsetValues{}.calibration().buffer()},
        {"imu_extended", wq::test::extendedCalibration().buffer()}};
    for (const auto& [name, buffer] : imu) {
        // Rebuilds a calibration object from its binary buffer, as the file export is a method of
        // that object. The result can be null, which is checked before each export.
        const auto model = fq::ImuCalibration::create_from_buffer(buffer);
        // The path is all the export call gets, so the extension is the one thing that differs
        // between the two files of a model.
        for (const char* extension : {".bin", ".txt"}) {
            const fs::path path = folder / (std::string(name) + extension);
            if (model && model->export_to_file(path.string())) {
                seeds.emplace_back(path.filename().string(), readFile(path));
            }
        }
    }
    const CalibrationXModel rig = calib_test::rig_of(8, 4);
    if (rig.save_binary((folder / "rig.bin").string())) seeds.emplace_back("rig_four_seucm.bin", readFile(folder / "rig.bin"));
    if (rig.output_raw((folder / "rig.txt").string())) seeds.emplace_back("rig_four_seucm.txt", readFile(folder / "rig.txt"));
    seeds.emplace_back("cfg_three", bytesOf("3\n"));
    // Eigen expects a unit vector as the axis of an angle-axis rotation; without the call to
    // `normalized` the matrix would not be a rotation.
    w::PoseT pose(fq::Transform_<double>(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
                                         Eigen::Vector3d(0.5, -1.25, 2.0)),
                  12.625);
    std::ostringstream text;
    // 17 significant digits are enough to give back each double exactly when the text is read; the
    // stream's default of six would round the rotation.
    text.precision(17);
    text << pose;
    seeds.emplace_back("pose.txt", bytesOf(text.str()));
    fs::remove_all(folder);
    return seeds;
}

// The per-device dynamic calibration file: an empty and a full store as the writer makes them
// (version 3), the older versions 1 and 2, a cut file and an unknown version.
Seeds dynamicCalibration() {
    const fs::path folder = fs::temp_directory_path() / "wq-fuzz-seeds-dynamic-calibration";
    fs::create_directories(folder);
    Seeds seeds;
    fq::pfil::DynamicCalibrationStorage store("seed", folder.string());
    // Written before any value is set, which is what makes it the empty store. The full store goes
    // to the same file name later, so this one has to be read back now.
    if (store.write()) seeds.emplace_back("empty_v3.wqcd", readFile(folder / "seed.wqcd"));
    fq::pfil::DynamicCalibrationStorage::Points gyro, acc;
    // Sixteen points with first values 5 apart, 0 to 75 for the gyroscope and 0.5 to 75.5 for the
    // accelerometer. The last value differs from point to point, from 1e-8 to 1.6e-7 in one list
    // and from 1e-4 down to 6.25e-6 in the other.
    for (int i = 0; i < 16; ++i) {
        gyro.push_back({5.0 * i, 0.001 * std::sin(i), 1e-8 * (i + 1)});
        acc.push_back({5.0 * i + 0.5, 0.01 * std::cos(i), 1e-4 / (i + 1)});
    }
    store.setGyroOffset(gyro, gyro, gyro);
    // The middle list is left empty on purpose of coverage: the full store thus has an empty list
    // between two filled ones.
    store.setAccOffset(acc, {}, acc);
    store.setExtR(3, Eigen::AngleAxisd(0.01, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix());
    if (store.write()) {
        const Bytes full = readFile(folder / "seed.wqcd");
        seeds.emplace_back("full_v3.wqcd", full);
        // Half of a valid file, so the beginning is well formed and the data stops part of the way
        // through.
        seeds.emplace_back("cut_v3.wqcd", Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2)));
    }
    // The two older versions are spelled out by hand, because the writer makes version 3. The
    // first number is the version.
    seeds.emplace_back("v1.wqcd", bytesOf("1\n12\n0 1 0 -1 0 0 0 0 1\n0.1 0.2 0.3 0.4 0.5\n"));
    // In the second half each list starts with its number of rows: 2 and two rows, then 0, then 1
    // and one row. A change to the rows needs the count changed with it.
    seeds.emplace_back("v2.wqcd", bytesOf("2\n-1\n1 0 0 0 1 0 0 0 1\n1 2 3 4 5\n"
                                          "2\n20 0.001 1e-08\n60.5 -0.002 2e-08\n0\n1\n30 0 1e-06\n"));
    seeds.emplace_back("v4.wqcd", bytesOf("4\n0\n0\n0\n0\n0\n0\n-1\n1 0 0 0 1 0 0 0 1 \n"));
    fs::remove_all(folder);
    return seeds;
}

// The HID sensor records behind the converter's selector byte: a GPS distance record whole, one
// byte short and one byte long, a magnetometer record whole and one byte short.
Seeds hidSensorRecords() {
    const Bytes distance = {0x00, 0x59, 0x59, 0x10, 0x27, 0xE8, 0x03, 0x00, 0x00, 0x05};
    // One selector byte and 40 bytes of data. Each data byte equals its own offset, 1 to 40, so a
    // field read from the wrong place shows where it came from.
    Bytes magnetism(41);
    magnetism[0] = 0x01;
    for (std::size_t i = 1; i < magnetism.size(); ++i) magnetism[i] = static_cast<std::uint8_t>(i);
    Bytes longer = distance;
    // The copy gets one byte more than the whole record; `distance` itself is left as it was for
    // the seeds below.
    longer.push_back(0xFF);
    return {{"gps_distance", distance},
            {"gps_distance_short", Bytes(distance.begin(), distance.end() - 1)},
            {"gps_distance_long", longer},
            {"magnetometer", magnetism},
            {"magnetometer_short", Bytes(magnetism.begin(), magnetism.end() - 1)}};
}

// ToF frames: byte 0 the kind (bit 3 IR on, bit 4 sizes exchanged), then width and height.
Seeds tofFrames() {
    const auto frame = [](std::uint8_t control, std::uint16_t w, std::uint16_t h, std::size_t bytes) {
        Bytes out{control, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(h),
                  static_cast<std::uint8_t>(h >> 8)};
        // The remainder by 251 gives values from 0 to 250 that repeat every 251 bytes, a period
        // that does not line up with the rows of the 16-pixel frames.
        for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>((i * 7 + 3) % 251));
        return out;
    };
    // Asks for a header without pixel bytes and then adds 192 real floats, from 0.1 up to about
    // 5.83, since the byte pattern would not give sensible float depths.
    Bytes floats = frame(1, 16, 12, 0);
    for (int i = 0; i < 16 * 12; ++i) {
        const float z = 0.1f + 0.03f * static_cast<float>(i);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&z);
        floats.insert(floats.end(), p, p + sizeof z);
    }
    // 2 | 8 | 16 is kind 2 with IR on and the sizes exchanged, and a plain 2 is the same frame
    // with both off. A 16 x 12 cloud has 12 bytes per pixel, 2304 in all, and its short form lacks
    // exactly one float. The last entry carries 7 bytes for a 3 x 3 frame.
    return {{"depth16_16x12", frame(0, 16, 12, 16 * 12 * 2)},
            {"depth16_short", frame(0, 16, 12, 16 * 12 * 2 - 1)},
            {"depth32_16x12", floats},
            {"ir_on_swapped", frame(2 | 8 | 16, 16, 12, 16 * 12 * 2)},
            {"ir_off", frame(2, 16, 12, 16 * 12 * 2)},
            {"cloud_16x12", frame(3, 16, 12, 16 * 12 * 12)},
            {"cloud_short", frame(3, 16, 12, 16 * 12 * 12 - 4)},
            {"kind5_any", frame(5, 3, 3, 7)}};
}

// Each model type's code and plausible values, and the legacy record's flat lists of three rigs'
// first cameras behind their type codes.
Seeds cameraModelLists() {
    // Each value is turned into a double before its bytes are copied, so the list has eight bytes
    // per number whatever type the container holds.
    auto doubles = [](std::uint8_t type, const auto& values) {
        Bytes out{type};
        for (double v : values) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
            out.insert(out.end(), p, p + sizeof v);
        }
        return out;
    };
    Seeds seeds;
    for (int type = 0; type <= 11; ++type) {
        seeds.emplace_back("model_type" + std::to_string(type), doubles(static_cast<std::uint8_t>(type),
                                                                        calib_test::model_values(type)));
    }
    for (int type : {1, 4, 8}) {
        // Takes the first of the rig's two cameras and flattens its model into one list of
        // numbers.
        seeds.emplace_back("legacy_list_type" + std::to_string(type),
                           doubles(static_cast<std::uint8_t>(type), calib_test::rig_of(type, 2).intrinsic(0).export_var()));
    }
    return seeds;
}

// Device localisation records of the mixed mode: a whole record with four cameras and used points
// of both kinds, the same with a feature range past the arrays, and patch lists (kind, index,
// value) that move the ranges, indices and counts of the entry's own record.
Seeds edgeExchange() {
    wq::test::EdgeDeviceRecord r;
    r.stereo_calibration().nb_cameras(4).state(3).id_first(1).id_second(2).timestamp_us(1000000);
    // Start and end pairs with the end not included. Cameras 0 and 1 share the 40 keypoints filled
    // in below, 0 to 20 and 20 to 40; cameras 2 and 3 have ranges that start again from 0.
    r.feature_range(0, 0, 20).feature_range(1, 20, 40).feature_range(2, 0, 10).feature_range(3, 10, 20);
    for (std::size_t i = 0; i < 40; ++i) r.keypoint(0, i, std::uint16_t(10 * i), 100).feature_flag(i, 1);
    // The first 20 used points refer to indices 0 to 19; the other ten get 10000020 to 10000029.
    // The offset of 10000000 is what sets the second kind apart, and the patch list for used
    // points below tries the values on both sides of it.
    for (std::size_t k = 0; k < 30; ++k) r.used(k, k < 20 ? std::int32_t(k) : 10000000 + std::int32_t(k), std::int32_t(k));
    r.used_range(0, 0, 15).used_range(1, 15, 30).used_i3d_size(30);
    Seeds seeds{{"record_four_cameras", r.bytes}};
    // The first seed holds its own copy of the bytes, so this change reaches the second seed
    // alone. The start stays at 20 and just the end moves.
    r.feature_range(1, 20, 769);
    seeds.emplace_back("record_range_past_the_features", r.bytes);
    // Packs each change into seven bytes: the kind, a 16-bit index and a 32-bit value, both low
    // byte first. {0, 7, 200} becomes 00 07 00 C8 00 00 00. The value is made unsigned before the
    // shifts, so a negative one gives its two's complement bytes: -1 is four times FF.
    auto patches = [](std::initializer_list<std::tuple<std::uint8_t, std::uint16_t, std::int32_t>> list) {
        Bytes out;
        for (const auto& [kind, index, value] : list) {
            out.push_back(kind);
            out.push_back(static_cast<std::uint8_t>(index));
            out.push_back(static_cast<std::uint8_t>(index >> 8));
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * b)));
        }
        return out;
    };
    seeds.emplace_back("patch_feature_ranges", patches({{0, 1, 768}, {0, 2, -1}, {0, 7, 200}}));
    seeds.emplace_back("patch_used_ranges", patches({{1, 1, 2305}, {1, 2, 5}, {4, 0, 1 << 30}}));
    seeds.emplace_back("patch_used_points", patches({{2, 3, 9999999}, {2, 4, 10000000}, {3, 5, 80}, {3, 6, -3}}));
    seeds.emplace_back("patch_cameras_calibration", patches({{5, 0, 2}, {6, 41, 0x7fc00000}, {7, 64780, 4}}));
    return seeds;
}

}  // namespace

// The converter's CSV files: an IMU table at 200 Hz with CR line ends, an image list for the
// fuzz folder's two images, and a table with one row the reader refuses.
Seeds euroc2rec() {
    std::string imu = "#timestamp [ns],w_RS_S_x [rad s^-1],w_RS_S_y [rad s^-1],w_RS_S_z [rad s^-1],"
                      "a_RS_S_x [m s^-2],a_RS_S_y [m s^-2],a_RS_S_z [m s^-2]\r\n";
    // The time moves on by 5,000,000 ns per row, from 1.000 s to 1.025 s. The largest value,
    // 1,025,000,000, still fits a 32-bit int, in which the sum is worked out; many more rows or a
    // later start would need a wider type.
    for (int i = 0; i < 6; ++i)
        imu += std::to_string(1000000000 + 5000000 * i) + ",-0.0020943951023931952,0.017453292519943295," +
               std::to_string(0.001 * i) + ",9.0874956666666655,0.13075533333333333,-3.6938381666666662\r\n";
    Seeds seeds;
    seeds.emplace_back("imu_table.csv", bytesOf(imu));
    // The image times, 1.005 s and 1.015 s, match rows 1 and 3 of the IMU table, so both images
    // lie inside the time the IMU data covers.
    seeds.emplace_back("image_list.csv", bytesOf("#timestamp [ns],filename\n1005000000,a.png\n1015000000,b.png\n"));
    seeds.emplace_back("imu_not_finite.csv", bytesOf("1000000000,0,0,0,0,0,9.8\n1005000000,0,nan,0,0,0,9.8\n"));
    return seeds;
}

// A small recording: IMU samples, a two-camera image set (one image short of pixels), keypoint
// sets with two and three cameras, and the calibration file.
Seeds recordFiles() {
    Seeds seeds;
    wq::test::RecordSequence imu;
    imu.hostTimestampUs = 1'000'000;
    imu.dataType = "imu";
    for (int k = 0; k < 3; ++k) {
        wq::Imu sample;
        sample.gyro = {0.1 * k, 0, 0};
        sample.accel = {0, 0, 9.81};
        sample.hostTimestamp = 1.0 + 0.005 * k;
        // The middle sample alone is marked as saturated, and on the first axis alone, so the flag
        // differs between samples as well as between axes.
        sample.accelSaturation = {k == 1, false, false};
        // The record time is in microseconds and the sample's own time in seconds, but they name
        // the same moment: 1,005,000 and 1.005 for the second sample. Keep the two in step when
        // the spacing changes.
        imu.records.push_back({1'000'000 + 5000 * k, wq::test::recordOf(sample)});
    }
    seeds.emplace_back("imu.bin", wq::test::sequenceFile(imu));

    wq::test::RecordSequence images;
    std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[12]{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    wq::FisheyeImages set;
    set.id = 3;
    set.hostTimestamp = 2.0;
    // Both images share the one array: 4 x 3 uses all twelve bytes and 2 x 2 the first four. The
    // pointers are made with the aliasing constructor, which keeps the array's owner alive and
    // frees it as an array.
    set.images = {{4, 3, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())},
                  {2, 2, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())}};
    images.records.push_back({0, wq::test::recordOf(set)});
    // Built directly with FlatBuffers so that the pixel vector can be shorter than the size says:
    // 5 bytes for a 4 x 3 image that needs 12. The vector is created before the table that holds
    // it, as FlatBuffers does not allow building one inside an open table.
    images.records.push_back({1000, wq::test::finishedBuffer([](flatbuffers::FlatBufferBuilder& fbb) {
        const std::vector<std::uint8_t> data(5, 1);
        const std::vector<flatbuffers::Offset<wq::fbs::GrayScaleImage>> list{
            wq::fbs::CreateGrayScaleImage(fbb, 4, 3, fbb.CreateVector(data))};
        return wq::fbs::CreateFisheyeImagesDirect(fbb, 4, &list, 2.1);
    })});
    seeds.emplace_back("fisheye_images.bin", wq::test::sequenceFile(images));

    wq::test::RecordSequence keypoints;
    // Four floats are two x, y pairs, and the 64 bytes below are two descriptors of 32, which fits
    // the count of 2 given to each camera. All cameras share the same two arrays.
    std::shared_ptr<float[]> xy(new float[4]{1, 2, 3, 4});
    std::shared_ptr<std::uint8_t[]> d(new std::uint8_t[64]{7});
    wq::FisheyeKeyPoints<2, 32> two;
    for (auto& f : two.descriptors) {
        f = {2, std::shared_ptr<const float>(xy, xy.get()), std::shared_ptr<const std::uint8_t>(d, d.get())};
    }
    keypoints.records.push_back({0, wq::test::keypointRecord(two)});
    // The SDK type used above is fixed at two cameras, so the set with three is put together from
    // the generated table functions. Its cameras are given the number 9 and no arrays.
    keypoints.records.push_back({1000, wq::test::finishedBuffer([](flatbuffers::FlatBufferBuilder& fbb) {
        std::vector<flatbuffers::Offset<wq::fbs::Features>> three;
        for (int c = 0; c < 3; ++c) three.push_back(wq::fbs::CreateFeatures(fbb, 9));
        return wq::fbs::CreateFisheyeKeyPointsDirect(fbb, 1, 3.0, 3, &three);
    })});
    seeds.emplace_back("fisheye_keypoints.bin", wq::test::sequenceFile(keypoints));

    wq::CalibrationEx c;
    c.pdcm.push_back({752, 480, 458.6, 457.3, 367.2, 248.4, {-0.28, 0.07, 0.0002, 0.00002, 0}});
    c.ucm.push_back({640, 400, 300, 300, 320, 200, 0.8});
    // This file has two cameras and an IMU calibration. The next one has a single camera and
    // passes an empty optional for the IMU, so the reader meets a file without that part as well.
    seeds.emplace_back("calibration.bin", wq::test::calibrationFile("NEMBRA123456789", {c, c},
                                                                     wq::test::OffsetValues{}.calibration(), 0.002));
    seeds.emplace_back("calibration_uuid.bin",
                       wq::test::calibrationFile("0123abcd-4567-89ab-cdef-0123456789ab", {c}, std::nullopt));
    return seeds;
}

// The record table target: for each table kind a value seed (the kind byte, then the value's
// contents) and a table seed (the kind byte with its high bit, then a buffer the SDK wrote).
Seeds recordTables() {
    Seeds seeds;
    // Takes a function that writes one table into a fresh builder and returns its offset, then
    // finishes the buffer with it as the root. The bytes are copied out because the builder's
    // memory goes away on return.
    auto table = [](auto build) {
        flatbuffers::FlatBufferBuilder fbb;
        fbb.Finish(build(fbb));
        return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
    };
    auto append = [](Bytes& out, const auto& value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), p, p + sizeof value);
    };
    wq::CalibrationEx c;
    // The rotation is a quarter turn about z, and the translation is along x alone.
    c.pose = wq::Transform({0.05, 0, 0}, {0, -1, 0, 1, 0, 0, 0, 0, 1});
    c.pdcm.push_back({752, 480, 458.6, 457.3, 367.2, 248.4, {-0.28, 0.07, 0.0002, 0.00002, 0}});
    c.ucm.push_back({640, 400, 300, 300, 320, 200, 0.8});
    c.seucm.push_back({640, 400, 280, 281, 321, 199, 0.9, 1.1, 0.6, 1.0});
    const std::vector<wq::CalibrationEx> two{c, c};

    // Makes 113 bytes for each kind: the kind, 96 pattern bytes and two doubles. The pattern is
    // offset by the kind and cut to a byte, so kinds 0 and 1 start with 3 and 4. The bytes are not
    // shaped for a certain kind.
    for (std::uint8_t kind = 0; kind < 11; ++kind) {
        Bytes value{kind};
        for (int k = 0; k < 96; ++k) append(value, static_cast<std::uint8_t>(3 + 5 * k + kind));
        append(value, 0.25);
        append(value, 1.0);
        seeds.emplace_back("value_" + std::to_string(kind) + ".bin", value);
    }
    // The first byte is the high bit plus the kind, so 0x80 is kind 0 and 0x87 kind 7. Kinds 3, 8,
    // 9 and 10 have a value seed but no table seed.
    seeds.emplace_back("table_ucm.bin", prefixed(0x80, table([&](auto& fbb) {
                           return wq::fbs::Serialize<wq::UnifiedCameraModel>{}(fbb, c.ucm[0]);
                       })));
    seeds.emplace_back("table_pdcm.bin", prefixed(0x81, table([&](auto& fbb) {
                           return wq::fbs::Serialize<wq::PolynomialDistortionCameraModel>{}(fbb, c.pdcm[0]);
                       })));
    seeds.emplace_back("table_seucm.bin", prefixed(0x82, table([&](auto& fbb) {
                           return wq::fbs::Serialize<wq::SpecialUnifiedCameraModel>{}(fbb, c.seucm[0]);
                       })));
    seeds.emplace_back("table_fisheyes.bin", prefixed(0x84, table([&](auto& fbb) {
                           return wq::fbs::Serialize<wq::FisheyeCameras>{}(fbb, two, 0.002);
                       })));
    seeds.emplace_back("table_imu.bin", prefixed(0x85, table([&](auto& fbb) {
                           return wq::fbs::Serialize<wq::ImuSensorCalibration>{}(
                               fbb, wq::test::OffsetValues{}.calibration());
                       })));
    // Twelve floats for two points, so six for each; the count below must stay in line with the
    // array's length.
    std::shared_ptr<float[]> xyz(new float[12]{1, 2, 3, 0.5f, 0.5f, 0.5f, 4, 5, 6, 0.1f, 0.2f, 0.3f});
    wq::ex::PointCloud cloud;
    cloud.id = 7;
    cloud.count = 2;
    cloud.points = xyz;
    seeds.emplace_back("table_cloud.bin", prefixed(0x86, table([&](auto& fbb) {
                           return wq::fbs::Serialize<wq::ex::PointCloud>{}(fbb, cloud);
                       })));
    // The counts and arrays fit together: three vertices with three floats each, the same for the
    // normals, two texture coordinates per vertex, three indices for one triangle, and 2 x 1
    // texels of four bytes. The raw arrays carry no length, so a count raised without a longer
    // array would make the serialiser read past its end.
    wq::ex::Surface mesh;
    mesh.id = 9;
    mesh.vertexCount = 3;
    mesh.vertices = std::shared_ptr<const float[]>(new float[9]{0, 0, 0, 1, 0, 0, 0, 1, 0});
    mesh.vertexNormals = std::shared_ptr<const float[]>(new float[9]{0, 0, 1, 0, 0, 1, 0, 0, 1});
    mesh.triangleCount = 1;
    mesh.triangles = std::shared_ptr<const std::uint32_t[]>(new std::uint32_t[3]{0, 1, 2});
    mesh.textureCoordinates = std::shared_ptr<const float[]>(new float[6]{0, 0, 1, 0, 0, 1});
    mesh.textureWidth = 2;
    mesh.textureHeight = 1;
    mesh.texture = std::shared_ptr<const std::uint8_t[]>(new std::uint8_t[8]{255, 0, 0, 255, 0, 255, 0, 255});
    seeds.emplace_back("table_surface.bin", prefixed(0x87, table([&](auto& fbb) {
                           return wq::fbs::Serialize<wq::ex::Surface>{}(fbb, mesh);
                       })));
    // A texture of 2^31 - 1 squared texels named over 8 bytes.
    mesh.textureWidth = mesh.textureHeight = std::numeric_limits<std::int32_t>::max();
    // The vectors are created by hand with their true lengths, so no length is worked out from the
    // huge texture size. They come before `CreateSurface` because a table's vectors must be
    // finished before the table is started. The ordinary surface seed was serialised before the
    // size was changed and is not affected.
    seeds.emplace_back("table_surface_huge_texture.bin", prefixed(0x87, table([&](auto& fbb) {
                           const auto v = fbb.CreateVector(mesh.vertices.get(), 9);
                           const auto n = fbb.CreateVector(mesh.vertexNormals.get(), 9);
                           const auto t = fbb.CreateVector(mesh.triangles.get(), 3);
                           const auto texture = fbb.CreateVector(mesh.texture.get(), 8);
                           return wq::fbs::CreateSurface(fbb, 1, 9, v, t, n, 0, mesh.textureWidth,
                                                         mesh.textureHeight, texture);
                       })));
    return seeds;
}

// Rebuilds one corpus folder per table entry: makes the folder, removes its old files, runs the
// maker and writes each seed under its name. A wrong number of arguments ends the run with 2
// before any folder is touched.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <source folder>\n", argv[0]);
        return 2;
    }
    const fs::path data = fs::path(argv[1]) / "tests" / "data";
    // Has to be set before the first maker runs, because `vscMapExchange` reads the map corpus
    // through it and makers take no arguments.
    g_dataFolder = data;
    // The name gives the folder, `<name>_corpus`, and the function its seeds. A new maker has no
    // effect until it is listed here. File names within one maker must differ, as a repeated name
    // would overwrite the earlier seed.
    const std::pair<const char*, Seeds (*)()> targets[] = {
        {"imu_calib_file", imuCalibFile}, {"fisheye_calib_file", fisheyeCalibFile},
        {"display_calib_file", displayCalibFile},
        {"device_description", deviceDescription}, {"cnn_descriptor", cnnDescriptor},
        {"cnn_results", cnnResults}, {"vsc_demux", vscDemux}, {"tof_calibration", tofCalibration},
        {"hid_static_config", hidStaticConfig}, {"edge_text_files", edgeTextFiles}, {"hid_reports", hidReports},
        {"uvc_frames", uvcFrames}, {"slam_calibration", slamCalibration},
        {"yuv_frames", yuvFrames}, {"hid_calibration", hidCalibration}, {"version_texts", versionTexts},
        {"vsc_map_exchange", vscMapExchange}, {"slam_files", slamFiles},
        {"camera_model_lists", cameraModelLists}, {"dynamic_calibration", dynamicCalibration},
        {"hid_sensor_records", hidSensorRecords}, {"edge_exchange", edgeExchange},
        {"record_files", recordFiles},
        {"record_tables", recordTables},
        {"euroc2rec", euroc2rec},
        {"tof_frames", tofFrames},
        {"viewer_frames", viewerFrames},
        {"viewer_streams", viewerStreams},
        {"lens_shading", lensShading},
        {"tof_tangent_planes", tofTangentPlanes},
        {"tof_planes", tofPlanes},
    };
    for (const auto& [name, make] : targets) {
        const fs::path folder = data / (std::string(name) + "_corpus");
        // Creates the corpus folder as well when it does not exist, since parent folders are made
        // along the way. The call does nothing if the folders are there already.
        fs::create_directories(folder / "crashes");
        // Clears seeds left from earlier runs, so one that was renamed or dropped does not stay
        // behind. This also removes files put there by hand. The walk does not go into subfolders
        // and skips what is not a regular file, so the contents of `crashes` are kept.
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) fs::remove(entry.path());
        }
        // Runs after this target's folder has been cleared, so a maker that wanted to read seeds
        // from its own corpus would find none.
        const Seeds seeds = make();
        for (const auto& [file, bytes] : seeds) {
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement. Binary mode keeps line-feed bytes in the data from being changed on
            // platforms that translate them.
            std::ofstream(folder / file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::printf("%s: %zu seeds\n", name, seeds.size());
    }
    return 0;
}
