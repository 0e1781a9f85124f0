/* A C program's use of the flat HID interface: init, a raw callback, a command exchange, the
 * versions and the uuid. The C++ test around it supplies the emulated device. */
#include "tests/hid/flat_c_client.h"

#include "transport/hid/include/fqslam_hid.h"

#include <stdatomic.h>

static atomic_int g_rawReports;
static atomic_int g_lastPayloadByte;

static void onRawReport(fqslam_hid_raw* report) {
    atomic_store(&g_lastPayloadByte, report->data[2]);
    atomic_fetch_add(&g_rawReports, 1);
}

int c_client_start(int timeout_ms) {
    atomic_store(&g_rawReports, 0);
    if (fqslam_hid_init(timeout_ms) != 0) {
        return -1;
    }
    return fqslam_hid_registerImu128Callback(onRawReport);
}

int c_client_raw_reports(void) { return atomic_load(&g_rawReports); }
int c_client_last_payload_byte(void) { return atomic_load(&g_lastPayloadByte); }

int c_client_version_exchange(uint8_t* reply, int length) {
    uint8_t request[63] = {0x02, 0x1C, 0x99};
    if (!fqslam_hid_write(request, (int)sizeof request)) {
        return 0;
    }
    return fqslam_hid_read(reply, length);
}

int c_client_firmware_minor(void) {
    Version firmware = fqslam_hid_softwareVersion();
    return firmware.minor;
}

int c_client_uuid(char* dst, int length) { return fqslam_get_uuid(dst, length); }

void c_client_stop(void) { fqslam_hid_uninit(); }
