/* A C program's use of the flat VSC interface: init, colour and ToF frame functions, a camera
 * control. The C++ test around it supplies the emulated device and its payloads. */
#include "tests/vsc/vsc_flat_c_client.h"

#include <stdatomic.h>
#include <string.h>

/* Keeps what two callbacks handed to the flat VSC interface last received, so that the C++ tests
   can poll it from their own thread. c_vsc_init zeroes the frame counts, the register calls
   install onRgb and onTof, and the getters then read the shared statics. The image records are
   plain structs: a reader should see the count rise before it reads one. */
static atomic_int g_rgbFrames;
static atomic_int g_tofFrames;
static atomic_int g_lastRgbByte;
static fqslam_vsc_image_info g_lastRgb;
static fqslam_vsc_image_info g_lastTof;

static void onRgb(const uint8_t* data, const fqslam_vsc_image_info* info) {
    g_lastRgb = *info;
    atomic_store(&g_lastRgbByte, data != NULL && info->size > 0 ? data[0] : -1);
    /* Raised last, so a reader that sees the new count also sees the record and byte stored above
       it. */
    atomic_fetch_add(&g_rgbFrames, 1);
}

static void onTof(const uint8_t* data, const fqslam_vsc_image_info* info) {
    (void)data;
    g_lastTof = *info;
    atomic_fetch_add(&g_tofFrames, 1);
}

int c_vsc_init(int timeout_ms, int with_hid) {
    /* Cleared before init, so no frame of the new channel is lost from the counts. */
    atomic_store(&g_rgbFrames, 0);
    atomic_store(&g_tofFrames, 0);
    return with_hid ? fqslam_vsc_init(timeout_ms) : fqslam_vsc_init_no_hid(timeout_ms);
}

int c_vsc_register_rgb(void) { return fqslam_vsc_registerRgbCallback(onRgb); }
int c_vsc_register_tof(void) { return fqslam_vsc_registerTofCallback(onTof); }
int c_vsc_rgb_frames(void) { return atomic_load(&g_rgbFrames); }
int c_vsc_tof_frames(void) { return atomic_load(&g_tofFrames); }
fqslam_vsc_image_info c_vsc_last_rgb(void) { return g_lastRgb; }
fqslam_vsc_image_info c_vsc_last_tof(void) { return g_lastTof; }
int c_vsc_last_rgb_byte(void) { return atomic_load(&g_lastRgbByte); }

int c_vsc_cam_control(uint8_t selector, uint8_t control, uint8_t value) {
    wqusb_data_t block;
    memset(&block, 0, sizeof block);
    block.bytes[0] = selector;
    block.bytes[1] = control;
    block.bytes[2] = value;
    return fqslam_vsc_camControl(&block);
}

void c_vsc_stop(void) { fqslam_vsc_uninit(); }
