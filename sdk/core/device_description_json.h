// Building a device description from one entry object of the description JSON; kept out of the
// public headers so that applications need no JSON library.
#pragma once

#include <wq/device_description.h>

#include <rapidjson/document.h>

#include <deque>
#include <string>

namespace wq {

// Reads the entry's keys into description, which should hold the defaults. Keys of the wrong
// type are ignored; a missing or non-integer "version" stops the parse with an error line; a
// ToF member name, "software_id" or "uid_list" element that is not 32-bit hexadecimal text is
// skipped with an error line. Never throws.
void initDeviceDescription(DeviceDescription& description, const rapidjson::Value& entry);

// The defaults, then initDeviceDescription.
DeviceDescription makeDeviceDescription(const rapidjson::Value& entry);

// Reads the description text (the JSON object with "version" and the list "all") into
// `descriptions`, each entry pushed at the front, so the deque holds them in reverse document order.
// False, with an error line, when discovery must not start: a text that is not a JSON object
// (nesting beyond 64 levels included), no integer "version", an entry of "all" that is not an
// object (the entries before it stay). A text without the list logs its error and gives true.
bool readDeviceDescriptions(const std::string& json, std::deque<DeviceDescription>& descriptions);

}  // namespace wq
