/* Flat C interface of fqslam-hid-sdk: one library-wide HID channel on the first device found (or
 * wrapped from a file descriptor), raw report read and write, versions, uuid and raw callbacks. */
#ifndef FQSLAM_HID_FLAT_H
#define FQSLAM_HID_FLAT_H

#ifdef __cplusplus
#include "transport/hid/include/hid_records.h"
#include "transport/hid/include/version.h"
typedef FqSlam::hid_raw fqslam_hid_raw;
extern "C" {
#else
#include <stdbool.h>
#include <stdint.h>
/* Same layout as FqSlam::hid_raw. */
typedef struct fqslam_hid_raw {
    int64_t hostTimestamp; /* host monotonic time of the read, microseconds */
    uint8_t data[128];
    bool complete;
} fqslam_hid_raw;
/* Same layout as the transport libraries' Version. */
typedef struct Version {
    int32_t major;
    int32_t minor;
    int32_t patch;
} Version;
#endif

/* Called on the HID reader thread; the record is valid only during the call. */
typedef void (*fqslam_hid_callback)(fqslam_hid_raw* report);

/* Start discovery and wait up to `timeout_ms` (negative: without limit) for a device; the channel
 * is built on the first device with report id 1 and length 63. 0 when a channel exists, else -1.
 * A channel found by an earlier call stays. */
int fqslam_hid_init(int timeout_ms);
/* The same with the given report id and length (1..128; otherwise -1 and nothing is created). */
int fqslam_hid_init_ex(int report_id, int report_length, int timeout_ms);
/* The channel on the USB device behind an open file descriptor; 0 on success, else -1. */
int fqslam_hid_init_with_fd(int fd);
/* Releases the channel, then the discovery object. */
void fqslam_hid_uninit(void);

/* 1 when one whole input report was read (get-input-report) / the report was written, else 0. */
int fqslam_hid_read(uint8_t* data, int length);
int fqslam_hid_write(uint8_t* data, int length);
/* The device's version text; valid until the next call or fqslam_hid_uninit. "" without channel. */
const char* fqslam_hid_deviceVersion(void);
Version fqslam_hid_hardwareVersion(void);
Version fqslam_hid_softwareVersion(void);

/* Every registration adds one adapter, and every adapter of a kind calls the callback stored last.
 * The connection id, or -1 without channel; unregister gives 1 when disconnected, else 0. */
int fqslam_hid_registerImu128Callback(fqslam_hid_callback callback);
int fqslam_hid_unregisterImu128Callback(int id);
int fqslam_hid_registerUnhandledCallback(fqslam_hid_callback callback);
int fqslam_hid_unregisterUnhandledCallback(int id);

/* Copies the uuid into dst like strncpy (no terminator when it does not fit); 1 when a uuid was
 * copied, else 0. Without a channel it first waits, without limit, for a device. */
int fqslam_get_uuid(char* dst, int length);

#ifdef __cplusplus
}
#endif

#endif
