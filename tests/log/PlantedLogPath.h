// What a hostile user may leave at a log path so our lines land in a file of theirs.
// Each plant is made in a fresh directory holding the log path and a "precious" victim.
#pragma once

#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace logtest {

struct PlantedLogPath {
    const char* what;
    int (*plant)(const std::string& victim, const std::string& log);
    bool victimIsTheLog;  // the planted log is itself the file that must stay untouched
    bool needsRoot;       // only root can hand a file to another user
};

inline const PlantedLogPath kPlantedLogPaths[] = {
    {"symlink", [](const std::string& victim, const std::string& log) { return symlink(victim.c_str(), log.c_str()); },
     false, false},
    // Nobody reads the FIFO: writing to it would block the writer for good.
    {"fifo", [](const std::string&, const std::string& log) { return mkfifo(log.c_str(), 0666); }, false, false},
    {"hard link", [](const std::string& victim, const std::string& log) { return link(victim.c_str(), log.c_str()); },
     false, false},
    {"file of another user",
     [](const std::string&, const std::string& log) {
         vektest::writeFile(log, "precious");
         return chown(log.c_str(), 65534, 65534);
     },
     true, true},
};

}  // namespace logtest
