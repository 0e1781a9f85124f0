// The names of this process's threads, as the system shows them (/proc/self/task/*/comm).
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

namespace wq::test {

inline std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

}  // namespace wq::test
