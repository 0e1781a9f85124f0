// fq::Array: a fixed-size array of N values of type T (a std::array with element-wise conversion),
// used by the public records of the SLAM interface and the packed matrices of the IMU models.
#pragma once

#include <array>
#include <cstddef>

namespace fq {

template <typename T, std::size_t N>
struct Array : std::array<T, N> {
    // Each element converted with static_cast (double to float rounds to nearest).
    template <typename U>
    Array<U, N> cast() const {
        Array<U, N> out;
        for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<U>((*this)[i]);
        return out;
    }
};

}  // namespace fq
