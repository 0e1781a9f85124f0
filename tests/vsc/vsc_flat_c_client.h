/* The C client of vsc_flat_c_client.c, callable from the C++ tests. */
#ifndef WQ_TEST_VSC_FLAT_C_CLIENT_H
#define WQ_TEST_VSC_FLAT_C_CLIENT_H

#include "transport/vsc/include/fqslam_vsc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* fqslam_vsc_init (or the form without HID) with `timeout_ms`: its result. */
int c_vsc_init(int timeout_ms, int with_hid);
/* Registers the client's colour and ToF functions: the ids, or -1. */
int c_vsc_register_rgb(void);
int c_vsc_register_tof(void);
/* Frames each function received, and the record and first data byte of the last one. */
int c_vsc_rgb_frames(void);
int c_vsc_tof_frames(void);
fqslam_vsc_image_info c_vsc_last_rgb(void);
fqslam_vsc_image_info c_vsc_last_tof(void);
int c_vsc_last_rgb_byte(void);
/* Sends camera control {selector, control, value} through fqslam_vsc_camControl. */
int c_vsc_cam_control(uint8_t selector, uint8_t control, uint8_t value);
void c_vsc_stop(void);

#ifdef __cplusplus
}
#endif

#endif
