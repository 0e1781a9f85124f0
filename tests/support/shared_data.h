// Access to the larger shared data sets that live beside the project (WQ_SHARED_DATA_DIR).
// A test that needs one skips when it is absent, and fails with a clear message under CI=true.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace wq::test {

inline std::filesystem::path shared_data_path(const std::string& relative) {
    return std::filesystem::path(WQ_SHARED_DATA_DIR) / relative;
}

inline bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace wq::test

// Declares `var` as the path of `relative` in the shared data folder, or ends the test: a skip on a
// developer machine, a failure in CI, where the data must be present.
#define WQ_REQUIRE_SHARED_DATA(var, relative)                                                         \
    const std::filesystem::path var = ::wq::test::shared_data_path(relative);                        \
    if (!std::filesystem::exists(var)) {                                                              \
        if (::wq::test::running_in_ci()) FAIL() << "shared test data missing: " << var.string()      \
                                                << " (set WQ_SHARED_DATA_DIR)";                      \
        GTEST_SKIP() << "shared test data not found: " << var.string();                              \
    }
