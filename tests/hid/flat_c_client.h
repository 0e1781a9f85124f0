/* The C client of flat_c_client.c, callable from the C++ tests. */
#ifndef WQ_TEST_FLAT_C_CLIENT_H
#define WQ_TEST_FLAT_C_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* fqslam_hid_init(timeout_ms), then a raw-report callback: its id, or -1 when init failed. */
int c_client_start(int timeout_ms);
int c_client_raw_reports(void);
int c_client_last_payload_byte(void);
/* Writes 02 1C 99 and reads the reply: the result of fqslam_hid_read. */
int c_client_version_exchange(uint8_t* reply, int length);
int c_client_firmware_minor(void);
int c_client_uuid(char* dst, int length);
void c_client_stop(void);

#ifdef __cplusplus
}
#endif

#endif
