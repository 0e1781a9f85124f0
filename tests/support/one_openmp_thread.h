// OpenMP on one thread for a scope, the former team size restored at its end. Open3D's RANSAC
// (PointCloud::SegmentPlane) draws from one seeded generator on every OpenMP thread, so only one
// thread gives the same planes on every run: the reference planes of the plane tests are found so.
#pragma once

#include <omp.h>

namespace wq::test {

class OneOpenMpThreadScope {
public:
    OneOpenMpThreadScope() : threads_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneOpenMpThreadScope() { omp_set_num_threads(threads_); }
    OneOpenMpThreadScope(const OneOpenMpThreadScope&) = delete;
    OneOpenMpThreadScope& operator=(const OneOpenMpThreadScope&) = delete;

private:
    int threads_;
};

}  // namespace wq::test
