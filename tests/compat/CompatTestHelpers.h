// Small helpers shared by the compatibility layer's test files.
#pragma once

#include "TestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace compattest {

// ASCII (or Latin-1) narrow text as wide text.
inline std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The names in `dir`, without "." and "..".
inline std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

// A directory anyone may write (as /tmp) holding `link`, a symbolic link to
// `victim`, a file with `content` in a private directory.
struct PlantedLink {
    PlantedLink(const std::string& linkName, const std::string& content)
        : victim(privateDir.file("victim")), link(shared.file(linkName)) {
        vektest::writeFile(victim, content);
        ok = chmod(shared.path().c_str(), 01777) == 0 && symlink(victim.c_str(), link.c_str()) == 0;
    }

    vektest::TempDir shared, privateDir;
    std::string victim, link;
    bool ok = false;
};

}  // namespace compattest
