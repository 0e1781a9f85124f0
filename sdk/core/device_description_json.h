// Building a device description from one entry object of the description JSON; kept out of the
// public headers so that applications need no JSON library.
#pragma once

#include <wq/device_description.h>

#include <rapidjson/document.h>

namespace wq {

// Reads the entry's keys into description, which should hold the defaults. Keys of the wrong
// type are ignored; a missing or non-integer "version" stops the parse with an error line; a
// ToF member name, "software_id" or "uid_list" element that is not 32-bit hexadecimal text is
// skipped with an error line. Never throws.
void initDeviceDescription(DeviceDescription& description, const rapidjson::Value& entry);

// The defaults, then initDeviceDescription.
DeviceDescription makeDeviceDescription(const rapidjson::Value& entry);

}  // namespace wq
