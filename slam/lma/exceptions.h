// Exceptions of the least-squares solver: a non-finite cost (NAN_ERROR) and the infinite or zero
// quantities of the conjugate-gradient path (INF_ERROR, ZeroOrInfiniteError).
#pragma once

#include <stdexcept>
#include <string>

namespace lma {

// A cost sum that is NaN or infinite; also a NaN or zero curvature in the conjugate gradient.
struct NAN_ERROR : std::runtime_error {
    explicit NAN_ERROR(const std::string& what) : std::runtime_error(what) {}
};

struct INF_ERROR : std::runtime_error {
    explicit INF_ERROR(const std::string& what) : std::runtime_error(what) {}
};

struct ZeroOrInfiniteError : std::runtime_error {
    explicit ZeroOrInfiniteError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace lma
