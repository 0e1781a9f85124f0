// The base tables of the patch descriptors: 13 x 13 basis patches (169 rows, one per pixel in
// row-major order, N values per row) and the 15 x 15 source of the rotated bases (225 rows).
#pragma once

// The tables are generated (scripts/generate_ufacd_bases.cpp) from closed formulas, so they do
// not depend on the build machine. Descriptors are comparable only between builds with the same
// tables: device descriptors, or those of a build with other tables, do not compare with these.
namespace w {

// Source of the unrotated base: 16 orthonormal, zero-mean basis patches.
extern const float UFACD_BASE_13x13_16_NEW[169 * 16];
// The first N patches of one ordered set whose first 16 are UFACD_BASE_13x13_16_NEW.
extern const float UFACD_BASE_13x13_8[169 * 8];
extern const float UFACD_BASE_13x13_12[169 * 12];
extern const float UFACD_BASE_13x13_20[169 * 20];
extern const float UFACD_BASE_13x13_24[169 * 24];
extern const float UFACD_BASE_13x13_32[169 * 32];
// Other orthonormal, zero-mean 16-patch bases; the library does not read them.
extern const float UFACD_BASE_13x13_16[169 * 16];
extern const float UFACD_BASE_13x13_16_KITTI[169 * 16];
extern const float UFACD_BASE_13x13_16_OFFICE[169 * 16];
extern const float UFACD_BASE_13x13_16_ROT_INV[169 * 16];
// Source of the rotated bases: 15 x 15 patches, 0 outside the 177-pixel disc.
extern const float UFACD_BASE_15x15_16_ROT_INV[225 * 16];

}  // namespace w
