/*
 * Keeps one std::minstd_rand per thread and draws raw integers or uniform doubles from it, so a
 * reseed affects the calling thread only.
 */
#include "slam/controller/thread_random.h"

#include <random>

namespace ctrl {

namespace {

std::minstd_rand& engine() {
    thread_local std::minstd_rand generator(1u);
    return generator;
}

}  // namespace

void seedThreadRandom(std::uint32_t seed) { engine().seed(seed); }

std::uint32_t threadRandom() { return std::uint32_t(engine()()); }

double threadUniform() {
    auto& e = engine();
    return double(e()) / double(std::minstd_rand::max());
}

}  // namespace ctrl
