// The input recorder, read back by a reader written here from the record tables (offsets, field
// types, little-endian), directly and through the loader; the EuRoC excerpt replayed and recorded.
#include "slam_api/src/new_loader/recorder.h"

#include "slam/calibration/imu_calibration_offset.h"
#include "slam_api/src/api_conversions.h"
#include "slam_api/src/new_loader/new_loader.h"
#include "tests/slam_api/session_inputs.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/shared_data.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_slam_device.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

using wq::test::make_imu;
using wq::test::make_set;

// Binary mode keeps the stored bytes as they are. A file that cannot be opened gives an empty
// vector, so its absence shows up later, when the first Reader::get() fails for want of data.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream iterators do not convert to a byte, so the braces still choose the vector's range
    // constructor. Each char turns into an unsigned byte: a stored 0xFF arrives as 255.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Line ends are dropped, and a newline at the very end adds no empty entry. A header and two rows
// therefore give three strings, which is what the "+ 1" in the size checks counts on.
std::vector<std::string> file_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Little-endian fields from a byte buffer; a read past the end fails the test.
class Reader {
public:
    explicit Reader(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {}
    // T must be a plain fixed-size number, since its bytes are copied straight into it. When too
    // few bytes are left, the failure is recorded, the cursor jumps to the end and zero comes
    // back. A missing count is then read as 0, so the loops that depend on it stop instead of
    // running on.
    template <typename T>
    T get() {
        EXPECT_LE(pos + sizeof(T), data.size()) << "record cut short";
        T v{};
        if (pos + sizeof(T) > data.size()) {
            pos = data.size();
            return v;
        }
        // The bytes go through a buffer and memcpy because a field may start at any offset, for
        // instance right after an odd number of pixels, where reading through a cast pointer would
        // be misaligned.
        std::uint8_t le[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i) le[i] = data[pos + i];  // host is little-endian
        std::memcpy(&v, le, sizeof(T));
        pos += sizeof(T);
        return v;
    }
    // Raw run of n bytes, used for pixels. The expectation does not stop the function, so n is
    // then clamped to what is left: with 5 bytes remaining, a request for 12 fails the test and
    // returns 5. The cursor never passes the end, so the subtraction cannot wrap around.
    std::vector<std::uint8_t> bytes(std::size_t n) {
        EXPECT_LE(pos + n, data.size());
        n = std::min(n, data.size() - pos);
        std::vector<std::uint8_t> out(data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + n));
        pos += n;
        return out;
    }
    // Asked after the last expected record, this proves that nothing follows it; one record too
    // many in a file would leave bytes over.
    bool done() const { return pos == data.size(); }
    std::size_t offset() const { return pos; }

private:
    std::vector<std::uint8_t> data;
    std::size_t pos = 0;
};

// Members are grouped by kind and not in file order, so the struct must be filled field by field
// and not copied over whole. The flags stay bytes, so the tests see the stored 0 or 1 and not a
// converted bool.
struct ReadImu {
    double accel[3], gyro[3], magneto[3], temperature, timestamp;
    std::uint8_t flags[3], reserved[5];
    std::int64_t id;
};

// One 104-byte record: accel at 0, flags at 24, reserved 27..31, gyro at 32, magnetometer at 56,
// temperature at 80, timestamp at 88, id at 96.
ReadImu read_imu(Reader& r) {
    ReadImu imu;
    // Offsets are measured from the start of this record, so the checks below hold for later
    // records of a file as well as for the first.
    const std::size_t start = r.offset();
    for (double& v : imu.accel) v = r.get<double>();
    for (auto& f : imu.flags) f = r.get<std::uint8_t>();
    for (auto& f : imu.reserved) f = r.get<std::uint8_t>();
    // 3 × 8 bytes of accel, 3 flags and 5 reserved bytes make 32, which puts the gyro on a
    // multiple of 8.
    EXPECT_EQ(r.offset() - start, 32u);
    for (double& v : imu.gyro) v = r.get<double>();
    for (double& v : imu.magneto) v = r.get<double>();
    imu.temperature = r.get<double>();
    imu.timestamp = r.get<double>();
    imu.id = r.get<std::int64_t>();
    // 32 + 24 (gyro) + 24 (magnetometer) + 3 × 8 (temperature, timestamp, id) = 104.
    EXPECT_EQ(r.offset() - start, 104u);
    return imu;
}

// Layout: a 64-bit count and that many float pairs, then a second 64-bit count and that many
// descriptors of sixteen 16-bit values (32 bytes each). The two counts are independent, so a
// camera may have more points than descriptors.
fq::Detection read_keypoints(Reader& r) {
    fq::Detection d;
    const auto p = r.get<std::uint64_t>();
    // Inside braces the two reads are evaluated left to right, so the first float in the file
    // becomes element 0. As plain function arguments their order would be unspecified.
    for (std::uint64_t k = 0; k < p; ++k) d.points.push_back({{r.get<float>(), r.get<float>()}});
    const auto n = r.get<std::uint64_t>();
    for (std::uint64_t k = 0; k < n; ++k) {
        fq::Array<short, 16> v;
        for (auto& x : v) x = r.get<std::int16_t>();
        d.descriptors.push_back(v);
    }
    return d;
}

// Time, id and a camera count come before one keypoint block per camera. A camera without
// keypoints still takes 16 bytes, its two zero counts, so the position in the list remains the
// camera index.
fq::Detections read_detections(Reader& r) {
    fq::Detections d;
    d.time = r.get<double>();
    d.id = r.get<std::int64_t>();
    const auto n = r.get<std::uint64_t>();
    for (std::uint64_t c = 0; c < n; ++c) d.detections.push_back(read_keypoints(r));
    return d;
}

// The sides are signed because the file keeps them as given, negative ones included. The byte
// count is a field of its own and can differ from width × height.
struct ReadImage {
    std::int32_t width, height;
    std::int64_t bytes;
    std::vector<std::uint8_t> pixels;
    fq::Detection keypoints;
};
struct ReadSet {
    double timestamp;
    std::int64_t id;
    std::vector<ReadImage> images;
};

// Header of timestamp, id and image count, then for each image its sides, byte count, pixels and
// keypoints. Images vary in length, so they can only be read in sequence.
ReadSet read_set(Reader& r) {
    ReadSet s;
    s.timestamp = r.get<double>();
    s.id = r.get<std::int64_t>();
    const auto n = r.get<std::uint64_t>();
    for (std::uint64_t i = 0; i < n; ++i) {
        ReadImage image;
        image.width = r.get<std::int32_t>();
        image.height = r.get<std::int32_t>();
        image.bytes = r.get<std::int64_t>();
        // A negative stored size is taken as 0; converted directly to an unsigned size it would
        // become a huge request.
        image.pixels = r.bytes(std::size_t(std::max<std::int64_t>(0, image.bytes)));
        image.keypoints = read_keypoints(r);
        s.images.push_back(std::move(image));
    }
    return s;
}

// Lists one level only, files and folders alike, so "cfg" counts as one name and its contents do
// not appear. The set makes the comparison independent of directory order.
std::set<std::string> files_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

TEST(Recorder, FileNamesByIndex) {
    struct Case {
        int index;
        std::set<std::string> files;
    };
    // Builds the expected listing for one infix. "cfg" is added without it: index 2 gives
    // "2_imus.bin" but still plain "cfg".
    const auto with = [](const std::string& infix) {
        std::set<std::string> s{"cfg"};
        for (const char* n : {"calib_fisheyes.txt", "calib_fisheyes.bin", "imu_calibration.txt",
                              "imu_calibration_raw.txt", "imu_calibration.bin", "imus.bin", "imus_ts.txt",
                              "detections.bin", "fisheyes.bin", "fisheyes_ts.txt"})
            s.insert(infix + n);
        return s;
    };
    // Zero and negative indices switch recording off and must leave the folder empty. Index 1
    // writes plain names, and from 2 on the number is put in front.
    const Case cases[] = {{0, {}}, {-1, {}}, {1, with("")}, {2, with("2_")}};
    for (const Case& c : cases) {
        wq::test::TestFolder folder;
        {
            // The inner scope destroys the recorder before the folder is listed.
            fq::NewLoaderRecorder recorder(folder.path(""), c.index, wq::test::make_stereo_calibration(),
                                           std::make_shared<fq::ImuCalibrationOffset>());
            EXPECT_EQ(recorder.enabled(), c.index > 0);
        }
        // Whole sets are compared, so an unexpected extra file fails the case just as a missing
        // one does.
        EXPECT_EQ(files_in(folder.path("")), c.files) << c.index;
    }
    EXPECT_EQ(fq::NewLoaderRecorder::infix(1), "");
    EXPECT_EQ(fq::NewLoaderRecorder::infix(12), "12_");
}

TEST(Recorder, RecordsReadBackFromTheTables) {
    wq::test::TestFolder folder;
    const std::string prefix = folder.path("");
    fq::Imu imu;
    imu.accel[0] = 0.25, imu.accel[1] = -0.5, imu.accel[2] = 1.0;
    imu.flags[0] = true, imu.flags[2] = true;
    imu.gyro[1] = 0.125;
    imu.magneto[2] = 40.0;
    imu.temperature = 305.5;
    imu.timestamp = 12.345678;
    imu.id = 99;

    // Three 4 × 3 images with one keypoint and one descriptor each; pixels of image 0 start at 10
    // and rise by 7 (10, 17, 24, ...). Images 1 and 2 are then altered, so that image 0 is the
    // ordinary case.
    auto set = make_set(12.4, 5, 3, 4, 3, 10, {{{1.5f, 2.5f}}});
    set->images[1] = fq::GrayscaleImage(0, 3, nullptr);  // width 0: no pixel bytes
    set->images[2].data = nullptr;                       // no buffer: width × height zero bytes
    // Two negative sides: no image, although width × height is positive.
    set->images.push_back(fq::GrayscaleImage(-4, -3, std::shared_ptr<const std::uint8_t>(new std::uint8_t[1]{9}, std::default_delete<const std::uint8_t[]>())));

    fq::Detections detections;
    detections.time = 12.4;
    detections.id = 5;
    detections.detections.resize(2);
    // Two points but one descriptor, and nothing at all on camera 0, so a reader or writer that
    // shared one count for both lists would go out of step. The -7 in the last element checks the
    // sign and the full length of 16.
    detections.detections[1].points = {{{3, 4}}, {{5, 6}}};
    detections.detections[1].descriptors.resize(1);
    detections.detections[1].descriptors[0][15] = -7;
    {
        fq::NewLoaderRecorder recorder(prefix, 1, nullptr, nullptr);
        recorder.rec_imu(imu, 20.0);
        recorder.rec_images(*set, 20.5);
        recorder.rec_images(fq::GrayscaleImages{}, 21.0);  // no images: not recorded
        recorder.rec_2d_points(detections);
        EXPECT_EQ(recorder.msg().find("| "), 0u);
        // The number in front of the "s" is left out of the comparison; matching starts after it.
        EXPECT_NE(recorder.msg().find("s | Frame: 0 | 2D: 0 | IMU: 1 | ToF: 0 | RGB: 0"), std::string::npos);
    }

    Reader imus(file_bytes(prefix + "imus.bin"));
    const ReadImu r = read_imu(imus);
    EXPECT_TRUE(imus.done());
    EXPECT_EQ(r.accel[1], -0.5);
    EXPECT_EQ(r.flags[0], 1);
    EXPECT_EQ(r.flags[1], 0);
    EXPECT_EQ(r.flags[2], 1);
    for (auto b : r.reserved) EXPECT_EQ(b, 0);
    EXPECT_EQ(r.gyro[1], 0.125);
    EXPECT_EQ(r.magneto[2], 40.0);
    EXPECT_EQ(r.temperature, 305.5);
    // Exact comparison is right here: the double is stored bit for bit, so even a value with no
    // exact binary form comes back unchanged.
    EXPECT_EQ(r.timestamp, 12.345678);
    EXPECT_EQ(r.id, 99);
    // Each row holds the arrival time passed to rec_imu(), then the record's own timestamp, both
    // with five decimals: 12.345678 is printed as 12.34568. Full precision is found in the binary
    // file.
    EXPECT_EQ(file_lines(prefix + "imus_ts.txt"), (std::vector<std::string>{"arrival_ts,ts", "20.00000,12.34568"}));

    Reader sets(file_bytes(prefix + "fisheyes.bin"));
    const ReadSet s = read_set(sets);
    EXPECT_TRUE(sets.done());
    EXPECT_EQ(s.timestamp, 12.4);
    EXPECT_EQ(s.id, 5);
    // Three images from make_set() and the one pushed afterwards. The assertion stops the test
    // before the indexing below could run past the end.
    ASSERT_EQ(s.images.size(), 4u);
    EXPECT_EQ(s.images[0].bytes, 12);
    EXPECT_EQ(s.images[0].pixels, std::vector<std::uint8_t>(set->images[0].data.get(), set->images[0].data.get() + 12));
    EXPECT_EQ(s.images[0].keypoints.points, set->images[0].points);
    EXPECT_EQ(s.images[0].keypoints.descriptors, set->images[0].descriptors);
    EXPECT_EQ(s.images[1].width, 0);
    EXPECT_EQ(s.images[1].bytes, 0);
    // The sides are valid, so the record keeps its 4 × 3 = 12 bytes even without a buffer, and
    // they read as zeros.
    EXPECT_EQ(s.images[2].bytes, 12);
    EXPECT_EQ(s.images[2].pixels, std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(s.images[3].width, -4);
    EXPECT_EQ(s.images[3].bytes, 0);
    // One row after the header: the empty set passed at 21.0 leaves no trace in the text file,
    // just as sets.done() showed for the binary one.
    EXPECT_EQ(file_lines(prefix + "fisheyes_ts.txt"), (std::vector<std::string>{"arrival_ts,ts", "20.50000,12.40000"}));

    Reader dets(file_bytes(prefix + "detections.bin"));
    const fq::Detections d = read_detections(dets);
    EXPECT_TRUE(dets.done());
    EXPECT_EQ(d.time, 12.4);
    EXPECT_EQ(d.id, 5);
    ASSERT_EQ(d.detections.size(), 2u);
    EXPECT_TRUE(d.detections[0].points.empty());
    EXPECT_EQ(d.detections[1].points, detections.detections[1].points);
    EXPECT_EQ(d.detections[1].descriptors, detections.detections[1].descriptors);
}

// Drives the recorder through the loader's device inputs. Every refused or empty input has an id
// of its own, so the ids found in the files tell which inputs got through.
TEST(Recorder, LoaderRecordsAcceptedInputsOnly) {
    wq::test::TestFolder folder;
    const std::string prefix = folder.path("");
    wq::test::TestSlamDevice device(50.0);
    device.set_fisheyes(wq::test::make_stereo_calibration());
    {
        fq::NewLoader loader(device, true, false, true, 2, prefix, false, false);
        device.imuInput(make_imu(1.0, 1));
        device.imuInput(make_imu(0.5, 2));  // from the past: not recorded
        device.fisheyesInput(make_set(1.0, 7, 2, 4, 4, 0, {{{1, 1}}}));
        // Carries the same timestamp 1.0 as set 7, under another id.
        device.fisheyesInput(make_set(1.0, 8, 2, 4, 4, 9));  // rejected
        device.fisheyesInput(make_set(1.05, 9, 0, 4, 4, 9));  // no images: queued, not recorded
    }
    Reader imus(file_bytes(prefix + "2_imus.bin"));
    EXPECT_EQ(read_imu(imus).id, 1);
    // The end right after id 1 shows that sample 2, stamped 0.5 after 1.0, was left out.
    EXPECT_TRUE(imus.done());
    Reader sets(file_bytes(prefix + "2_fisheyes.bin"));
    EXPECT_EQ(read_set(sets).id, 7);
    EXPECT_TRUE(sets.done());
    Reader dets(file_bytes(prefix + "2_detections.bin"));
    const fq::Detections d = read_detections(dets);
    EXPECT_TRUE(dets.done());
    // The keypoints that came with set 7 are written as a detections record under the set's id,
    // with one point for each of the two cameras.
    EXPECT_EQ(d.id, 7);
    ASSERT_EQ(d.detections.size(), 2u);
    EXPECT_EQ(d.detections[1].points.size(), 1u);
    EXPECT_EQ(fq::load_calibration(prefix + "2_calib_fisheyes.bin").calibrations.size(), 2u);
    EXPECT_EQ(file_lines(prefix + "2_fisheyes_ts.txt").size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(prefix + "cfg"));
}

TEST(Recorder, HostDetectionRecordsTheLoopsDetections) {
    wq::test::TestFolder folder;
    const std::string prefix = folder.path("");
    wq::test::TestSlamDevice device;
    {
        // The seventh argument is true here and false in the other loader tests. With it the
        // detections come from the features handed over at release, not from the keypoints in the
        // incoming set.
        fq::NewLoader loader(device, true, false, true, 1, prefix, true, false);
        device.fisheyesInput(make_set(1.0, 7, 2, 4, 4, 0, {{{1, 1}}}));
        // The type is asked for first and the matching getter is called next; the set has to be at
        // the front before stereo_fisheye() can fetch it.
        ASSERT_EQ(loader.get_next_datatype(), DataType::IMAGE);
        std::shared_ptr<w::Frames> frames;
        loader.stereo_fisheye(frames);

        // The loop's feature record: camera 0 holds points 0..1, camera 1 point 2.
        w::Points2f points{{1, 2}, {3, 4}, {5, 6}};
        w::Descriptors descriptors(3);
        descriptors[2].values[0] = 2.9f;
        // The ranges are half-open: {0, 2} covers points 0 and 1, {2, 3} covers point 2. The
        // record holds pointers to the locals above, which must stay alive during on_release().
        w::FrameSetFeatures features{&frames->frames, &points, &descriptors, {{0, 2}, {2, 3}}};
        frames->on_release(&features);
    }  // the binary files are flushed at close

    Reader dets(file_bytes(prefix + "detections.bin"));
    const fq::Detections d = read_detections(dets);
    EXPECT_TRUE(dets.done());  // the handler recorded nothing itself
    EXPECT_EQ(d.time, 1.0);
    // The recorded id is 0 and not the 7 of the incoming set.
    EXPECT_EQ(d.id, 0);
    ASSERT_EQ(d.detections.size(), 2u);
    // Two points, whereas the set itself brought a single one at (1, 1), so these are the loop's
    // points.
    EXPECT_EQ(d.detections[0].points.size(), 2u);
    ASSERT_EQ(d.detections[1].descriptors.size(), 1u);
    // 2.9 loses its fraction on the way from float to 16-bit integer; rounding would have given 3.
    EXPECT_EQ(d.detections[1].descriptors[0][0], 2);
}

// Returns a copy with its own array deleter, because the cv::Mat frees its buffer when the
// function ends. Copying total() bytes in one go relies on one byte per pixel, which the greyscale
// flag ensures, and on the unbroken rows that imread allocates.
std::shared_ptr<const std::uint8_t> read_grey(const std::filesystem::path& file, int& width, int& height) {
    const cv::Mat image = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
    EXPECT_FALSE(image.empty()) << file;
    width = image.cols, height = image.rows;
    std::shared_ptr<std::uint8_t> p(new std::uint8_t[image.total()], std::default_delete<std::uint8_t[]>());
    std::memcpy(p.get(), image.data, image.total());
    return p;
}

TEST(Recorder, EurocExcerptReplaysAndRecordsByteForByte) {
    const std::filesystem::path mav0 = wq::test::shared_data_path("euroc-micro/mav0");
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared test data missing: " << mav0;
    const auto pairs = wq::test::euroc_pairs(mav0);
    ASSERT_EQ(pairs.size(), 95u);
    const std::vector<ImuData> imu_all = wq::test::read_euroc_imu(mav0);
    // The file name is the time in nanoseconds: a stem of 1500000000 gives 1.5 seconds. Sets and
    // IMU samples are compared on this scale.
    const auto stamp = [](const std::filesystem::path& p) { return std::stod(p.stem().string()) * 1e-9; };
    const double first = stamp(pairs.front().first), last = stamp(pairs.back().first);

    // The IMU samples up to the last pair (the scheduler holds later ones back for a frame set).
    std::vector<fq::Imu> imus;
    for (const ImuData& d : imu_all) {
        // Keeps samples from 0.1 s before the first pair up to, but not including, the time of the
        // last one.
        if (d.time < first - 0.1 || d.time >= last) continue;
        fq::Imu imu;
        for (int i = 0; i < 3; ++i) imu.accel[i] = d.accel[i], imu.gyro[i] = d.gyro[i];
        imu.timestamp = d.time;
        // Ids count the kept samples from 0, so comparing them on reading back also checks the
        // order.
        imu.id = std::int64_t(imus.size());
        imus.push_back(imu);
    }
    ASSERT_GT(imus.size(), 100u);

    wq::test::TestFolder folder;
    const std::string prefix = folder.path("");
    wq::test::TestSlamDevice device(1000.0);
    device.set_fisheyes(std::make_shared<fq::CalibrationModels>(fq::core_to_api(
        wq::test::read_euroc_rig(mav0).calibration())));
    // Held by pointer so that the test can destroy the loader, and with it close the files, while
    // the device and the folder live on.
    auto loader = std::make_unique<fq::NewLoader>(device, true, false, true, 1, prefix, false, false);

    // Fed in time order through the device inputs; every sample is accepted.
    std::vector<std::shared_ptr<fq::GrayscaleImages>> sets;
    std::size_t next_imu = 0;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const double t = stamp(pairs[k].first);
        // Strictly earlier samples go in first; one stamped exactly like the pair waits until
        // after it. This keeps the timestamps of each input rising, as acceptance requires.
        for (; next_imu < imus.size() && imus[next_imu].timestamp < t; ++next_imu)
            ASSERT_TRUE(device.imuInput(std::make_shared<fq::Imu>(imus[next_imu])));
        auto set = std::make_shared<fq::GrayscaleImages>();
        set->timestamp = t;
        set->id = std::int64_t(k);
        for (const auto& file : {pairs[k].first, pairs[k].second}) {
            int w = 0, h = 0;
            auto data = read_grey(file, w, h);
            set->images.emplace_back(w, h, data);
        }
        ASSERT_TRUE(device.fisheyesInput(set));
        // Kept for the byte comparison at the end of the test.
        sets.push_back(set);
        device.now = device.now + 0.05;
    }
    for (; next_imu < imus.size(); ++next_imu) ASSERT_TRUE(device.imuInput(std::make_shared<fq::Imu>(imus[next_imu])));
    EXPECT_EQ(loader->imu_check().last_timestamp(), imus.back().timestamp);
    EXPECT_EQ(loader->fisheye_check().last_timestamp(), last);

    std::size_t imu_out = 0, sets_out = 0;
    double previous = -1;
    // Drains the loader: each pass asks what comes next and takes it with the matching getter,
    // until NOP says that nothing is left to deliver.
    for (DataType t = loader->get_next_datatype(); t != DataType::NOP; t = loader->get_next_datatype()) {
        double time = 0;
        if (t == DataType::IMU) {
            ImuData d;
            loader->imu(d);
            time = d.time;
            ++imu_out;
        } else {
            ASSERT_EQ(t, DataType::IMAGE);
            std::shared_ptr<w::Frames> f;
            loader->stereo_fisheye(f);
            time = f->sec();
            ++sets_out;
        }
        // Equal times are allowed, since an IMU sample and a frame set may share a timestamp.
        // Starting from -1 lets the first item pass.
        EXPECT_GE(time, previous);
        previous = time;
    }
    EXPECT_EQ(imu_out, imus.size());
    EXPECT_EQ(sets_out, pairs.size());
    EXPECT_TRUE(loader->empty());
    loader.reset();  // closes the files

    Reader imu_file(file_bytes(prefix + "imus.bin"));
    for (const fq::Imu& fed : imus) {
        const ReadImu r = read_imu(imu_file);
        // Comparing memory checks the exact bits, which is stricter than ==; 0.0 and -0.0 would
        // count as different.
        EXPECT_EQ(std::memcmp(r.accel, fed.accel, sizeof r.accel), 0);
        EXPECT_EQ(std::memcmp(r.gyro, fed.gyro, sizeof r.gyro), 0);
        EXPECT_EQ(r.timestamp, fed.timestamp);
        EXPECT_EQ(r.id, fed.id);
    }
    EXPECT_TRUE(imu_file.done());
    EXPECT_EQ(file_lines(prefix + "imus_ts.txt").size(), imus.size() + 1);

    Reader set_file(file_bytes(prefix + "fisheyes.bin"));
    for (const auto& fed : sets) {
        const ReadSet r = read_set(set_file);
        ASSERT_EQ(r.images.size(), 2u);
        EXPECT_EQ(r.timestamp, fed->timestamp);
        EXPECT_EQ(r.id, fed->id);
        for (std::size_t c = 0; c < 2; ++c) {
            const auto& image = fed->images[c];
            EXPECT_EQ(r.images[c].width, image.width);
            EXPECT_EQ(r.images[c].height, image.height);
            // The size must be settled before the memcmp below, which reads that many bytes from
            // both buffers.
            ASSERT_EQ(r.images[c].pixels.size(), std::size_t(image.width * image.height));
            EXPECT_EQ(std::memcmp(r.images[c].pixels.data(), image.data.get(), r.images[c].pixels.size()), 0);
        }
    }
    EXPECT_TRUE(set_file.done());
    EXPECT_EQ(file_lines(prefix + "fisheyes_ts.txt").size(), sets.size() + 1);
}

}  // namespace
