// The synthetic LED renderer's random draws (the perturbed pattern, the background and frame
// noise): one generator per thread, each starting from the same seed, so every thread repeats its
// own sequence whatever the other threads draw.
#pragma once

#include <cstdint>

namespace ctrl {

// Reseeds the calling thread's generator (each thread starts seeded with 1).
void seedThreadRandom(std::uint32_t seed);

// The next value of the calling thread's generator, in [1, 2³¹ − 2].
std::uint32_t threadRandom();
// u in (0, 1], the next value of the calling thread's generator over its maximum.
double threadUniform();

// (u − 0.5)·2·a, in [−a, a].
inline double symmetricDraw(double a) { return (threadUniform() - 0.5) * 2.0 * a; }
// u·a, in [0, a].
inline double positiveDraw(double a) { return threadUniform() * a; }

}  // namespace ctrl
