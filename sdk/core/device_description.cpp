// Device description entries: the description text and its entries, the built-in document, fit
// scores and selection.
#include "sdk/core/device_description_json.h"

#include "sdk/core/json_document.h"
#include "sdk/core/logger.h"

#include <wq/version.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <utility>

namespace wq {
namespace {

constexpr int kMismatch = -9999;

// The ToF table both built-in entries share.
constexpr const char* kDefaultSonyTof = R"({
                "0x03": {
                    "software_id": "0x800503",
                    "bundle_file": "/etc/nembra/tof_data.zip",
                    "uid_list": ["0x0121", "0x0121", "0x0331", "0x0424", "0x0734", "0x0121"],
                    "valid_modes": [4, 5, 1]
                },
                "0x02": {
                    "software_id": "0x600503",
                    "bundle_file": "/etc/nembra/tof_data.zip",
                    "uid_list": ["0xFF01", "0x0630", "0xFF31", "0x0432", "0x0940", "0xFF41",
                                 "0x0742", "0x043C", "0x043F", "0x074C", "0x074F", "0xFF41"],
                    "valid_modes": [1, 1, 3]
                }
            })";

std::string defaultDescription() {
    return std::string(R"(
{
    "version": 1,
    "all": [
        {
            "version": 1,
            "fe_channel": "UVC",
            "audio_channel": "VSC",
            "log_level": "info",
            "sony_tof": )") +
           kDefaultSonyTof + R"(
        },
        {
            "version": 1,
            "hversion_filter": "1.2*",
            "fe_channel": "VSC",
            "audio_channel": "UAC",
            "sony_tof": )" +
           kDefaultSonyTof + R"(
        }
    ]
}
)";
}

// Hexadecimal text as std::stoul reads it in base 16 (leading blanks, an optional "0x", digits up
// to the first other character), limited to 32 bits. Empty when no digit is read, for a sign, or
// for a value above 0xFFFFFFFF.
std::optional<std::uint32_t> parseHex32(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str() + i, &end, 16);
    if (end == text.c_str() + i || errno == ERANGE || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void logInvalidHex(const std::string& member, const std::string& text) {
    log::getLogger()->error("JSON ToF member {}: invalid hexadecimal text \"{}\"", member, text);
}

// Where the ToF calibration bundle lives on this host, whatever the document says.
std::string bundlePath(const std::string& documentValue) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config) return std::string(config) + "/nembra/tof_data.zip";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/nembra/tof_data.zip";
    return documentValue;
}

std::optional<int> logLevelByName(const std::string& name) {
    static const std::pair<const char*, int> kLevels[] = {{"trace", 0}, {"debug", 1},    {"info", 2},
                                                          {"warn", 3},  {"error", 4},    {"err", 4},
                                                          {"critical", 5}, {"off", 6}};
    for (const auto& [text, level] : kLevels)
        if (name == text) return level;
    return std::nullopt;
}

void readString(const rapidjson::Value& entry, const char* key, std::string& field) {
    const auto it = entry.FindMember(key);
    if (it != entry.MemberEnd() && it->value.IsString())
        field.assign(it->value.GetString(), it->value.GetStringLength());
}

void readSlam(const rapidjson::Value& slam, DeviceDescription& d) {
    const std::pair<const char*, bool*> options[] = {{"online_loop_closure", &d.online_loop_closure},
                                                     {"surface", &d.surface},
                                                     {"surfacePlanes", &d.surfacePlanes},
                                                     {"surfaceInstant", &d.surfaceInstant},
                                                     {"surfaceInstantPlanes", &d.surfaceInstantPlanes},
                                                     {"surfaceTexturing", &d.surfaceTexturing},
                                                     {"surfaceUseFisheyes", &d.surfaceUseFisheyes},
                                                     {"surfaceUseFisheyeTexturing", &d.surfaceUseFisheyeTexturing}};
    for (const auto& [key, option] : options) {
        const auto it = slam.FindMember(key);
        if (it != slam.MemberEnd() && it->value.IsBool()) *option = it->value.GetBool();
    }
}

SonyTofConfig readTofConfig(const std::string& member, const rapidjson::Value& object) {
    SonyTofConfig config;
    const auto id = object.FindMember("software_id");
    if (id != object.MemberEnd() && id->value.IsString()) {
        const std::string text(id->value.GetString(), id->value.GetStringLength());
        if (const auto value = parseHex32(text))
            config.software_id = *value;
        else
            logInvalidHex(member, text);
    }
    const auto bundle = object.FindMember("bundle_file");
    if (bundle != object.MemberEnd() && bundle->value.IsString())
        config.bundle_file = bundlePath(std::string(bundle->value.GetString(), bundle->value.GetStringLength()));
    const auto uids = object.FindMember("uid_list");
    if (uids != object.MemberEnd() && uids->value.IsArray()) {
        for (const auto& element : uids->value.GetArray()) {
            if (!element.IsString()) continue;
            const std::string text(element.GetString(), element.GetStringLength());
            if (const auto value = parseHex32(text))
                config.uid_list.push_back(static_cast<std::int32_t>(*value));
            else
                logInvalidHex(member, text);
        }
    }
    const auto modes = object.FindMember("valid_modes");
    if (modes != object.MemberEnd() && modes->value.IsArray()) {
        for (const auto& element : modes->value.GetArray())
            if (element.IsInt()) config.valid_modes.push_back(element.GetInt());
    }
    return config;
}

void readSonyTof(const rapidjson::Value& tof, DeviceDescription& d) {
    for (const auto& member : tof.GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        const auto key = parseHex32(name);
        if (!key) {
            logInvalidHex(name, name);
            continue;
        }
        if (!member.value.IsObject()) continue;
        d.sony_tof[static_cast<int>(*key)] = readTofConfig(name, member.value);
    }
}

// Serial and hardware filters: exact text (10), or a prefix ending at the first "*" (1).
int fitText(const std::string& filter, const std::string& text) {
    if (filter.empty()) return 0;
    const std::size_t star = filter.find('*');
    if (star == std::string::npos) return filter == text ? 10 : kMismatch;
    return text.size() >= star && text.compare(0, star, filter, 0, star) == 0 ? 1 : kMismatch;
}

}  // namespace

void initDeviceDescription(DeviceDescription& d, const rapidjson::Value& entry) {
    if (!entry.IsObject()) return;
    const auto version = entry.FindMember("version");
    if (version == entry.MemberEnd() || !version->value.IsInt()) {
        log::getLogger()->error("JSON has no valid member version");
        return;
    }
    d.version = version->value.GetInt();

    const auto level = entry.FindMember("log_level");
    if (level != entry.MemberEnd() && level->value.IsString()) {
        d.log_level = logLevelByName(std::string(level->value.GetString(), level->value.GetStringLength()));
        if (!d.log_level) log::getLogger()->error("JSON has no valid log level");
    }

    readString(entry, "sn_filter", d.sn_filter);
    readString(entry, "version_filter", d.version_filter);
    readString(entry, "hversion_filter", d.hversion_filter);
    readString(entry, "fe_channel", d.fe_channel);
    readString(entry, "audio_channel", d.audio_channel);

    const auto slam = entry.FindMember("slam");
    if (slam != entry.MemberEnd() && slam->value.IsObject()) readSlam(slam->value, d);

    const auto tof = entry.FindMember("sony_tof");
    if (tof != entry.MemberEnd() && tof->value.IsObject()) readSonyTof(tof->value, d);
}

DeviceDescription makeDeviceDescription(const rapidjson::Value& entry) {
    DeviceDescription d;
    initDeviceDescription(d, entry);
    return d;
}

bool readDeviceDescriptions(const std::string& json, std::deque<DeviceDescription>& descriptions) {
    const auto& logger = log::getLogger();
    rapidjson::Document document;
    if (!detail::parseJsonDocument(document, json) || !document.IsObject()) {
        logger->error("JSON is not an object. JSON string:\n{}", json);
        return false;
    }
    const auto version = document.FindMember("version");
    if (version == document.MemberEnd() || !version->value.IsInt()) {
        logger->error("JSON has no valid member 'version'. JSON string:\n{}", json);
        return false;
    }
    const auto all = document.FindMember("all");
    if (all == document.MemberEnd() || !all->value.IsArray()) {
        logger->error("JSON has no valid member 'all'. JSON string:\n{}", json);
        return true;
    }
    logger->trace("Have {} JSON filters.", all->value.Size());
    for (const rapidjson::Value& entry : all->value.GetArray()) {
        if (!entry.IsObject()) {
            logger->error("JSON classes value is not a object. JSON string:\n{}", json);
            return false;
        }
        logger->trace("Get a JSON filter.");
        descriptions.push_front(makeDeviceDescription(entry));
    }
    return true;
}

int DeviceDescription::fitS(const std::string& serial) const { return fitText(sn_filter, serial); }

int DeviceDescription::fitHV(const std::string& versionText) const {
    return fitText(hversion_filter, parseHardwareVersion(versionText));
}

int DeviceDescription::fitV(const std::string& versionText) const {
    if (version_filter.empty()) return 0;
    const std::string software = parseSoftwareVersion(versionText);
    if (software.empty()) {
        log::getLogger()->debug("device version text \"{}\" has no firmware version", versionText);
        return kMismatch;
    }
    const std::size_t opLength = version_filter.size() >= 2 && version_filter[1] == '=' ? 2 : 1;
    const std::string op = version_filter.substr(0, opLength);
    const Version filterVersion(version_filter.substr(opLength));
    const Version deviceVersion(software);
    log::getLogger()->debug("version filter: {} {}", op, filterVersion.toString());
    log::getLogger()->debug("device version: {}", deviceVersion.toString());
    if (op == ">") return deviceVersion > filterVersion ? 1 : kMismatch;
    if (op == ">=") return deviceVersion >= filterVersion ? 1 : kMismatch;
    if (op == "<") return deviceVersion < filterVersion ? 1 : kMismatch;
    if (op == "<=") return deviceVersion <= filterVersion ? 1 : kMismatch;
    if (op == "=" || op == "==") return deviceVersion == filterVersion ? 10 : kMismatch;
    return kMismatch;
}

std::string DeviceDescription::toString() const {
    return "sn_filter:" + sn_filter + "\nversion_filter:" + version_filter + "\nfe_channel:" + fe_channel +
           ", audio_channel:" + audio_channel + "\n";
}

std::string DeviceDescription::getDefault() { return defaultDescription(); }

std::ostream& operator<<(std::ostream& os, const DeviceDescription& d) {
    return os << "fe_channel:" << d.fe_channel << ", audio_channel:" << d.audio_channel << '\n';
}

DeviceDescription getDeviceDescription(const std::deque<DeviceDescription>& descriptions,
                                       const std::string& versionText, const std::string& serial) {
    auto logger = log::getLogger();
    logger->debug("Getting description for {} - {}", versionText, serial);
    const DeviceDescription* best = nullptr;
    int bestScore = -1;
    for (const auto& d : descriptions) {
        const int s = d.fitS(serial), v = d.fitV(versionText), h = d.fitHV(versionText);
        logger->debug("filter sn,version: {},{},{}", d.sn_filter, d.version_filter, d.hversion_filter);
        logger->debug("result sn,version: {},{},{}", s, v, h);
        if (s < 0 || v < 0 || h < 0) continue;
        if (s + v + h > bestScore) {
            best = &d;
            bestScore = s + v + h;
        }
    }
    return best ? *best : DeviceDescription();
}

std::string parseSoftwareVersion(const std::string& versionText) {
    const std::size_t p = versionText.find('P');
    if (p == std::string::npos) return "";
    const std::size_t bar = versionText.find('|', p);
    const std::size_t end = bar == std::string::npos ? versionText.size() : bar;
    return end > 1 ? versionText.substr(1, end - 1) : "";
}

std::string parseHardwareVersion(const std::string& versionText) {
    if (versionText.empty()) return "";
    // A search after a "|" that was not found starts again at the beginning (npos + 1 is 0).
    const std::size_t p1 = versionText.find('|');
    const std::size_t p2 = versionText.find('|', p1 + 1);
    const std::size_t p3 = versionText.find('|', p2 + 1);
    const std::size_t p4 = versionText.find('|', p3 + 1);
    const std::size_t start = p3 + 2;
    if (start > versionText.size()) return "";
    if (p4 == std::string::npos) return versionText.substr(start);
    return p4 > start ? versionText.substr(start, p4 - start) : "";
}

std::string getDefaultDescription() { return DeviceDescription::getDefault(); }

}  // namespace wq
