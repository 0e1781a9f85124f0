// Functions for production and test tools that work with the first connected device without
// handling device objects: serial number, the 8192-byte flash area, eye-tracking settings, files.
#pragma once

#include <wq/device.h>

#include <memory>
#include <vector>

// The device the functions work with: set by GetDevices, found by the fn_ functions through it
// while empty, never cleared. Meant for one tool thread.
extern std::shared_ptr<wq::Device> device;

// Waits up to 10 s for devices; stores and returns the one of the lowest serial number, or prints
// "Timeout for device detection." on standard error and returns an empty pointer.
std::shared_ptr<wq::Device> GetDevices();
// Reads the flash area (164 HID exchanges) and appends its 8192 bytes to `out`; false (with the
// bytes read so far appended) on a failed exchange or a reply that is not the packet asked for.
// The int argument has no effect.
bool flash_read(int area, std::vector<unsigned char>& out);
// Writes 8192 bytes from `data` to the flash area, then waits 3 s for the device to store them;
// false at the first packet the device does not accept. The int argument has no effect.
bool flash_write(const unsigned char* data, int area);

// All return 0 on success and -1 with an error line on the SDK logger; each finds the device
// through GetDevices while `device` is empty ("device invalid" when there is none).
extern "C" {
// The serial number and its zero into `out`, which holds 256 bytes (longer numbers are cut).
int fn_get_sn(char* out);
// The serial number and its zero into `out` of `size` bytes; "buffer too small" when they do not fit.
int fn_get_sn_s(char* out, int size);
// The 8192 bytes of the flash area into `out`.
int fn_read_flash(void* out);
// `length` must be 8192.
int fn_write_flash(const void* data, int length);
// Gains and exposure times (ms) of the left and right eye-tracking cameras.
int fn_set_exposure(int leftGain, float leftTimeMs, int rightGain, float rightTimeMs);
int fn_set_led_brightness(int eye, int index, int brightness);
// Reads up to *length bytes of the file into `buffer` (byte for byte; *length is not changed).
int fn_read_cfg(const char* path, char* buffer, int* length);
// Creates or empties the file and writes `length` bytes from `data`.
int fn_write_cfg(const char* path, const char* data, int length);
}
