// Device description entries: the JSON entry parse key by key, outside-input failures that must
// skip one value and keep the rest, the version-text extraction, the fit scores and selection.
#include "sdk/core/device_description_json.h"

#include "tests/sdk/stdout_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

namespace {

using wq::DeviceDescription;
using wq::test::StdoutCapture;

rapidjson::Document parse(const std::string& text) {
    rapidjson::Document doc;
    // A parse error is reported but does not stop the test here; the caller still receives the
    // document.
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

// The parsed document is a temporary that is gone when this returns, so the description must own
// its strings and must not point into the JSON.
DeviceDescription entry(const std::string& json) { return wq::makeDeviceDescription(parse(json)); }

// The entries of a document's "all", newest first, as the device registry keeps them.
std::deque<DeviceDescription> entries(const std::string& document) {
    const auto doc = parse(document);
    std::deque<DeviceDescription> list;
    // Inserting at the front reverses the document: entries A, B become B, A. The selection tests
    // depend on this order when two entries score the same.
    for (const auto& e : doc["all"].GetArray()) list.push_front(wq::makeDeviceDescription(e));
    return list;
}

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied at once, because the pointer from getenv may become invalid when
        // the variable is changed below.
        if (const char* old = std::getenv(name)) m_old = old;
        // A null value means "unset", which differs from the empty string: the bundle path tests
        // need both.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Two of these objects in one scope are undone in reverse order, as with any locals, so each
    // variable gets back what its own constructor found.
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_name;
    // Empty when the variable did not exist, so that the destructor removes it instead of leaving
    // it set to "".
    std::optional<std::string> m_old;
};

TEST(DeviceDescription, DefaultsAreTheDocumentedOnes) {
    const DeviceDescription d;
    EXPECT_EQ(d.version, 1);
    EXPECT_FALSE(d.log_level.has_value());
    EXPECT_EQ(d.fe_channel, "UVC");
    EXPECT_EQ(d.audio_channel, "VSC");
    EXPECT_FALSE(d.online_loop_closure || d.surface || d.surfacePlanes || d.surfaceInstant ||
                 d.surfaceInstantPlanes || d.surfaceTexturing || d.surfaceUseFisheyes);
    // The one SLAM switch that is on by default, so a parse that merely left flags alone would not
    // turn it off.
    EXPECT_TRUE(d.surfaceUseFisheyeTexturing);
    EXPECT_TRUE(d.sony_tof.empty());
    // toString includes the two filters, while the stream form below prints the channel line only.
    EXPECT_EQ(d.toString(), "sn_filter:\nversion_filter:\nfe_channel:UVC, audio_channel:VSC\n");
    std::ostringstream os;
    os << d;
    EXPECT_EQ(os.str(), "fe_channel:UVC, audio_channel:VSC\n");
}

TEST(DeviceDescription, BuiltInDocumentHoldsTwoEntriesWithTheToFTables) {
    // The bundle path is built from this directory during the parse, so it has to be fixed first
    // for the expected /cfg path to hold on every machine.
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    const std::string text = wq::getDefaultDescription();
    EXPECT_EQ(text, DeviceDescription::getDefault());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '\n');
    const auto doc = parse(text);
    EXPECT_EQ(doc["version"].GetInt(), 1);
    // Stops the test if the count is wrong, because the two elements are indexed right after.
    ASSERT_EQ(doc["all"].Size(), 2u);

    const auto first = wq::makeDeviceDescription(doc["all"][0]);
    const auto second = wq::makeDeviceDescription(doc["all"][1]);
    EXPECT_EQ(first.fe_channel, "UVC");
    EXPECT_EQ(first.audio_channel, "VSC");
    // The level is optional; comparing it with a number fails when it is empty, so this checks
    // presence and value together.
    EXPECT_EQ(first.log_level, 2);
    EXPECT_EQ(first.hversion_filter, "");
    EXPECT_EQ(second.fe_channel, "VSC");
    EXPECT_EQ(second.audio_channel, "UAC");
    EXPECT_FALSE(second.log_level.has_value());
    EXPECT_EQ(second.hversion_filter, "1.2*");
    // Both entries carry the same two tables, under keys 3 and 2.
    for (const auto* d : {&first, &second}) {
        EXPECT_TRUE(d->sn_filter.empty() && d->version_filter.empty());
        EXPECT_TRUE(d->surfaceUseFisheyeTexturing);
        ASSERT_EQ(d->sony_tof.size(), 2u);
        const auto& t3 = d->sony_tof.at(3);
        EXPECT_EQ(t3.software_id, 0x800503u);
        EXPECT_EQ(t3.bundle_file, "/cfg/nembra/tof_data.zip");
        // Order and repeats are kept: 0x0121 appears three times, so the list must not be sorted
        // or reduced to unique values.
        EXPECT_EQ(t3.uid_list, (std::vector<std::int32_t>{0x0121, 0x0121, 0x0331, 0x0424, 0x0734, 0x0121}));
        EXPECT_EQ(t3.valid_modes, (std::vector<std::int32_t>{4, 5, 1}));
        const auto& t2 = d->sony_tof.at(2);
        EXPECT_EQ(t2.software_id, 0x600503u);
        EXPECT_EQ(t2.uid_list, (std::vector<std::int32_t>{0xFF01, 0x0630, 0xFF31, 0x0432, 0x0940, 0xFF41, 0x0742,
                                                          0x043C, 0x043F, 0x074C, 0x074F, 0xFF41}));
        EXPECT_EQ(t2.valid_modes, (std::vector<std::int32_t>{1, 1, 3}));
    }
}

TEST(DeviceDescription, ReadsEveryKeyOfAnEntry) {
    // Every known key gets a value that differs from its default, so a key that is not read shows
    // up. The unknown key "other" must be passed over without effect.
    const auto d = entry(R"({"version": 7, "log_level": "warn", "sn_filter": "SN*", "version_filter": ">=1.0.0",
        "hversion_filter": "1.3", "fe_channel": "VSC", "audio_channel": "UAC",
        "slam": {"online_loop_closure": true, "surface": true, "surfacePlanes": true, "surfaceInstant": true,
                 "surfaceInstantPlanes": true, "surfaceTexturing": true, "surfaceUseFisheyes": true,
                 "surfaceUseFisheyeTexturing": false},
        "other": 5})");
    EXPECT_EQ(d.version, 7);
    EXPECT_EQ(d.log_level, 3);
    EXPECT_EQ(d.sn_filter, "SN*");
    EXPECT_EQ(d.version_filter, ">=1.0.0");
    EXPECT_EQ(d.hversion_filter, "1.3");
    EXPECT_EQ(d.fe_channel, "VSC");
    EXPECT_EQ(d.audio_channel, "UAC");
    EXPECT_TRUE(d.online_loop_closure && d.surface && d.surfacePlanes && d.surfaceInstant &&
                d.surfaceInstantPlanes && d.surfaceTexturing && d.surfaceUseFisheyes);
    EXPECT_FALSE(d.surfaceUseFisheyeTexturing);
    EXPECT_EQ(d.toString(), "sn_filter:SN*\nversion_filter:>=1.0.0\nfe_channel:VSC, audio_channel:UAC\n");

    // A "slam" object that names only some switches changes just those; the rest keep their
    // defaults.
    const auto partial = entry(R"({"version": 1, "slam": {"surface": true, "surfaceUseFisheyeTexturing": false}})");
    EXPECT_TRUE(partial.surface);
    EXPECT_FALSE(partial.surfaceUseFisheyeTexturing);
    EXPECT_FALSE(partial.online_loop_closure || partial.surfacePlanes || partial.surfaceInstant ||
                 partial.surfaceInstantPlanes || partial.surfaceTexturing || partial.surfaceUseFisheyes);
}

TEST(DeviceDescription, LogLevelNames) {
    // The names map to rising numbers from 0 to 6, with "error" and "err" as two spellings of 4.
    const std::pair<const char*, int> table[] = {{"trace", 0}, {"debug", 1}, {"info", 2},     {"warn", 3},
                                                 {"error", 4}, {"err", 4},   {"critical", 5}, {"off", 6}};
    for (const auto& [name, level] : table)
        EXPECT_EQ(entry(std::string(R"({"version": 1, "log_level": ")") + name + "\"}").log_level, level) << name;

    StdoutCapture capture;
    // The unknown name costs only the level. The channel in the same entry is still read, and the
    // level stays empty instead of falling back to some number.
    const auto unknown = entry(R"({"version": 1, "log_level": "verbose", "fe_channel": "VSC"})");
    const std::string out = capture.take();
    EXPECT_FALSE(unknown.log_level.has_value());
    EXPECT_EQ(unknown.fe_channel, "VSC");
    EXPECT_NE(out.find("JSON has no valid log level"), std::string::npos) << out;
}

TEST(DeviceDescription, InvalidVersionGivesAllDefaults) {
    // The version is missing, a string, or a fraction. In each case the whole entry is given up,
    // so the valid channel and log level beside it must not come through.
    for (const char* json : {R"({"fe_channel": "VSC", "log_level": "info"})",
                             R"({"version": "1", "fe_channel": "VSC", "log_level": "info"})",
                             R"({"version": 1.5, "fe_channel": "VSC"})"}) {
        StdoutCapture capture;
        const auto d = entry(json);
        const std::string out = capture.take();
        EXPECT_EQ(d.fe_channel, "UVC") << json;
        EXPECT_FALSE(d.log_level.has_value()) << json;
        EXPECT_NE(out.find("JSON has no valid member version"), std::string::npos) << json << out;
    }
}

TEST(DeviceDescription, ValuesOfTheWrongTypeKeepTheirDefaults) {
    // No value is converted: the number 2 is not taken as a log level, 1 is not true, the string
    // "false" does not switch a flag off, and the number 17 is not taken as a software_id.
    const auto d = entry(R"({"version": 1, "log_level": 2, "sn_filter": 5, "version_filter": [],
        "hversion_filter": {}, "fe_channel": true, "audio_channel": null,
        "slam": {"surface": 1, "surfaceUseFisheyeTexturing": "false"},
        "sony_tof": {"0x01": {"software_id": 17, "bundle_file": 3, "uid_list": "0x1", "valid_modes": 4}}})");
    EXPECT_FALSE(d.log_level.has_value());
    EXPECT_TRUE(d.sn_filter.empty() && d.version_filter.empty() && d.hversion_filter.empty());
    EXPECT_EQ(d.fe_channel, "UVC");
    EXPECT_EQ(d.audio_channel, "VSC");
    EXPECT_FALSE(d.surface);
    EXPECT_TRUE(d.surfaceUseFisheyeTexturing);
    // The member itself is still created, because its name is valid hexadecimal and its value is
    // an object; only its fields stay empty.
    ASSERT_EQ(d.sony_tof.count(1), 1u);
    const auto& t = d.sony_tof.at(1);
    EXPECT_EQ(t.software_id, 0u);
    EXPECT_TRUE(t.bundle_file.empty() && t.uid_list.empty() && t.valid_modes.empty());

    // When "slam" or "sony_tof" has the wrong type itself, it is ignored as a whole and no table
    // appears.
    EXPECT_EQ(entry(R"({"version": 1, "slam": true, "sony_tof": []})").sony_tof.size(), 0u);
}

TEST(DeviceDescription, ToFMembers) {
    // With the XDG variable unset, the bundle path is expected below HOME in .config.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/home/probe");
    const auto d = entry(R"({"version": 1, "sony_tof": {
        "0x3": {"software_id": "0x1", "valid_modes": [1, "2", 3.5, 4]},
        "0x03": {"software_id": "0xABCDEF01", "bundle_file": "C:/x.zip", "uid_list": ["0x10", 7, "20"]},
        "0x04": 12,
        "0x05": {"uid_list": []},
        "7": {"software_id": "ffffffff"}}})");
    // The keys are 3, 5 and 7. Member 0x04 is a number and not an object, so it leaves no entry,
    // while 0x05 with an empty list does.
    ASSERT_EQ(d.sony_tof.size(), 3u);
    // Members 0x3 and 0x03 share key 3; the later one replaces the earlier one whole.
    const auto& t3 = d.sony_tof.at(3);
    EXPECT_EQ(t3.software_id, 0xABCDEF01u);
    // The path given in the JSON, "C:/x.zip", is replaced by the one from the configuration
    // directory.
    EXPECT_EQ(t3.bundle_file, "/home/probe/.config/nembra/tof_data.zip");
    // The plain number 7 is skipped and "20" is read as hexadecimal without a prefix, giving 0x20,
    // which is 32.
    EXPECT_EQ(t3.uid_list, (std::vector<std::int32_t>{0x10, 0x20}));
    // The earlier member with key 3 did list modes. None may survive, since tables are replaced
    // and not merged.
    EXPECT_TRUE(t3.valid_modes.empty());
    EXPECT_EQ(d.sony_tof.count(4), 0u);
    EXPECT_EQ(d.sony_tof.at(5).software_id, 0u);
    // The largest 32-bit value is accepted, without a prefix and in lower case.
    EXPECT_EQ(d.sony_tof.at(7).software_id, 0xFFFFFFFFu);
}

TEST(DeviceDescription, BundlePathFollowsTheConfigDirectory) {
    // One text is parsed three times under different environments, which shows that the path is
    // worked out at each parse and not remembered.
    const char* json = R"({"version": 1, "sony_tof": {"0x1": {"bundle_file": "/etc/nembra/tof_data.zip"}}})";
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(entry(json).sony_tof.at(1).bundle_file, "/xdg/nembra/tof_data.zip");
    }
    {
        // An empty XDG variable counts as unset, so the path moves on to HOME rather than becoming
        // "/nembra/tof_data.zip".
        ScopedEnv config("XDG_CONFIG_HOME", "");
        ScopedEnv home("HOME", "/h");
        EXPECT_EQ(entry(json).sony_tof.at(1).bundle_file, "/h/.config/nembra/tof_data.zip");
    }
    {
        // With neither variable there is no directory to build from, and the path from the JSON
        // stays as written.
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(entry(json).sony_tof.at(1).bundle_file, "/etc/nembra/tof_data.zip");
    }
}

// Text that is not 32-bit hexadecimal skips that one value, logs it, and keeps everything else.
TEST(DeviceDescription, InvalidHexadecimalSkipsOnlyThatValue) {
    struct Case {
        const char* json;
        const char* logged;  // the member and the offending text
        std::size_t members;
        std::uint32_t softwareId;
        std::vector<std::int32_t> uids;
    };
    // A bad member name drops that member: "zz" is no number and 0x100000000 needs 33 bits. A bad
    // software_id leaves 0 but keeps the uid_list beside it, and a minus sign is refused. In the
    // last case "g1" and the 33-bit 0x1FFFFFFFF both drop out, leaving 3 and 4 in order.
    const Case cases[] = {
        {R"({"zz": {"software_id": "0x5"}, "0x1": {"software_id": "0x2", "uid_list": ["0x3"]}})",
         "JSON ToF member zz: invalid hexadecimal text \"zz\"", 1, 2, {3}},
        {R"({"0x100000000": {}, "0x1": {"software_id": "0x2", "uid_list": ["0x3"]}})",
         "JSON ToF member 0x100000000: invalid hexadecimal text \"0x100000000\"", 1, 2, {3}},
        {R"({"0x1": {"software_id": "nothex", "uid_list": ["0x3"]}})",
         "JSON ToF member 0x1: invalid hexadecimal text \"nothex\"", 1, 0, {3}},
        {R"({"0x1": {"software_id": "-0x2", "uid_list": ["0x3"]}})",
         "JSON ToF member 0x1: invalid hexadecimal text \"-0x2\"", 1, 0, {3}},
        {R"({"0x1": {"software_id": "0x2", "uid_list": ["0x3", "g1", "0x1FFFFFFFF", "0x4"]}})",
         "JSON ToF member 0x1: invalid hexadecimal text \"g1\"", 1, 2, {3, 4}},
    };
    for (const auto& c : cases) {
        StdoutCapture capture;
        const auto d = entry(std::string(R"({"version": 1, "fe_channel": "VSC", "sony_tof": )") + c.json + "}");
        const std::string out = capture.take();
        // One message per case is looked for. The last case has two bad values, and only the text
        // for "g1" is checked.
        EXPECT_NE(out.find(c.logged), std::string::npos) << c.json << "\n" << out;
        EXPECT_EQ(d.fe_channel, "VSC");
        // Must hold before the calls to at(1) below, which would throw if the member were missing.
        ASSERT_EQ(d.sony_tof.size(), c.members) << c.json;
        EXPECT_EQ(d.sony_tof.at(1).software_id, c.softwareId) << c.json;
        EXPECT_EQ(d.sony_tof.at(1).uid_list, c.uids) << c.json;
    }
}

TEST(DeviceDescription, VersionTextExtraction) {
    struct Case {
        const char* text;
        const char* software;
        const char* hardware;
    };
    // Fields are separated by "|". The software version comes from the first field and the
    // hardware version from the fourth, each without its leading letter: "V2.3P5|a|b|V1.3" gives
    // "2.3P5" and "1.3". Where the first field has no "P" after that letter, the expected software
    // version is empty, as for "V1.2.0|a|b".
    const Case cases[] = {
        {"V1.2P3|a|b|H1.2.0|c", "1.2P3", "1.2.0"},
        {"V2.3P5|a|b|V1.3", "2.3P5", "1.3"},
        {"V1.2.0P7|a|b|V1.3", "1.2.0P7", "1.3"},
        {"", "", ""},
        {"A|B", "", ""},
        {"A|", "", ""},
        {"|", "", ""},
        {"V2.3P5|", "2.3P5", ""},
        {"V1.2.0|a|b", "", "1.2.0"},  // the search for a missing fourth "|" wraps to the first
        {"V1.0P1", "1.0P1", "1.0P1"},  // no "|": the text from its second character
        {"P|a|b|c", "", ""},
        {"V1P2|a|b||x", "1P2", ""},  // an empty fourth field
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wq::parseSoftwareVersion(c.text), c.software) << '"' << c.text << '"';
        EXPECT_EQ(wq::parseHardwareVersion(c.text), c.hardware) << '"' << c.text << '"';
    }
}

TEST(DeviceDescription, FitScores) {
    enum Kind { Serial, Firmware, Hardware };
    struct Case {
        Kind kind;
        const char* filter;
        const char* input;
        int score;
    };
    // An empty filter scores 0, a prefix or range match 1, an exact match 10 and a mismatch -9999,
    // so one failed filter outweighs all the others. The "P" part takes no role in comparisons:
    // 1.2.0P7 equals 1.2.0. A two-part version puts its second number last, so "<1.3" asks whether
    // 1.2.0 is below 1.0.3 and fails, while "<1.3.0" matches.
    const Case cases[] = {
        {Serial, "", "anything", 0},
        {Serial, "ABC*", "ABC123", 1},
        {Serial, "ABC*", "AB", -9999},
        {Serial, "ABC123", "ABC123", 10},
        {Serial, "ABC123", "ABC1234", -9999},
        {Serial, "A*C*", "AXC", 1},  // cut at the first "*"
        {Serial, "A*C*", "XAC", -9999},
        {Firmware, "", "V1.2.0|a|b", 0},
        {Firmware, ">=1.2.0", "V1.2.0P7|a|b|V1.3", 1},
        {Firmware, "==1.2.0", "V1.2.0P7|a|b|V1.3", 10},
        {Firmware, "=1.2.0", "V1.2.0P7|a|b|V1.3", 10},
        {Firmware, "!=1.2.0", "V1.2.0P7|a|b|V1.3", -9999},
        {Firmware, ">1.2.0", "V1.2.0P7|a|b|V1.3", -9999},
        {Firmware, "<1.3", "V1.2.0P7|a|b|V1.3", -9999},  // 1.3 reads as 1.0.3
        {Firmware, "<1.3.0", "V1.2.0P7|a|b|V1.3", 1},
        {Firmware, "<=1.2.0", "V1.2.0P7|a|b|V1.3", 1},
        {Firmware, ">=2.3.0", "V2.3P5|a|b|V1.3", -9999},  // 2.3P5 reads as 2.0.3
        {Firmware, ">=2.0.3", "V2.3P5|a|b|V1.3", 1},
        {Firmware, ">", "V2.3P5|a|b|V1.3", 1},  // against 0.0.0
        {Firmware, "=", "V2.3P5|a|b|V1.3", -9999},
        {Firmware, "ABC*", "V2.3P5|a|b|V1.3", -9999},
        {Firmware, ">=1.0.0", "V1.2.0|a|b", -9999},  // no firmware version in the text
        {Firmware, ">=0.0.0", "", -9999},
        {Hardware, "1.3", "V2.3P5|a|b|V1.3", 10},
        {Hardware, "1.2*", "V1.0P1|a|b|V1.2.4", 1},
        {Hardware, "1.2*", "V1.0P1|a|b|V1.3.0", -9999},
        {Hardware, "1.2*", "A|", -9999},
        {Hardware, "", "|", 0},
    };
    for (const auto& c : cases) {
        // A new description for each case, so that only the filter under test is set and no
        // earlier one remains.
        DeviceDescription d;
        int score = 0;
        // The serial is matched as given, while the other two functions take the whole version
        // text and pick out their own field.
        switch (c.kind) {
            case Serial: d.sn_filter = c.filter; score = d.fitS(c.input); break;
            case Firmware: d.version_filter = c.filter; score = d.fitV(c.input); break;
            case Hardware: d.hversion_filter = c.filter; score = d.fitHV(c.input); break;
        }
        EXPECT_EQ(score, c.score) << c.kind << " \"" << c.filter << "\" \"" << c.input << '"';
    }
}

TEST(DeviceDescription, SelectionOverTheDefaultDocument) {
    const auto list = entries(DeviceDescription::getDefault());
    // The only filter in the document is "1.2*" on the second entry. Hardware 1.2.4 matches it and
    // scores 1 against the first entry's 0; hardware 1.3.0 below fails it, so the first entry
    // remains.
    const auto newer = wq::getDeviceDescription(list, "V1.0P1|a|b|V1.2.4", "SN1");
    EXPECT_EQ(newer.fe_channel, "VSC");
    EXPECT_EQ(newer.audio_channel, "UAC");
    EXPECT_FALSE(newer.log_level.has_value());
    const auto older = wq::getDeviceDescription(list, "V1.0P1|a|b|V1.3.0", "SN1");
    EXPECT_EQ(older.fe_channel, "UVC");
    EXPECT_EQ(older.audio_channel, "VSC");
    EXPECT_EQ(older.log_level, 2);
    // None of these texts yields a hardware version, so the filtered entry drops out.
    for (const char* bad : {"", "A|B", "A|", "|", "V2.3P5|"})
        EXPECT_EQ(wq::getDeviceDescription(list, bad, "").fe_channel, "UVC") << bad;
    // The text has no fourth field, but the hardware version is still read as 1.2.0, which matches
    // "1.2*" and selects the second entry.
    EXPECT_EQ(wq::getDeviceDescription(list, "V1.2.0|a|b", "").fe_channel, "VSC");
}

TEST(DeviceDescription, SelectionPicksTheBestFit) {
    struct Case {
        const char* all;
        const char* versionText;
        const char* serial;
        const char* chosen;  // fe_channel of the chosen entry; "UVC" also stands for the defaults
    };
    // The scores of an entry's filters are added up. With version 1.2.0 and serial "S1", entry A
    // gets 10 for the exact version, while B gets 1 + 1 = 2 for a range and a prefix, so A wins.
    // An entry with a failed filter is never chosen, even when it is the only one; the defaults
    // are returned then, as they are for an empty list.
    const Case cases[] = {
        // Equal totals: the later entry of the document wins.
        {R"([{"version": 1, "fe_channel": "A"}, {"version": 1, "fe_channel": "B"}])", "V1P1|a|b|V1", "S", "B"},
        {R"([{"version": 1, "sn_filter": "ABC*", "fe_channel": "A"}, {"version": 1, "fe_channel": "B"}])",
         "V1P1", "ABC123", "A"},
        {R"([{"version": 1, "sn_filter": "ABC*", "fe_channel": "A"}])", "V1P1", "AB", "UVC"},
        {R"([{"version": 1, "sn_filter": "ABC*", "fe_channel": "A"},
             {"version": 1, "sn_filter": "ABC123", "fe_channel": "B"}])", "V1P1", "ABC123", "B"},
        {R"([{"version": 1, "version_filter": "==1.2.0", "fe_channel": "A"},
             {"version": 1, "version_filter": ">=1.2.0", "sn_filter": "S*", "fe_channel": "B"}])",
         "V1.2.0P7|a|b|V1.3", "S1", "A"},
        // A device without a firmware version skips the filtered entry and keeps the others.
        {R"([{"version": 1, "fe_channel": "A"}, {"version": 1, "version_filter": ">=0.0.0", "fe_channel": "B"}])",
         "V1.2.0|a|b", "S", "A"},
        {R"([{"version": 1, "version_filter": ">=0.0.0", "fe_channel": "B"}])", "V1.2.0|a|b", "S", "UVC"},
        {R"([{"version": 1, "hversion_filter": "1.2*", "fe_channel": "A"}])", "V2.3P5|", "S", "UVC"},
        {R"([])", "V1P1", "S", "UVC"},
    };
    for (const auto& c : cases) {
        // The text passes through the same reversal as a real document, which is why the later of
        // two equal entries, now at the front, is expected to win.
        const auto list = entries(std::string(R"({"version": 1, "all": )") + c.all + "}");
        EXPECT_EQ(wq::getDeviceDescription(list, c.versionText, c.serial).fe_channel, c.chosen)
            << c.all << " / " << c.versionText << " / " << c.serial;
    }
}

}  // namespace
