// Decoding of kind-17 payloads: the box list, the grid detector with suppression, the turn by 180
// degrees, raw floats, the type notices, refused and corrupted payloads, and delivery through the
// engine's queues to the publisher thread.
#include "tests/support/cnn_tensors.h"
#include "tests/support/test_folder.h"
#include "tests/vsc/vsc_fixture.h"
#include "transport/vsc/src/cnn_results.h"
#include "transport/vsc/src/human_openpose.h"
#include "transport/vsc/src/vsc_private.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <random>

namespace wq::test {
namespace {

using FqSlam::DetectionObject;
using FqSlam::object;
using FqSlam::VSC_Private;
using cnn::BoxRecord;

// Builds result payloads from known boxes, grids and keypoints, decodes them and checks the
// objects that come out. Most tests call parseCNN or parseCNN_raw directly on an engine without a
// device and pop the result from its queue; the last two deliver payloads to a streaming engine
// and watch its signals. The descriptor's type selects the decoder, its classes name the objects
// and its flags decide the turn, so it is set before decoding, together with the source and its
// size. Each queued result is popped before the next decode, since the helpers expect a queue of
// exactly one.
std::string descriptorJson(const std::string& type, const std::string& extra = "") {
    return R"({"version": 1, "type": ")" + type +
           R"(", "threshold": 0.5, "classes": ["person", "car", "bike", "dog", "cat", "bus", "cup", "tree", "sign"])" +
           extra + "}";
}

// A bare engine (no device) whose object and raw signals have listeners, so decoded results queue.
class CnnDecoding : public ::testing::Test {
protected:
    // Declared before the scope that refers to it. Members are destroyed in reverse order, so the
    // clock outlives both the scope and the engine.
    FakeClock clock;
    ScopedClock clockScope{clock};
    TestFolder folder;
    std::unique_ptr<VSC_Private> engine = std::make_unique<VSC_Private>();
    // The stderr text of the latest decode() call only; each call replaces it, and an empty string
    // means the decoder was silent.
    std::string errors;

    void SetUp() override {
        // The slots do nothing; being connected is what matters, because the tests read the queues
        // directly and without listeners nothing would be queued.
        engine->m_cnn_signal.connect([](std::vector<object>) {});
        engine->m_cnn_raw_signal.connect([](std::shared_ptr<const FqSlam::cnn_raw_wrapper>) {});
        // The common starting point: source 0 at 640 by 400, the size behind the pixel values in
        // the tests below.
        useSource(0, {640, 400});
    }

    // Sets both values by hand, so a test can choose a source without a descriptor that names one.
    void useSource(int source, FqSlam::SourceSize size) {
        engine->m_cnn_source = source;
        engine->setCnnSourceSize(size);
    }

    void useDescriptor(const std::string& json) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool ok = engine->setCNNDescriptor(folder.write("d.json", json));
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        // Checked after both captures have ended. In a helper, ASSERT only leaves the helper: the
        // test records a failure but goes on.
        ASSERT_TRUE(ok);
    }

    // The list queued for the payload's data, or nothing when parseCNN refused it.
    std::optional<std::vector<object>> decode(const cnn::Bytes& data, uint32_t parameter) {
        // A copy of exactly the data's length, so that a read past it is caught.
        auto copy = std::make_unique<uint8_t[]>(std::max<std::size_t>(data.size(), 1));
        // The buffer has at least one byte even for empty data, and the copy is then of zero
        // bytes.
        std::memcpy(copy.get(), data.data(), data.size());
        ::testing::internal::CaptureStderr();
        const bool ok = engine->parseCNN(copy.get(), static_cast<unsigned>(data.size()), parameter);
        errors = ::testing::internal::GetCapturedStderr();
        if (!ok) {
            // A refused payload must leave nothing behind, or the next decode would pop the wrong
            // list.
            EXPECT_EQ(engine->m_cnn_queue.size(), 0u);
            return std::nullopt;
        }
        // An accepted payload queues one list, even an empty one. Popping it returns the queue to
        // zero for the next call.
        EXPECT_EQ(engine->m_cnn_queue.size(), 1u);
        return engine->m_cnn_queue.pop();
    }
};

// Returns void because the ASSERT macros need that. Coordinates may be negative or outside the
// image; the rule checked is only that no NaN or infinity gets through.
void expectFinite(const std::vector<object>& objects) {
    for (const object& o : objects) {
        ASSERT_TRUE(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.width) && std::isfinite(o.height) &&
                    std::isfinite(o.confidence));
        for (const auto& k : o.keypoints) {
            ASSERT_TRUE(std::isfinite(k.x) && std::isfinite(k.y));
        }
    }
}

// ---- box list ------------------------------------------------------------------------------------

struct BoxListRow {
    const char* name;
    // Plain floats; the test turns them into 16-bit halves before decoding.
    std::vector<float> values;
    // 1400 reads at most 99 records and any other value acts as a count, itself limited by the
    // payload's length.
    uint32_t parameter;
    std::vector<object> expected;  // shape, typeID, type, x, y, width, height, confidence
};

std::vector<BoxListRow> boxListRows() {
    // After the image id come class, score, xmin, ymin, xmax and ymax. The fractions are sums of
    // powers of two, so halves hold them exactly.
    const BoxRecord good{0, 1, 0.75f, 0.125f, 0.25f, 0.375f, 0.5f};
    // Worked from the record above at 640 by 400: x = 0.125 * 640 = 80, y = 0.25 * 400 = 100,
    // width = (0.375 - 0.125) * 640 = 160 and height = (0.5 - 0.25) * 400 = 100.
    const object car{0, 1, "car", 80, 100, 160, 100, 0.75, {}};
    auto with = [](BoxRecord r, auto change) {
        change(r);
        return r;
    };
    // More than 99 records, so that in the rows using it the parameter ends the list and not the
    // payload.
    std::vector<BoxRecord> many(120, good);
    // Dropped records are followed by a good one where possible, which shows that only the bad
    // record is skipped. Class 9 is the first index beyond the nine names, and 1.75 is cut to 1,
    // "car". An image id of -1 ends the list, so the good record after it is not read. Parameter 4
    // gives three boxes, one fewer than its value, and parameter 1000 over two records gives two.
    return {
        {"OneBoxScaledToTheSource", cnn::boxList({good}), 1400, {car}},
        {"ScoreOfExactlyOneHalfDropped", cnn::boxList({with(good, [](BoxRecord& r) { r.score = 0.5f; }), good}), 1400, {car}},
        {"CornerOutsideTheUnitDropped", cnn::boxList({with(good, [](BoxRecord& r) { r.xmax = 1.25f; }), good}), 1400, {car}},
        {"NegativeScoreDropped", cnn::boxList({with(good, [](BoxRecord& r) { r.score = -0.75f; })}), 1400, {}},
        {"ClassBeyondTheNamesDropped", cnn::boxList({with(good, [](BoxRecord& r) { r.classId = 9; }), good}), 1400, {car}},
        {"NegativeClassDropped", cnn::boxList({with(good, [](BoxRecord& r) { r.classId = -1; }), good}), 1400, {car}},
        {"FractionalClassTruncated", cnn::boxList({with(good, [](BoxRecord& r) { r.classId = 1.75f; })}), 1400, {car}},
        {"NaNClassSkipsOnlyItsRecord", cnn::boxList({with(good, [](BoxRecord& r) { r.classId = NAN; }), good}), 1400, {car}},
        {"NaNScoreDropped", cnn::boxList({with(good, [](BoxRecord& r) { r.score = NAN; }), good}), 1400, {car}},
        {"EndMarkerStopsTheList", cnn::boxList({good, {-1, 1, 0.75f, 0, 0, 1, 1}, good}, false), 1400, {car}},
        {"FirstRecordEndsAtOnce", cnn::boxList({}, true), 1400, {}},
        {"Parameter1400ReadsAtMost99", cnn::boxList(many, false), 1400, std::vector<object>(99, car)},
        {"OtherParameterIsACount", cnn::boxList(many, false), 4, std::vector<object>(3, car)},
        {"ZeroCountReadsNothing", cnn::boxList({good}), 0, {}},
        {"CountBeyondThePayloadReadsWholeRecordsOnly", cnn::boxList({good, good}, false), 1000, {car, car}},
    };
}

// Joins the decoding fixture with a row parameter, so each row starts with a fresh engine and
// empty queues.
class CnnBoxList : public CnnDecoding, public ::testing::WithParamInterface<BoxListRow> {};

TEST_P(CnnBoxList, DecodesAsExpected) {
    // The stereo flip defaults to on and would turn the boxes of source 0, so it is switched off
    // to compare untouched corners.
    useDescriptor(descriptorJson("tensorflow", R"(, "flip_stereo": false)"));
    const BoxListRow& row = GetParam();
    const auto objects = decode(cnn::halves(row.values), row.parameter);
    ASSERT_TRUE(objects);
    // An ASSERT, because the loop indexes the expected list with the positions of the decoded one.
    ASSERT_EQ(objects->size(), row.expected.size());
    for (std::size_t i = 0; i < objects->size(); ++i) {
        const object& got = (*objects)[i];
        const object& want = row.expected[i];
        EXPECT_EQ(got.shape, want.shape);
        EXPECT_EQ(got.typeID, want.typeID);
        EXPECT_EQ(got.type, want.type);
        EXPECT_DOUBLE_EQ(got.x, want.x);
        EXPECT_DOUBLE_EQ(got.y, want.y);
        EXPECT_DOUBLE_EQ(got.width, want.width);
        EXPECT_DOUBLE_EQ(got.height, want.height);
        EXPECT_DOUBLE_EQ(got.confidence, want.confidence);
        // Box records carry no keypoints, so the list must stay empty and not hold placeholders.
        EXPECT_TRUE(got.keypoints.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CnnBoxList, ::testing::ValuesIn(boxListRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A half record at the end of the payload is not read, nor is a next image id that is not there.
TEST_F(CnnDecoding, BoxListReadsWholeRecordsOnly) {
    useDescriptor(descriptorJson("tensorflow", R"(, "flip_stereo": false)"));
    cnn::Bytes data = cnn::halves(cnn::boxList({{0, 1, 0.75f, 0.125f, 0.25f, 0.375f, 0.5f}}, false));
    // A record is seven halves, 14 bytes, so 0 to 13 extra bytes never complete a second one.
    for (std::size_t extra = 0; extra < 14; ++extra) {
        cnn::Bytes padded = data;
        // Filled with 0xFF, which as halves are NaN and not the -1 that ends a list; a record read
        // from here would not pass as an end marker.
        padded.resize(data.size() + extra, 0xFF);
        // 1400 would allow 99 records, so the length of the data has to be what stops the reader.
        const auto objects = decode(padded, 1400);
        ASSERT_TRUE(objects);
        EXPECT_EQ(objects->size(), 1u) << extra;
    }
}

// ---- type selection and notices ----------------------------------------------------------------

TEST_F(CnnDecoding, TypeSelectsTheDecoderAndReportsTheOthers) {
    const cnn::Bytes boxes = cnn::halves(cnn::boxList({{0, 1, 0.75f, 0.125f, 0.25f, 0.375f, 0.5f}}));
    // Capitals and the underscore do not matter for this type: it selects the same box list
    // decoder as "tensorflow".
    useDescriptor(descriptorJson("Tensor_Flow"));
    auto objects = decode(boxes, 1400);
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->size(), 1u);

    // Here the spelling does count: "YOLO" is reported as unsupported, while the grid tests below
    // use "yolo".
    useDescriptor(descriptorJson("YOLO"));
    EXPECT_FALSE(decode(boxes, 1400));
    EXPECT_NE(errors.find("Unsupported CNN descriptor type: YOLO"), std::string::npos);

    // An accepted type that gives no objects: the payload is not refused, and an empty list is
    // queued.
    useDescriptor(descriptorJson("handskele"));
    objects = decode(boxes, 1400);
    ASSERT_TRUE(objects);
    EXPECT_TRUE(objects->empty());

    // Refused like an unsupported type, but without any line on stderr.
    useDescriptor(descriptorJson("none"));
    EXPECT_FALSE(decode(boxes, 1400));
    EXPECT_TRUE(errors.empty()) << errors;
}

TEST_F(CnnDecoding, EmptyTypeNoticeOncePerRun) {
    const cnn::Bytes boxes = cnn::halves(cnn::boxList({}));
    // Compared as a whole below, so the notice must also be the only output of that call.
    const std::string notice = "Empty CNN descriptor type, set model description file with "
                               "FqSlam::VSC::setObjectDetectionDescriptor(const std::string &filepath)\n";
    useDescriptor(descriptorJson("tensorflow"));
    ASSERT_TRUE(decode(boxes, 1400));  // a decoded list sets the notice again
    // An empty type is a valid descriptor to store; it is the decoding that refuses it.
    useDescriptor(R"({"version": 1, "type": "", "classes": []})");
    // The second pass proves that the notice comes back after being set again, not just once per
    // engine.
    for (int run = 0; run < 2; ++run) {
        EXPECT_FALSE(decode(boxes, 1400));
        EXPECT_EQ(errors, notice);
        // Same type again with nothing in between, so the refusal is silent.
        EXPECT_FALSE(decode(boxes, 1400));
        EXPECT_TRUE(errors.empty());
        // An unsupported type between runs sets it again too.
        useDescriptor(descriptorJson("other"));
        EXPECT_FALSE(decode(boxes, 1400));
        // Back to the empty type for the next pass, whose first decode must print the notice
        // again.
        useDescriptor(R"({"version": 1, "type": "", "classes": []})");
    }
}

// ---- turning by 180 degrees --------------------------------------------------------------------

TEST(CnnFlip, SourceChoosesTheFlagAndBoxesAndKeypointsTurn) {
    struct Row {
        int source;
        bool stereo, rgb, tof;
        bool turned;
    };
    // Sources 0 and 1 follow the stereo flag, 2 the RGB flag and 3 the ToF flag. Numbers outside
    // that range, 7 and -1, are never turned even with all flags set.
    const Row rows[] = {
        {0, true, false, false, true},  {1, true, false, false, true},  {2, true, false, false, false},
        {3, true, false, false, false}, {2, false, true, false, true},  {0, false, true, true, false},
        {3, false, false, true, true},  {1, false, false, true, false}, {7, true, true, true, false},
        {-1, true, true, true, false},
    };
    for (const Row& row : rows) {
        FqSlam::CNNModelDescriptor descriptor;
        descriptor.flip_stereo = row.stereo;
        descriptor.flip_rgb = row.rgb;
        descriptor.flip_tof = row.tof;
        // The context carries the descriptor, the source and its size by itself, so the turn can
        // be tested without an engine.
        const VSC_Private::CnnContext context{std::make_shared<const FqSlam::CNNModelDescriptor>(descriptor),
                                              row.source, {640, 400}};
        std::vector<object> objects(1);
        objects[0].x = 10;
        objects[0].y = 30;
        objects[0].width = 20;
        objects[0].height = 50;
        // The second keypoint, at -1 and -1, is the mark for a keypoint that was not found.
        objects[0].keypoints = {{100, 40, -1}, {-1, -1, -1}};
        VSC_Private::flipCNNResults(context, objects);
        const object& o = objects[0];
        SCOPED_TRACE(row.source);
        // The corner is reflected and moved back by the box's size, as the opposite corner becomes
        // the new origin: 640 - 10 - 20 = 610, and below 400 - 30 - 50 = 320.
        EXPECT_EQ(o.x, row.turned ? 610 : 10);
        EXPECT_EQ(o.y, row.turned ? 320 : 30);
        EXPECT_EQ(o.width, 20);
        // A keypoint has no size, so it is only reflected: 640 - 100 = 540 and 400 - 40 = 360.
        EXPECT_EQ(o.keypoints[0].x, row.turned ? 540 : 100);
        EXPECT_EQ(o.keypoints[0].y, row.turned ? 360 : 40);
        EXPECT_EQ(o.keypoints[1].x, -1);  // a missing keypoint stays missing
        EXPECT_EQ(o.keypoints[1].y, -1);
    }
}

// ---- grid detector -------------------------------------------------------------------------------

TEST(CnnIoU, TextbookOverlapOverUnion) {
    struct Row {
        DetectionObject a, b;
        double iou;
    };
    // Boxes are given by corners. In the third-overlap row 5 * 10 = 50 is shared out of 100 + 100
    // - 50 = 150. In the last row the first box is 4294967294 wide, more than 32 bits signed can
    // hold, so the areas need a wider type to give one half.
    const Row rows[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0},
        {{0, 0, 10, 10}, {20, 20, 30, 30}, 0.0},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0},  // touching
        {{0, 0, 10, 10}, {5, 0, 15, 10}, 1.0 / 3},
        {{0, 0, 10, 10}, {0, 0, 5, 5}, 0.25},
        {{5, 5, 5, 5}, {5, 5, 5, 5}, 0.0},  // zero area: no suppression
        {{-2147483647, 0, 2147483647, 1}, {0, 0, 2147483647, 1}, 0.5},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(FqSlam::IntersectionOverUnion(row.a, row.b), row.iou, 1e-12);
        // The measure must not depend on the order of its arguments.
        EXPECT_NEAR(FqSlam::IntersectionOverUnion(row.b, row.a), row.iou, 1e-12);
    }
}

struct PlantedBox {
    // Cells along one edge of the grid, 26 or 13; each grid has anchors 0 to 2.
    int side;
    int anchor;
    // Corners in source pixels, not fractions as in the box list.
    double xmin, ymin, xmax, ymax;
    float score;
    int classId;
};

// Every (grid, anchor) pair: boxes planted at known corners come back within 2 pixels.
TEST_F(CnnDecoding, GridBoxesComeBackAtTheirCorners) {
    useDescriptor(descriptorJson("yolo", R"(, "flip_stereo": false)"));
    // Six boxes for the two grids with three anchors each. The class ids stay within the nine
    // names, and the scores all lie above the threshold of 0.5.
    const PlantedBox boxes[] = {
        {26, 0, 13.3, 21.7, 31.9, 47.2, 0.9f, 0},      {26, 1, 200.4, 100.2, 232.8, 131.6, 0.8f, 3},
        {26, 2, 420.5, 250.1, 470.3, 330.9, 0.7f, 8},  {13, 0, 40.2, 180.4, 150.6, 270.3, 0.95f, 5},
        {13, 1, 300.7, 20.5, 520.1, 200.8, 0.6f, 1},   {13, 2, 100.5, 30.5, 600.5, 390.5, 0.55f, 7},
    };
    for (const PlantedBox& box : boxes) {
        // A new grid for each box, so exactly one object is expected and no other box can suppress
        // it.
        cnn::GridTensor grid;
        grid.plantBox(box.side, box.anchor, box.xmin, box.ymin, box.xmax, box.ymax, 640, 400, box.score, box.classId);
        // The grid has a fixed layout, so a parameter of 0 does not mean zero boxes as it does for
        // the box list.
        const auto objects = decode(cnn::halves(grid.values), 0);
        ASSERT_TRUE(objects);
        ASSERT_EQ(objects->size(), 1u) << box.side << "/" << box.anchor;
        const object& o = (*objects)[0];
        EXPECT_EQ(o.typeID, box.classId);
        EXPECT_EQ(o.shape, 0);
        // The score passes through 16-bit halves, which hold 0.9 only to about three decimals.
        EXPECT_NEAR(o.confidence, box.score, 1e-3);
        EXPECT_NEAR(o.x, box.xmin, 2.0);
        EXPECT_NEAR(o.y, box.ymin, 2.0);
        EXPECT_NEAR(o.x + o.width, box.xmax, 2.0);
        EXPECT_NEAR(o.y + o.height, box.ymax, 2.0);
    }
}

TEST_F(CnnDecoding, OverlappingBoxesOfOneClassLeaveTheWeakerAtZero) {
    useDescriptor(descriptorJson("yolo", R"(, "flip_stereo": false)"));
    cnn::GridTensor grid;
    // Together with the next box: the overlap is 28 * 39 = 1092 and the union 1200 + 1160 - 1092 =
    // 1268, an overlap ratio of about 0.86.
    grid.plantBox(26, 0, 100, 100, 130, 140, 640, 400, 0.7f, 2);  // weaker, listed first in the grid
    grid.plantBox(13, 0, 102, 101, 131, 141, 640, 400, 0.9f, 2);
    grid.plantBox(13, 2, 400, 200, 600, 390, 640, 400, 0.8f, 2);  // far away: kept
    const auto objects = decode(cnn::halves(grid.values), 0);
    ASSERT_TRUE(objects);
    // Suppression does not remove a box. All three stay in the list, and a listener has to look at
    // the confidence to tell them apart.
    ASSERT_EQ(objects->size(), 3u);
    // The list is ordered by confidence, not by place in the grid: 0.9, 0.8 and then the
    // suppressed one.
    EXPECT_NEAR((*objects)[0].confidence, 0.9, 1e-3);
    EXPECT_NEAR((*objects)[0].x, 102, 2);
    EXPECT_NEAR((*objects)[1].confidence, 0.8, 1e-3);
    // Exactly zero, as the value is set and not calculated.
    EXPECT_EQ((*objects)[2].confidence, 0.0);
    EXPECT_NEAR((*objects)[2].x, 100, 2);
    // The suppressed box keeps its position and its class name; only the confidence changes.
    EXPECT_EQ((*objects)[2].type, "bike");
}

TEST_F(CnnDecoding, GridThresholdAppliesToObjectnessAndClassScore) {
    useDescriptor(descriptorJson("yolo", R"(, "flip_stereo": false)"));
    cnn::GridTensor grid;
    // Nothing but the score rules this box out: its corners and class are valid.
    grid.plantBox(26, 1, 100, 100, 130, 140, 640, 400, 0.45f, 0);  // objectness below 0.5
    grid.plantBox(13, 1, 300, 200, 400, 300, 640, 400, 0.9f, 4);
    // Addresses the cell of the box's centre at (350, 250): 250 / 400 * 13 = 8.1 gives row 8 and
    // 350 / 640 * 13 = 7.1 gives column 7. Channel 5 + 4 is class 4, behind the five box values.
    grid.at(13, 1, 5 + 4, 8, 7) = 0.5f;  // its class score: p = 0.45, below the threshold
    const auto objects = decode(cnn::halves(grid.values), 0);
    ASSERT_TRUE(objects);
    EXPECT_TRUE(objects->empty());
}

// ---- raw results ---------------------------------------------------------------------------------

TEST_F(CnnDecoding, RawResultsWidenTheHalvesTheParameterCovers) {
    // 65504 is the largest finite half, so widening is tested at the edge of the range. All four
    // values are exact in both formats.
    const cnn::Bytes data = cnn::halves({0.5f, -2.0f, 65504.0f, 7.0f});
    const uint8_t* bytes = data.data();
    // The parameter counts bytes: 7 / 2 = 3 whole values, so the fourth stays unread although the
    // 8 bytes contain it.
    ASSERT_TRUE(engine->parseCNN_raw(bytes, 8, 7, 1234.5, 99));
    ASSERT_EQ(engine->m_cnn_raw_queue.size(), 1u);
    const auto raw = engine->m_cnn_raw_queue.pop();
    ASSERT_EQ(raw->dataSize, 3);
    EXPECT_EQ(raw->data.get()[0], 0.5f);
    EXPECT_EQ(raw->data.get()[1], -2.0f);
    EXPECT_EQ(raw->data.get()[2], 65504.0f);
    // Both timestamps are passed through unchanged from the call.
    EXPECT_EQ(raw->hostTimestamp, 1234.5);
    EXPECT_EQ(raw->deviceTimestamp, 99u);

    // A parameter that covers no value is refused, and so is a null pointer in the next call.
    EXPECT_FALSE(engine->parseCNN_raw(bytes, 8, 0, 0, 0));
    EXPECT_FALSE(engine->parseCNN_raw(nullptr, 8, 4, 0, 0));
    ::testing::internal::CaptureStderr();
    // Ten bytes are asked for and eight are there; the call is refused as a whole, not shortened
    // to four values.
    EXPECT_FALSE(engine->parseCNN_raw(bytes, 8, 10, 0, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CNN result payload too short: 8 bytes, needs 10\n");
    EXPECT_EQ(engine->m_cnn_raw_queue.size(), 0u);
}

// ---- refused and corrupted payloads ------------------------------------------------------------

TEST_F(CnnDecoding, ShortFixedLayoutsAreRefusedWithOneLinePerSecond) {
    useDescriptor(descriptorJson("yolo"));
    const cnn::Bytes grid = cnn::halves(cnn::GridTensor{}.values);
    // One byte less than the fixed layout is enough for a refusal.
    EXPECT_FALSE(decode(cnn::Bytes(grid.begin(), grid.end() - 1), 0));
    EXPECT_EQ(errors, "CNN result payload too short: 71027 bytes, needs 71028\n");
    // Also too short, but the clock has not moved since the line above was printed, so this
    // refusal is silent.
    EXPECT_FALSE(decode(cnn::Bytes(100), 0));
    EXPECT_TRUE(errors.empty());
    // One second in microseconds, after which the next short payload may print again.
    clock.setNow(clock.now_us() + 1000000);
    useDescriptor(descriptorJson("openpose"));
    EXPECT_FALSE(decode(cnn::Bytes(204287), 0));
    EXPECT_EQ(errors, "CNN result payload too short: 204287 bytes, needs 204288\n");
    // The exact length is accepted, even with all values zero.
    ASSERT_TRUE(decode(cnn::Bytes(204288), 0));
}

// Every length below a fixed layout is refused before any read: the data ends where the
// allocation ends, so a read past it would be caught.
TEST_F(CnnDecoding, EveryTruncationIsRefusedOrDecodedInside) {
    ::testing::internal::CaptureStderr();
    struct Layout {
        std::string type;
        std::size_t bytes;
    };
    // The sizes come from the decoders' own constants, so the loop follows a change of layout.
    for (const Layout& layout : {Layout{"yolo", FqSlam::kYoloPayloadBytes}, Layout{"openpose", human_openpose_z::kPayloadBytes}}) {
        ::testing::internal::CaptureStdout();
        // Not done through useDescriptor, which would start a second stderr capture while the one
        // of this test is still open.
        ASSERT_TRUE(engine->setCNNDescriptor(folder.write("d.json", descriptorJson(layout.type))));
        ::testing::internal::GetCapturedStdout();
        const auto buffer = std::make_unique<uint8_t[]>(layout.bytes);
        for (std::size_t n = 0; n < layout.bytes; ++n) {
            // The n bytes are the last n of the buffer, so reading byte n would already leave the
            // allocation. For n = 0 the pointer is one past the end, which may be formed but not
            // read.
            ASSERT_FALSE(engine->parseCNN(buffer.get() + (layout.bytes - n), static_cast<unsigned>(n), 0));
        }
    }
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(engine->setCNNDescriptor(folder.write("d.json", descriptorJson("tensorflow"))));
    ::testing::internal::GetCapturedStdout();
    std::vector<BoxRecord> records(20, BoxRecord{0, 1, 0.75f, 0.125f, 0.25f, 0.375f, 0.5f});
    const cnn::Bytes boxes = cnn::halves(cnn::boxList(records));
    // Unlike the fixed layouts, a box list is accepted at any length and simply holds fewer
    // records.
    for (std::size_t n = 0; n <= boxes.size(); ++n) {
        auto copy = std::make_unique<uint8_t[]>(std::max<std::size_t>(n, 1));
        std::memcpy(copy.get(), boxes.data(), n);
        ASSERT_TRUE(engine->parseCNN(copy.get(), static_cast<unsigned>(n), 1400));
        // Whole records of 14 bytes, at most the 20 planted: 41 bytes give 2 boxes.
        EXPECT_EQ(engine->m_cnn_queue.pop().size(), std::min<std::size_t>(n / 14, 20));
        for (uint32_t parameter : {2u, 3u, 40u}) {
            auto raw = std::make_unique<uint8_t[]>(std::max<std::size_t>(n, 1));
            std::memcpy(raw.get(), boxes.data(), n);
            const bool ok = engine->parseCNN_raw(raw.get(), static_cast<unsigned>(n), parameter, 0, 0);
            // Rounded down to whole halves: parameter 3 needs 2 bytes, the same as parameter 2,
            // and 40 needs all 40.
            EXPECT_EQ(ok, n >= parameter / 2 * 2);
            if (ok) {
                EXPECT_EQ(engine->m_cnn_raw_queue.pop()->dataSize, static_cast<int32_t>(parameter / 2));
            }
        }
    }
    ::testing::internal::GetCapturedStderr();
}

// Device values that are not finite, or too large for the integers they become, are skipped.
TEST_F(CnnDecoding, CorruptedTensorsGiveFiniteResults) {
    struct Case {
        std::string type;
        cnn::Bytes valid;
        int corruptions;
    };
    // Real boxes are planted first, so the damage also hits values that pass the threshold and
    // reach the later steps of the decoder.
    cnn::GridTensor grid;
    grid.plantBox(26, 0, 13.3, 21.7, 31.9, 47.2, 640, 400, 0.9f, 0);
    grid.plantBox(13, 2, 100.5, 30.5, 600.5, 390.5, 640, 400, 0.55f, 7);
    cnn::PoseTensor pose;
    pose.plantKeypoint(1, {20.3f, 8.6f});
    pose.plantKeypoint(2, {16.4f, 9.2f});
    pose.plantKeypoint(3, {15.2f, 14.7f});
    // The limb ends repeat the coordinates of keypoints 1 and 2, and the next limb those of 2 and
    // 3, so the three points form a connected chain.
    pose.plantLimb(12, 13, {20.3f, 8.6f}, {16.4f, 9.2f});
    pose.plantLimb(14, 15, {16.4f, 9.2f}, {15.2f, 14.7f});
    std::vector<BoxRecord> records(30, BoxRecord{0, 1, 0.75f, 0.125f, 0.25f, 0.375f, 0.5f});
    Case cases[] = {
        {"tensorflow", cnn::halves(cnn::boxList(records)), 2000},
        {"yolo", cnn::halves(grid.values), 2000},
        {"openpose", cnn::halves(pose.values), 200},
    };
    // Seeded with a constant, so a failing round comes up again at the same place.
    std::mt19937 random(4617);
    ::testing::internal::CaptureStderr();
    for (Case& c : cases) {
        SCOPED_TRACE(c.type);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(engine->setCNNDescriptor(folder.write("d.json", descriptorJson(c.type))));
        ::testing::internal::GetCapturedStdout();
        auto run = [&](cnn::Bytes& data) {
            // Damaged values at the right length must not refuse the payload; only the affected
            // objects may be missing.
            ASSERT_TRUE(engine->parseCNN(data.data(), static_cast<unsigned>(data.size()), 1400));
            expectFinite(engine->m_cnn_queue.pop());
        };
        for (int i = 0; i < c.corruptions; ++i) {
            cnn::Bytes data = c.valid;
            // Between 1 and 64 values per round, from nearly intact to widely damaged.
            const int changes = 1 + static_cast<int>(random() % 64);
            for (int k = 0; k < changes; ++k) {
                // An even offset, so that one whole half is replaced and not parts of two
                // neighbours.
                const std::size_t at = (random() % (data.size() / 2)) * 2;
                const uint16_t bits = static_cast<uint16_t>(random());
                // Low byte first, the byte order of the payload's halves.
                data[at] = static_cast<uint8_t>(bits);
                data[at + 1] = static_cast<uint8_t>(bits >> 8);
            }
            run(data);
        }
        // Whole tensors of one extreme half each: NaN, plus infinity, minus infinity, and the
        // largest finite values 65504 and -65504. The last two are finite but can overflow once
        // scaled or put through an exponential.
        for (const uint16_t fill : {uint16_t{0x7E00}, uint16_t{0x7C00}, uint16_t{0xFC00}, uint16_t{0x7BFF}, uint16_t{0xFBFF}}) {
            cnn::Bytes data(c.valid.size());
            for (std::size_t at = 0; at < data.size(); at += 2) {
                data[at] = static_cast<uint8_t>(fill);
                data[at + 1] = static_cast<uint8_t>(fill >> 8);
            }
            run(data);
        }
    }
    ::testing::internal::GetCapturedStderr();
}

// ---- through the engine's queues to the publisher ----------------------------------------------

TEST_F(VscFixture, CnnResultsReachTheCallbacksOnThePublisherThread) {
    TestFolder folder;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(engine->setCNNDescriptor(folder.write("d.json", descriptorJson("tensorflow", R"(, "flip_stereo": true)"))));
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    // Set after the descriptor, so that source 0 is in force whatever storing the descriptor did
    // to it.
    engine->m_cnn_source = 0;
    engine->setCnnSourceSize({640, 400});
    startStreaming();

    Collector<std::vector<object>> objects;
    Collector<std::shared_ptr<const FqSlam::cnn_raw_wrapper>> raw;
    // Atomic because the slot writes it on the engine's thread while the test reads it on its own.
    std::atomic<long> objectThread{0};
    engine->m_cnn_signal.connect(objects.slot());
    // A second slot on the same signal; both receive the list.
    engine->m_cnn_signal.connect([&](std::vector<object>) { objectThread = ::syscall(SYS_gettid); });
    engine->m_cnn_raw_signal.connect(raw.slot());

    auto values = cnn::boxList({{0, 1, 0.75f, 0.125f, 0.25f, 0.375f, 0.5f}});
    // 1400 / 2 = 700 values, which makes the payload long enough for the raw reader. The box list
    // still holds one box.
    values.resize(700, 0.0f);  // the raw reader widens parameter / 2 values
    deliver({cnn::cnnPayload(values, 1400, 77)});
    // The two results come through separate queues, so the test waits for both before looking at
    // either.
    ASSERT_TRUE(eventually([&] { return objects.size() == 1 && raw.size() == 1; }));
    ASSERT_EQ(objects.values()[0].size(), 1u);
    const object o = objects.values()[0][0];
    EXPECT_EQ(o.type, "car");
    EXPECT_DOUBLE_EQ(o.x, 640 - 80 - 160);  // turned: the source is a fisheye camera
    EXPECT_DOUBLE_EQ(o.y, 400 - 100 - 100);
    const auto wrapper = raw.values()[0];
    EXPECT_EQ(wrapper->dataSize, 700);
    EXPECT_EQ(wrapper->deviceTimestamp, 77u);
    // The second value of the first record, its class id, widened from a half.
    EXPECT_EQ(wrapper->data.get()[1], 1.0f);
    // The callback must run on the engine's own thread and not on the one that delivered the
    // payload.
    EXPECT_EQ(objectThread.load(), engine->getVscThreadId());

    // An empty decoded list is still published.
    deliver({cnn::cnnPayload(cnn::boxList({}), 1400)});
    ASSERT_TRUE(eventually([&] { return objects.size() == 2; }));
    EXPECT_TRUE(objects.values()[1].empty());
    // Stopped while the collectors and the thread id, which the connected slots use, are still
    // alive.
    engine->stop();
}

// Descriptors are replaced while payloads flow: each payload decodes with the one it took.
TEST_F(VscFixture, CnnDescriptorSwapWhilePayloadsFlow) {
    TestFolder folder;
    // The same class id 1 reads as "car" with the first descriptor and as "y" with the second, so
    // the name shows which one was used.
    const std::string paths[] = {
        folder.write("a.json", descriptorJson("tensorflow", R"(, "flip_stereo": false)")),
        folder.write("b.json", R"({"version": 2, "type": "tensorflow", "classes": ["x", "y"], "flip_stereo": false})"),
    };
    engine->setCnnSourceSize({640, 400});
    startStreaming();
    Collector<std::vector<object>> objects;
    engine->m_cnn_signal.connect(objects.slot());
    const auto payload = cnn::cnnPayload(cnn::boxList({{0, 1, 0.75f, 0.125f, 0.25f, 0.375f, 0.5f}}), 1400);

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Set before the swapping thread starts, so that the first payload already finds a descriptor.
    ASSERT_TRUE(engine->setCNNDescriptor(paths[0]));
    std::thread swapper([&] {
        // Starts at 1, so the first swap goes to the second descriptor and not to the one just
        // set.
        for (int i = 1; !done; ++i) {
            engine->setCNNDescriptor(paths[i % 2]);
            ++swaps;
        }
    });
    // Payloads keep coming until the descriptor has changed a number of times meanwhile.
    for (int i = 0; i < 2000 && (i < 50 || swaps < 20); ++i) {
        deliver({payload});
    }
    done = true;
    // Joined before the captures end, since storing a descriptor prints.
    swapper.join();
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    // Fails if the loop ended at its limit, when too few swaps would have made the test
    // meaningless.
    EXPECT_GE(swaps.load(), 20);
    ASSERT_TRUE(eventually([&] { return objects.size() >= 1; }));
    for (const auto& list : objects.values()) {
        // Both descriptors must give the one box; an empty list would mean that a payload saw a
        // descriptor in between.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(list[0].type == "car" || list[0].type == "y") << list[0].type;
    }
    engine->stop();
}

}  // namespace
}  // namespace wq::test
