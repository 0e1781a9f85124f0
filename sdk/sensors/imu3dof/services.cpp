/*
 * Turns a device serial into a name fit for a file, with separate branches for an empty serial and
 * the two dot names.
 */
#include "sdk/sensors/imu3dof/services.h"

namespace wq::imu3dof {

std::string calibrationFileId(const std::string& serial, bool* changed) {
    const auto plain = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    };
    std::string id;
    if (serial.empty()) {
        id = "virtual-sn";
    } else if (serial == "." || serial == "..") {
        id = std::string(serial.size(), '_');
    } else {
        id = serial.substr(0, 64);
        for (char& c : id) {
            if (!plain(c)) c = '_';
        }
    }
    // "A/1" becomes "A_1" and reports true; "A-1" stays as it is and reports false.
    if (changed) *changed = id != serial;
    return id;
}

}  // namespace wq::imu3dof
