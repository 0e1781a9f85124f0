/* Flat C interface of fqslam-vsc-sdk: one library-wide VSC channel on the first device found,
 * camera controls, a few settings, and colour and ToF frames through plain function pointers. */
#ifndef FQSLAM_VSC_FLAT_H
#define FQSLAM_VSC_FLAT_H

#ifdef __cplusplus
#include "transport/vsc/include/vsc_records.h"
#include <cstdint>
typedef FqSlam::wqusb_data_t wqusb_data_t;
extern "C" {
#else
#include <stdint.h>
/* Same layout as FqSlam::wqusb_data_t: selector, control, value, then control-specific bytes. */
typedef struct wqusb_data_t {
    uint8_t bytes[26];
} wqusb_data_t;
#endif

/* 16 bytes, little-endian. */
typedef struct fqslam_vsc_image_info {
    uint16_t camera;    /* colour: camera 0 or 1; ToF: 4 for a frame of type 4, else 0 */
    uint16_t codec;     /* colour: 0 YUYV, 1 YUV420p, 2 JPEG, 3; ToF: 0 */
    uint16_t width;
    uint16_t height;
    uint32_t size;      /* bytes of frame data */
    uint32_t timestamp; /* device time, low 32 bits */
} fqslam_vsc_image_info;

/* Called on the channel's publisher thread; both pointers are valid only during the call. */
typedef void (*fqslam_vsc_frame_callback)(const uint8_t* data, const fqslam_vsc_image_info* info);

/* Starts discovery and waits up to `timeout_ms` (negative: without limit) for the channel, built
 * on the first device with its HID channel (report id 1, length 63). 0 when the channel exists,
 * else -1. With a channel already present: 0, and nothing new is built. */
int fqslam_vsc_init(int timeout_ms);
/* The same with a channel built on the device's USB handle alone, without HID. */
int fqslam_vsc_init_no_hid(int timeout_ms);
/* Releases the channel, then the HID channel, then the discovery object. */
void fqslam_vsc_uninit(void);

/* 1 when sent, 0 on failure, for a null block or without channel. */
int fqslam_vsc_camControl(const wqusb_data_t* data);
/* Colour camera 0. */
int fqslam_vsc_setRgbResolution(int resolution);
/* The ToF mode camera control. */
int fqslam_vsc_setTofStreamMode2(int mode);
void fqslam_vsc_setVscType(int type);

/* The latest function registered of a kind is the one every adapter of that kind calls. The
 * connection id, or -1 without channel or for a null function; unregister gives 1 or 0. */
int fqslam_vsc_registerRgbCallback(fqslam_vsc_frame_callback callback);
int fqslam_vsc_registerTofCallback(fqslam_vsc_frame_callback callback);
int fqslam_vsc_unregisterRgbCallback(int id);
int fqslam_vsc_unregisterTofCallback(int id);

#ifdef __cplusplus
}
#endif

#endif
