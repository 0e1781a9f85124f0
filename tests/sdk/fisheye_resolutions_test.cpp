// The per-resolution fisheye calibrations: the resolution-list reply, the width classes, the
// scaled models (checked by projection), and the table an emulated device's first load builds.
#include "sdk/sensors/fisheye_resolutions.h"

#include "tests/sdk/fisheye_fixture.h"
#include "tests/support/hid_reports.h"

#include <wq/projection.h>

#include <cmath>
#include <optional>

namespace wq::test {
namespace {

using detail::FisheyeResolution;

// ---- the reply -------------------------------------------------------------------------------

TEST(FisheyeResolutionReply, ParsesEntriesAndRefusesShortReplies) {
    // Flag value 7 sets the available, native and current bits at once, while 1 sets only the
    // available bit. The two entries together show that each flag is read from its own bit and
    // that entry order is kept.
    const auto full = reports::fisheyeResolutions({{640, 400, 7, 0xAB}, {1280, 800, 1, 0x01}});
    const auto entries = detail::parseFisheyeResolutions(full);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].width, 640);
    EXPECT_EQ((*entries)[0].height, 400);
    EXPECT_TRUE((*entries)[0].available() && (*entries)[0].native() && (*entries)[0].current());
    EXPECT_EQ((*entries)[0].extra, 0xAB);
    EXPECT_EQ((*entries)[1].width, 1280);
    EXPECT_EQ((*entries)[1].height, 800);
    EXPECT_TRUE((*entries)[1].available() && !(*entries)[1].native() && !(*entries)[1].current());

    // A reply for n entries needs 6·n + 5 bytes, and at least 11 bytes even when n is 0. Bytes
    // beyond the need are allowed: 63 bytes hold nine entries (59) with 4 left over, but not ten.
    // A count that claims more than the reply holds refuses the whole reply rather than giving the
    // entries that fit.
    const struct {
        std::size_t size;
        int count;
        std::optional<std::size_t> entries;
    } rows[] = {
        {10, 0, std::nullopt},  // below the 11-byte minimum
        {11, 0, 0u},
        {11, 1, 1u},            // 6·1 + 5 = 11
        {11, 2, std::nullopt},  // 17 needed
        {63, 9, 9u},            // 59 needed
        {63, 10, std::nullopt}, // 65 needed
    };
    for (const auto& row : rows) {
        // The count is passed separately from the empty entry list and the length is set
        // afterwards, so the two can disagree. Only the number of parsed entries is checked here,
        // never their contents.
        auto reply = reports::fisheyeResolutions({}, row.count);
        reply.resize(row.size);
        const auto parsed = detail::parseFisheyeResolutions(reply);
        // This has to be a fatal check: if the parse succeeded where a refusal is expected, the
        // dereference of row.entries below would read an empty optional.
        ASSERT_EQ(parsed.has_value(), row.entries.has_value()) << row.size << " bytes, n = " << row.count;
        if (parsed) {
            EXPECT_EQ(parsed->size(), *row.entries);
        }
    }
}

TEST(FisheyeResolutionReply, WidthClasses) {
    // The rows stand on both sides of each limit: 299 and 300, 599 and 600, 999 and 1000. The
    // lower limits are inclusive, and a width below 300 has no class at all, which is how such a
    // resolution drops out of the table.
    const struct {
        int width;
        std::optional<FisheyeCamerasEx::ResolutionMode> mode;
    } rows[] = {{256, std::nullopt},
                {299, std::nullopt},
                {300, FisheyeCamerasEx::RESOLUTION_LOW},
                {320, FisheyeCamerasEx::RESOLUTION_LOW},
                {599, FisheyeCamerasEx::RESOLUTION_LOW},
                {600, FisheyeCamerasEx::RESOLUTION_MEDIUM},
                {999, FisheyeCamerasEx::RESOLUTION_MEDIUM},
                {1000, FisheyeCamerasEx::RESOLUTION_HIGH},
                {1280, FisheyeCamerasEx::RESOLUTION_HIGH}};
    for (const auto& row : rows) {
        EXPECT_EQ(detail::resolutionModeOfWidth(row.width), row.mode) << row.width;
    }
}

// ---- scaling ---------------------------------------------------------------------------------

const std::array<std::array<double, 3>, 5> kPoints = {{{0.0, 0.0, 1.0},
                                                       {0.3, -0.2, 1.0},
                                                       {-0.5, 0.4, 1.2},
                                                       {0.8, 0.5, 1.5},
                                                       {-0.1, -0.6, 2.0}}};

// The tolerance is relative with a small absolute part. An expected coordinate of 500 may differ
// by about 5e-7, and one of exactly 0 still has 1e-12 to absorb rounding.
void expectScaledPixel(const std::array<double, 2>& native, const std::array<double, 2>& scaled, double e) {
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(scaled[k], e * native[k], 1e-9 * std::abs(e * native[k]) + 1e-12);
    }
}

// Every point projects to e times its native pixel, through the scaled model and through the new
// camera model.
TEST(FisheyeScaling, ScaledUcmAndPdcmProjectToScaledPixels) {
    // Two different model kinds share one list, so both scaling paths run in one call. The factor
    // is the target width over the native width, 1280 / 640 = 2, and the height follows it from
    // 400 to 800.
    const auto native = calibrationsOf({ucmFlash(), pdcmFlash(0.06f)});
    const auto scaled = detail::scaleCalibrations(native, 1280);
    ASSERT_TRUE(scaled);
    ASSERT_EQ(scaled->size(), 2u);
    const UnifiedCameraModel& u = (*scaled)[0].ucm.front();
    EXPECT_EQ(u.w, 1280);
    EXPECT_EQ(u.h, 800);
    // Xi, the distortion and the pose do not depend on the pixel grid. They are compared exactly,
    // so they have to be carried over as they are and not recomputed.
    EXPECT_EQ(u.xi, native[0].ucm.front().xi);
    EXPECT_EQ((*scaled)[1].pdcm.front().distor, native[1].pdcm.front().distor);
    EXPECT_EQ((*scaled)[0].pose.translation, native[0].pose.translation);
    for (const auto& point : kPoints) {
        std::array<double, 2> before{}, after{}, viaModel{};
        // The projections are asserted because both arrays start at zero: if both calls failed
        // without writing, 0 against 0 would pass the pixel comparison.
        ASSERT_TRUE(project(native[0].ucm.front(), point, before));
        ASSERT_TRUE(project((*scaled)[0].ucm.front(), point, after));
        expectScaledPixel(before, after, 2.0);
        // The generic camera model is a separate object next to the parameter struct. Projecting
        // through it shows that it was built from the scaled parameters; one left at the native
        // size would give half the expected pixel.
        ASSERT_TRUE(project((*scaled)[0].camerasModel.front(), point, viaModel));
        expectScaledPixel(before, viaModel, 2.0);

        ASSERT_TRUE(project(native[1].pdcm.front(), point, before));
        ASSERT_TRUE(project((*scaled)[1].pdcm.front(), point, after));
        expectScaledPixel(before, after, 2.0);
        ASSERT_TRUE(project((*scaled)[1].camerasModel.front(), point, viaModel));
        expectScaledPixel(before, viaModel, 2.0);
    }
}

// Eu and ev are lengths on the pixel grid here, so they double together with fx and v0. Alpha and
// beta describe the shape of the projection and keep their values.
TEST(FisheyeScaling, SeucmScalesEuAndEvOnly) {
    const auto native = calibrationsOf({seucmFlash(), seucmFlash(0.06f)});
    const auto scaled = detail::scaleCalibrations(native, 1280);
    ASSERT_TRUE(scaled);
    const SpecialUnifiedCameraModel& before = native[0].seucm.front();
    const SpecialUnifiedCameraModel& after = (*scaled)[0].seucm.front();
    EXPECT_EQ(after.w, 1280);
    EXPECT_EQ(after.h, 800);
    EXPECT_EQ(before.eu, 1.0);
    EXPECT_EQ(after.eu, 2.0);
    EXPECT_EQ(after.ev, 2 * before.ev);
    EXPECT_EQ(after.fx, 2 * before.fx);
    EXPECT_EQ(after.v0, 2 * before.v0);
    EXPECT_EQ(after.alpha, before.alpha);
    EXPECT_EQ(after.beta, before.beta);
    EXPECT_EQ((*scaled)[0].camerasModel.front()->width(), 1280);
}

TEST(FisheyeScaling, ASizeOutOfRangeLeavesTheResolutionOut) {
    // The factor is 2, so a height of 40000 would become 80000, above the limit of 65535. The
    // second camera would scale without trouble, but one camera out of range refuses the whole
    // list.
    auto tall = calibrationsOf({ucmFlash(-0.05f, 640, 40000), ucmFlash(0.06f)});
    EXPECT_FALSE(detail::scaleCalibrations(tall, 1280));
    // A native width of 0 gives no usable ratio to 1280, so the list is refused instead of being
    // filled with meaningless sizes.
    auto empty = calibrationsOf({ucmFlash(-0.05f, 0, 400), ucmFlash(0.06f)});
    EXPECT_FALSE(detail::scaleCalibrations(empty, 1280));
    // The same width is no scaling at all.
    const auto same = detail::scaleCalibrations(tall, 640);
    ASSERT_TRUE(same);
    EXPECT_EQ((*same)[0].ucm.front().h, 40000);
}

TEST(FisheyeScaling, CheckedImageSizes) {
    // A size is accepted from 1 up to but not including 65536, and its fraction is cut off, not
    // rounded: 640.9 gives 640 and 65535.5 gives 65535. NaN, infinity and 1e300 have to be refused
    // before any conversion, because converting a double that does not fit an int is undefined
    // behaviour.
    const struct {
        double value;
        std::optional<int> size;
    } rows[] = {{640.0, 640}, {640.9, 640}, {1.0, 1}, {0.99, std::nullopt}, {0.0, std::nullopt},
                {-3.0, std::nullopt}, {65535.5, 65535}, {65536.0, std::nullopt}, {1e300, std::nullopt},
                {std::nan(""), std::nullopt}, {INFINITY, std::nullopt}};
    for (const auto& row : rows) {
        EXPECT_EQ(detail::checkedImageSize(row.value), row.size) << row.value;
    }
}

// ---- the table of an emulated device -----------------------------------------------------------


struct TableRow {
    // This becomes the suffix of the generated test name, so it must be unique among the rows and
    // hold only characters that GoogleTest accepts in names.
    const char* name;
    std::string channel;
    std::vector<FlashCamera> flash;
    std::vector<reports::FisheyeResolution> list;
    std::map<int, int> tableWidths;  // mode -> width of its first camera's model
    // Width of the first camera's model in the list that calibrationEx returns after the first
    // load.
    int currentWidth;
    int transport;  // the stereo resolution handed to the channel
};

// All rows use the ucm model because the test reads ucm.front(). Transport values are width times
// height: 640 · 400 = 256000 and 1280 · 800 = 1024000. The 256-wide entry has no width class and
// is missing from its row's expected table. The 1280 × 720 entry still gets a place under mode 3,
// although doubling 640 × 400 gives a height of 800.
std::vector<TableRow> tableRows() {
    const std::vector<FlashCamera> native640 = {ucmFlash(), ucmFlash(0.06f)};
    const std::vector<FlashCamera> native1280 = {ucmFlash(-0.05f, 1280, 800), ucmFlash(0.06f, 1280, 800)};
    return {
        {"NativeIsCurrent", "UVC", native640,
         {{640, 400, kAvailable | kNative | kCurrent}, {1280, 800, kAvailable}}, {{2, 640}, {3, 1280}}, 640,
         256000},
        {"ScaledIsCurrent", "UVC", native640,
         {{640, 400, kAvailable | kNative}, {1280, 800, kAvailable | kCurrent}}, {{2, 640}, {3, 1280}}, 1280,
         1024000},
        {"OnlyOneResolution", "UVC", native1280, {{1280, 800, kAvailable | kNative | kCurrent}}, {{3, 1280}}, 1280,
         1024000},
        {"LowWidthsAndRefusedWidth", "UVC", native640,
         {{320, 200, kAvailable}, {256, 160, kAvailable}, {640, 400, kAvailable | kNative | kCurrent}},
         {{1, 320}, {2, 640}}, 640, 256000},
        {"NoCurrentFlagKeepsTheReadList", "UVC", native640,
         {{640, 400, kAvailable | kNative}, {1280, 720, kAvailable}}, {{2, 640}, {3, 1280}}, 640, 256000},
        {"VscChannel", "VSC", native640, {{640, 400, kAvailable | kNative}, {1280, 800, kAvailable | kCurrent}},
         {{2, 640}, {3, 1280}}, 1280, 1024000},
    };
}

class FisheyeTable : public FisheyeFixture, public ::testing::WithParamInterface<TableRow> {};

TEST_P(FisheyeTable, FirstLoadBuildsTheTableAndSetsTheTransport) {
    const TableRow& row = GetParam();
    bringUpWith(fourFisheyeBlock(1, 2, 0, row.flash), row.channel);
    std::shared_ptr<PeekVsc> vsc;
    // The channel object is installed before the first calibration read, because that read is what
    // hands the stereo resolution to the channel. The pointer is kept so that the value can be
    // read back at the end.
    if (row.channel == "VSC") {
        vsc = std::make_shared<PeekVsc>(bus, driver->hid());
        driver->setVsc(vsc);
    }
    hid.setReply(id, {0xCA, 0x13, 0x00}, reports::fisheyeResolutions(row.list));

    const auto fisheye = cameras();
    const std::vector<CalibrationEx> current = fisheye->calibrationEx();
    // Comparing the whole list of matching writes proves that the first load asks for the
    // resolutions exactly once, with this report.
    EXPECT_EQ(writesStartingWith(id, {0x02, 0xCA, 0x13}), std::vector<Bytes>{report({0x02, 0xCA, 0x13, 0x00})});

    const auto table = fisheye->calibrationsPerResolution();
    std::map<int, int> widths;
    for (const auto& [mode, list] : table) {
        ASSERT_EQ(list.size(), 2u);
        widths[mode] = list[0].camerasModel.front()->width();
        EXPECT_EQ(list[1].camerasModel.front()->width(), widths[mode]);
    }
    EXPECT_EQ(widths, row.tableWidths);
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0].ucm.front().w, row.currentWidth);
    // The native list is in the table unchanged.
    for (const auto& [mode, list] : table) {
        // Intrinsics[5] is compared with the model width, which picks out the table entry at the
        // native size. The widths check above already demands such an entry in every row.
        if (list[0].ucm.front().w == row.flash[0].intrinsics[5]) {
            expectSameCalibrations(list, calibrationsOf(row.flash));
        }
    }
    if (vsc) {
        EXPECT_EQ(vsc->resolutionMode(), row.transport);
    } else {
        EXPECT_EQ(driver->uvc()->stereoResolutionMode(), row.transport);
    }

    // The second call must answer from what the first one built: it may cause no device write of
    // any kind, and the table keeps its size.
    const int before = writeCount();
    fisheye->calibrationEx();
    EXPECT_EQ(writeCount(), before);
    EXPECT_EQ(fisheye->calibrationsPerResolution().size(), table.size());
}

INSTANTIATE_TEST_SUITE_P(Device, FisheyeTable, ::testing::ValuesIn(tableRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FisheyeFixture, RefusedWidthIsLogged) {
    bringUpWith(fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    // The only width offered is 256, below the lowest class limit of 300, so the reply parses well
    // but nothing enters the table. The calibrations read from flash stay available all the same.
    hid.setReply(id, {0xCA, 0x13, 0x00}, reports::fisheyeResolutions({{256, 160, kAvailable}}));
    cameras()->calibrationEx();
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Cannot support resolution 256x160 for FE."));
    EXPECT_TRUE(cameras()->calibrationsPerResolution().empty());
    // No list for the default mode 2: no image size for the transport.
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Cannot change [UVC] FE resolution mode 0."));
    EXPECT_EQ(cameras()->calibrationEx().size(), 2u);
}

TEST_F(FisheyeFixture, AFailedFirstReadLeavesNoTableAndTheNextGoodReadBuildsIt) {
    FlashCamera bad = ucmFlash();
    // A zero translation in one camera fails the read for both, although the second camera is
    // valid.
    bad.translation = {0, 0, 0};
    bringUpWith(fourFisheyeBlock(1, 2, 0, {bad, ucmFlash(0.06f)}));
    hid.setReply(id, {0xCA, 0x13, 0x00},
                 reports::fisheyeResolutions({{640, 400, kAvailable | kNative | kCurrent}, {1280, 800, kAvailable}}));
    const auto fisheye = cameras();
    EXPECT_TRUE(fisheye->calibrationEx().empty());
    // The resolution request comes after a successful flash read, so a failed read must not send
    // it.
    EXPECT_TRUE(writesStartingWith(id, {0x02, 0xCA, 0x13}).empty());
    EXPECT_TRUE(fisheye->calibrationsPerResolution().empty());

    // The same camera object is asked again after the flash is replaced. A failure is therefore
    // not remembered: the next call reads again, sends the request once and builds both entries,
    // 640 and 1280.
    hid.setFlash(id, kBufferParameter, fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    EXPECT_EQ(fisheye->calibrationEx().size(), 2u);
    EXPECT_EQ(writesStartingWith(id, {0x02, 0xCA, 0x13}).size(), 1u);
    EXPECT_EQ(fisheye->calibrationsPerResolution().size(), 2u);
}

TEST_F(FisheyeFixture, AFailedResolutionExchangeLeavesTheReadList) {
    bringUpWith(fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    // The flash read succeeds and only the resolution exchange gets no reply. The caller still
    // receives the unscaled list, but there is no table and the transport keeps its initial
    // RESOLUTION_NONE.
    hid.fail(id, {0xCA, 0x13}, HidFault::NoReply);
    expectSameCalibrations(cameras()->calibrationEx(), calibrationsOf({ucmFlash(), ucmFlash(0.06f)}));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Cannot get the available resolutions for the Fisheyes."));
    EXPECT_TRUE(cameras()->calibrationsPerResolution().empty());
    EXPECT_EQ(driver->uvc()->stereoResolutionMode(), FqSlam::RESOLUTION_NONE);
}

}  // namespace
}  // namespace wq::test
