// Single-precision right increment of a rotation matrix, R ← R·exp([ω]×), used by the float pose
// block of the solver and by the float pose refinement of localisation.
#pragma once

namespace fq {

// R: nine floats, column-major. Rodrigues' formula entirely in float with θ = √(|ω|² + 2⁻²³), so
// θ never reaches 0; R is not re-orthonormalised.
void apply_rotation(float* R, const float* w);

}  // namespace fq
