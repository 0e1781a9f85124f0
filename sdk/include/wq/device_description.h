// Per-model device settings read from the device description JSON (fisheye and audio channels,
// SLAM options, ToF sensor tables) and the choice of one entry for a device by its versions.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace wq {

// Settings of one ToF sensor type; the JSON gives the identifiers in hexadecimal text.
struct SonyTofConfig {
    std::uint32_t software_id = 0;
    std::vector<std::int32_t> uid_list;
    // $XDG_CONFIG_HOME/nembra/tof_data.zip, else $HOME/.config/nembra/tof_data.zip; the JSON
    // value is used only when neither variable is set.
    std::string bundle_file;
    std::vector<std::int32_t> valid_modes;
};

// One entry of the description document. Filters: empty fits every device; a serial or hardware
// filter ending in "*" matches a prefix (score 1), otherwise the whole text (score 10); a
// firmware filter is an operator (">", ">=", "<", "<=", "=", "==") followed by a version.
struct DeviceDescription {
    std::int32_t version = 1;
    // 0 trace … 6 off; stored only, the SDK does not apply it.
    std::optional<int> log_level;
    std::string sn_filter;
    std::string version_filter;
    std::string hversion_filter;
    std::string fe_channel = "UVC";     // "UVC" or "VSC": channel of the fisheye stereo stream
    std::string audio_channel = "VSC";  // "VSC" or "UAC"
    bool online_loop_closure = false;
    bool surface = false;
    bool surfacePlanes = false;
    bool surfaceInstant = false;
    bool surfaceInstantPlanes = false;
    bool surfaceTexturing = false;
    bool surfaceUseFisheyes = false;
    bool surfaceUseFisheyeTexturing = true;
    std::map<int, SonyTofConfig> sony_tof;  // by ToF type number

    // Fit scores: 0 for an empty filter, 1 or 10 on a match, −9999 on a mismatch.
    int fitS(const std::string& serial) const;
    // The firmware version compared is Version(parseSoftwareVersion(text)): "V2.3P5" compares as
    // 2.0.3, so filters are written in that form. A device whose text has no firmware version
    // fails every non-empty filter.
    int fitV(const std::string& versionText) const;
    int fitHV(const std::string& versionText) const;

    // "sn_filter:…\nversion_filter:…\nfe_channel:…, audio_channel:…\n".
    std::string toString() const;

    // The built-in document: top-level "version" 1 and two entries in "all".
    static std::string getDefault();
};

// "fe_channel:…, audio_channel:…\n".
std::ostream& operator<<(std::ostream& os, const DeviceDescription& description);

// The entry with the highest total fit among those without a negative score; ties keep the
// earlier entry; no fit gives the defaults. versionText is the HID version text, fields separated
// by "|": field 0 the firmware version (V2.3P5), field 3 the hardware version (V1.3).
DeviceDescription getDeviceDescription(const std::deque<DeviceDescription>& descriptions,
                                       const std::string& versionText, const std::string& serial);

// "V2.3P5|…" gives "2.3P5": from the second character to the first "|" after the first "P";
// "" when the text has no "P".
std::string parseSoftwareVersion(const std::string& versionText);
// The fourth "|" field without its first character ("V1.2P3|a|b|H1.2.0|c" gives "1.2.0"); a text
// without "|" gives the text from its second character; "" when the field is missing or empty.
std::string parseHardwareVersion(const std::string& versionText);

// The built-in device description document (DeviceDescription::getDefault()).
std::string getDefaultDescription();

}  // namespace wq
