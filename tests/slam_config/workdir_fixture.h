// A clean working directory for the configuration presets: each test runs in a fresh temporary
// folder with the camera-count variables unset; the folder, the variables and the previous
// working directory are restored afterwards, also when a check fails.
#pragma once

#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace config_test {

// The variables the presets read.
inline const char* const kRigVariables[] = {"quadro", "RIGFOUR"};

class WorkdirTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_cwd_ = std::filesystem::current_path();
        for (const char* name : kRigVariables) {
            const char* value = std::getenv(name);
            saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        std::filesystem::current_path(dir_.path());
    }

    void TearDown() override {
        std::filesystem::current_path(saved_cwd_);
        for (const auto& [name, value] : saved_env_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // Relative to the temporary working directory; parent folders are created.
    static void write_file(const std::string& path, const std::string& content = "") {
        const std::filesystem::path p(path);
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    const std::string& workdir() const { return dir_.path(); }

private:
    misc_test::TempDir dir_;
    std::filesystem::path saved_cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace config_test
