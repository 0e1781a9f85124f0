// The CSV files of the legacy filters (or of other files named) written afresh into a folder of the
// test's own, at a chosen CSV level: writers are created once per process, so those of the files are
// dropped on entry and on exit and the test owns its files whatever ran before it.
#pragma once

#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/log_settings.h"
#include "tests/support/test_folder.h"

#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wq::test {

inline const std::vector<std::string>& legacyCsvFiles() {
    static const std::vector<std::string> names = {"exteros.csv", "inputs_extero.csv", "simulation/lyap_imu_data.csv",
                                                   "lyap_extero_update.csv", "lyap_output.csv"};
    return names;
}

class LegacyCsvFolder {
public:
    // level as fq::log::set_csv_level reads it (9 VERBOSE, 10 DEV).
    explicit LegacyCsvFolder(int level, std::vector<std::string> files = legacyCsvFiles()) : names(std::move(files)) {
        forget();
        fq::log::set_csv_prefix_path(folder.path(""));
        fq::log::set_csv_level(level);
    }
    ~LegacyCsvFolder() {
        fq::log::set_csv_level(0);
        forget();
        fq::log::set_csv_prefix_path("");
    }
    LegacyCsvFolder(const LegacyCsvFolder&) = delete;
    LegacyCsvFolder& operator=(const LegacyCsvFolder&) = delete;

    std::string path(const std::string& name) const { return folder.path(name); }

    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        std::ifstream in(path(name));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    void forget() const {
        auto& statics = fq::log::priv::csvSaveSingleton();
        std::lock_guard<std::mutex> lock(statics.mutex);
        for (const std::string& name : names) statics.writers.erase(name);
    }
    std::vector<std::string> names;
    TestFolder folder;
};

}  // namespace wq::test
