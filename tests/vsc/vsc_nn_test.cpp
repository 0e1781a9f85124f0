// Model upload over the emulated bulk OUT endpoint (blob headers, chunking, the files that end an
// upload, failed transfers, the control mutex across a blob) and the facade's descriptor members.
#include "tests/support/cnn_tensors.h"
#include "tests/support/test_folder.h"
#include "tests/vsc/vsc_fixture.h"
#include "transport/vsc/include/vsc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

namespace wq::test {
namespace {


// Copies the four bytes rather than casting the pointer, so an unaligned offset is fine. The
// result is in host byte order. Nothing checks the range: offset + 4 must not exceed bytes.size().
uint32_t u32At(const Bytes& bytes, std::size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Builds the 16 bytes expected ahead of a model, independently of the engine: count at byte 1,
// index at bytes 2 and 3, size at bytes 4 to 7. The fields are copied in host order, so a
// little-endian host gives A0 25 26 00 for a size of 2500000. Bytes not set here must be zero on
// the wire too.
Bytes blobHeader(uint8_t count, uint16_t index, uint32_t size) {
    Bytes header(16, 0);
    header[0] = 9;
    header[1] = count;
    std::memcpy(header.data() + 2, &index, 2);
    std::memcpy(header.data() + 4, &size, 4);
    header[8] = 111;
    header[12] = 0xFF;
    header[13] = 0xFF;
    return header;
}

// Adds a folder for model files and the console text of the last upload() to the emulated device.
// Both strings are replaced by the next call, so a test has to check them before it uploads again.
class CnnUpload : public VscFixture {
protected:
    TestFolder folder;
    std::string out;
    std::string errors;

    // Captures both streams around sendBlob and ends both captures before returning, because gtest
    // allows one active capture per stream. A test that calls the engine directly has to do its
    // own capturing.
    bool upload(const std::string& paths) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool ok = engine->sendBlob(paths);
        errors = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
        return ok;
    }
};

// Five names go in and four blobs come out, and the count in the headers is 4 as well, not 5. A
// tab and a space follow the odd-numbered files, so the tab must neither stick to a name nor
// produce an empty one.
TEST_F(CnnUpload, FiveNamesSendFourBlobsAfterTheUploadRequest) {
    engine->m_cnn_source = 2;
    std::string paths;
    std::vector<Bytes> models;
    for (int i = 0; i < 5; ++i) {
        // The sizes differ (100, 137, 174, 211, 248), so a model sent under the wrong index or
        // with the wrong length fails the comparison.
        models.push_back(vsc::pattern(100 + 37 * static_cast<std::size_t>(i), static_cast<uint8_t>(i)));
        paths += folder.write("m" + std::to_string(i) + ".blob", models.back()) + (i % 2 ? "\t " : " ");
    }
    EXPECT_TRUE(upload(paths));

    const auto control = bus.controlTransfers();
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0].requestType, 0x43);
    EXPECT_EQ(control[0].request, 0x01);
    EXPECT_EQ(control[0].index, 9);
    // The first word repeats the m_cnn_source set above. The 1 in the second word marks the upload
    // request; the request that only selects a source carries 0 there.
    EXPECT_EQ(control[0].data, (Bytes{2, 0, 0, 0, 1, 0, 0, 0}));

    const auto sent = bus.bulkOut();
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        Bytes expected = blobHeader(4, static_cast<uint16_t>(i), static_cast<uint32_t>(models[i].size()));
        expected.insert(expected.end(), models[i].begin(), models[i].end());
        EXPECT_EQ(sent[i].endpoint, 0x01);
        EXPECT_EQ(sent[i].timeout_ms, 5000u);
        EXPECT_EQ(sent[i].data, expected) << "blob " << i;
    }
    EXPECT_NE(out.find("blob number: 4\r\n"), std::string::npos);
    EXPECT_NE(out.find("Set model '" + folder.path("m3.blob") + "'"), std::string::npos);
    EXPECT_EQ(out.find("m4.blob"), std::string::npos);
    // Four pauses for four blobs: pausing just between blobs would give three.
    EXPECT_EQ(clock.sleepCount(5ms), 4);
}

// Header and model are cut as one run of 2500016 bytes: two chunks of 1048576 leave 402864.
TEST_F(CnnUpload, LargeModelGoesInChunksOfOneMebibyte) {
    const Bytes model = vsc::pattern(2500000, 9);
    EXPECT_TRUE(upload(folder.write("big.blob", model)));
    const auto sent = bus.bulkOut();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].data.size(), 1048576u);
    EXPECT_EQ(sent[1].data.size(), 1048576u);
    EXPECT_EQ(sent[2].data.size(), 402864u);
    // Sizes alone would not show a gap or an overlap at a chunk border, so the chunks are put
    // together again and compared with the whole.
    Bytes joined;
    for (const auto& chunk : sent) {
        joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
    }
    Bytes expected = blobHeader(1, 0, 2500000);
    expected.insert(expected.end(), model.begin(), model.end());
    EXPECT_EQ(joined, expected);
}

// The first bad name ends the upload: what came before it is already sent, and the good file after
// it is not. The request goes out before the names are checked, so even the row without blobs
// records one control transfer.
TEST_F(CnnUpload, MissingEmptyOrBlankNameEndsTheUpload) {
    const std::string a = folder.write("a.blob", vsc::pattern(64, 1));
    const std::string empty = folder.write("empty.blob", Bytes{});
    const std::string missing = folder.path("missing.blob");
    struct Row {
        std::string paths;
        std::size_t blobsSent;
        std::string line;
    };
    const Row rows[] = {
        {" " + a, 0, "File not found ''"},
        {a + " " + missing + " " + a, 1, "File not found '" + missing + "'"},
        {a + " " + empty + " " + a, 1, "Invalid model '" + empty + "'"},
    };
    for (const Row& row : rows) {
        // The bus keeps its records across uploads, so they are cleared to let each row count its
        // own.
        bus.clearBulkOut();
        bus.clearControlTransfers();
        EXPECT_FALSE(upload(row.paths)) << row.paths;
        EXPECT_EQ(bus.bulkOut().size(), row.blobsSent) << row.paths;
        EXPECT_EQ(bus.controlTransfers().size(), 1u);
        EXPECT_NE(errors.find(row.line), std::string::npos) << errors;
    }
}

TEST_F(CnnUpload, FailedBlobIsReportedAndTheOthersStillGo) {
    std::string paths;
    for (int i = 0; i < 4; ++i) {
        paths += folder.write("m" + std::to_string(i), vsc::pattern(50, static_cast<uint8_t>(i))) + " ";
    }
    std::atomic<int> transfers{0};
    // The hook runs before the transfer's outcome is decided. Arming one failure during the second
    // call therefore hits that same transfer, the blob with index 1.
    bus.onBulkOut([&] {
        if (++transfers == 2) {
            bus.failBulkOut(1, LIBUSB_ERROR_IO);
        }
    });
    EXPECT_FALSE(upload(paths));
    // The hook refers to local variables and must be gone before they are.
    bus.onBulkOut({});
    const auto sent = bus.bulkOut();
    // The failed transfer is not recorded. The remaining blobs keep the index of their place in
    // the list, so the low index bytes read 0, 2, 3 and are not renumbered.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].data[2], 0);
    EXPECT_EQ(sent[1].data[2], 2);
    EXPECT_EQ(sent[2].data[2], 3);
    EXPECT_NE(errors.find("Error sending blob!"), std::string::npos);
    // The expected length of 66 is the 16-byte header plus 50 model bytes.
    EXPECT_NE(out.find("[sendBlobData] vsc transfer fails -1, actual len[0], expect len[66], over [0]\r\n"),
              std::string::npos)
        << out;
}

// A control request of another thread waits while a blob is on the wire and goes between blobs.
TEST_F(CnnUpload, ControlRequestOfAnotherThreadLandsOnlyBetweenBlobs) {
    // With its header the model takes three chunks, so sending it twice calls the hook six times:
    // calls 0 to 2 belong to the first blob, 3 to 5 to the second.
    const std::string big = folder.write("big.blob", vsc::pattern(2500000, 3));
    std::vector<std::size_t> controlsAtChunk;
    std::future<int> other;
    bus.onBulkOut([&] {
        controlsAtChunk.push_back(bus.controlTransfers().size());
        if (controlsAtChunk.size() == 2) {
            // The future is kept outside the hook. Destroying it here would wait for the request,
            // which waits for the blob, which waits for this hook: a deadlock.
            other = std::async(std::launch::async, [&] { return engine->sendControl(false, FqSlam::CNN_INDEX, nullptr, 0); });
            // A request that could enter would be done well within this wait.
            other.wait_for(200ms);
        }
    });
    EXPECT_TRUE(upload(big + " " + big));
    bus.onBulkOut({});
    ASSERT_TRUE(other.valid());
    // Joins the other thread before the control list is read, so its request is certain to be in
    // it.
    other.get();
    ASSERT_EQ(controlsAtChunk.size(), 6u);
    // The upload's own request, then nothing inside either blob.
    EXPECT_EQ(controlsAtChunk[0], 1u);
    EXPECT_EQ(controlsAtChunk[1], 1u);
    EXPECT_EQ(controlsAtChunk[2], 1u);
    // The request may get in between the blobs or only after the second one, so the count here may
    // be 1 or 2. What must hold is that it does not change within the blob.
    EXPECT_EQ(controlsAtChunk[3], controlsAtChunk[4]);
    EXPECT_EQ(controlsAtChunk[4], controlsAtChunk[5]);
    const auto control = bus.controlTransfers();
    ASSERT_EQ(control.size(), 2u);
    EXPECT_EQ(control[1].request, 0x03);
}

// Reads the defaults, loads a JSON descriptor, then tries a file that does not exist. The
// descriptor is read back after that failure, so the checks also show that a failed load keeps the
// stored one.
TEST(CnnFacade, DescriptorIsStoredAndReadBack) {
    TestFolder folder;
    FqSlam::VSC channel(true);
    FqSlam::object_descriptor initial = channel.getObjectDetectionDescriptor();
    EXPECT_EQ(initial.threshold, 0.5);
    EXPECT_TRUE(initial.flip_stereo);
    EXPECT_TRUE(initial.type.empty());

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(channel.setObjectDetectionDescriptor(folder.write(
        "d.json", R"({"version": 1, "type": "yolo", "threshold": 0.3, "classes": ["a", "b"], "flip_stereo": false,
                     "CNN_input_flip_TOF": true, "enable_3dbbox": true, "3dbbox_z": [0.5, 0.75]})")));
    EXPECT_FALSE(channel.setObjectDetectionDescriptor(folder.path("missing.json")));
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    const FqSlam::object_descriptor d = channel.getObjectDetectionDescriptor();
    EXPECT_EQ(d.type, "yolo");
    EXPECT_EQ(d.classes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.threshold, 0.3);
    EXPECT_FALSE(d.flip_stereo);
    // The JSON has no key for this flag, while flip_stereo is given and replaces its default of
    // true.
    EXPECT_FALSE(d.flip_rgb);
    EXPECT_TRUE(d.flip_tof);
    EXPECT_TRUE(d.enable_3dbbox);
    EXPECT_EQ(d.prior_bbox_z, (std::vector<double>{0.5, 0.75}));
}

// Loads the text form of a descriptor. Its source, tof, becomes 3 and is sent in two requests:
// first with 0 in the second word to select it, then with 1 to open the upload of the model.
TEST_F(CnnUpload, DescriptorWithModelsUploadsThemAfterTheSource) {
    const std::string model = folder.write("m.blob", vsc::pattern(40, 4));
    const std::string path = folder.write(
        "d.txt", "Version = 1\nModel_type = yolo\nSource = tof\nModel = " + model + "\nClass = {a};\n");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(engine->setCNNDescriptor(path));
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    const auto control = bus.controlTransfers();
    ASSERT_EQ(control.size(), 2u);
    EXPECT_EQ(control[0].data, (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(control[1].data, (Bytes{3, 0, 0, 0, 1, 0, 0, 0}));
    const auto sent = bus.bulkOut();
    ASSERT_EQ(sent.size(), 1u);
    // The size field counts the model alone, without the 16 header bytes.
    EXPECT_EQ(u32At(sent[0].data, 4), 40u);
}

}  // namespace
}  // namespace wq::test
