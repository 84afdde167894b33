/*
 * Gives the process extra passwd accounts by bind-mounting over /etc/passwd a copy that has the
 * given lines appended, and finds a uid that getpwuid knows no account for.
 */
#include "PrivateAccounts.h"

#include "TestSupport.h"

#include <pwd.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace vektest {

bool addPrivateAccounts(const std::vector<std::string>& passwdLines, std::string* why) {
    std::string content = readFile("/etc/passwd");
    // Adds a missing final newline so the first appended line starts on a line of its own.
    if (!content.empty() && content.back() != '\n') content += '\n';
    for (const auto& line : passwdLines) content += line + "\n";
    const std::string copy = "/tmp/.vektest-passwd";
    writeFile(copy, content);
    if (mount(copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
        if (why) *why = std::string("bind mount over /etc/passwd: ") + strerror(errno);
        return false;
    }
    return true;
}

uid_t uidWithoutAccount() {
    // Counts up from 54321 until getpwuid finds no entry.
    uid_t uid = 54321;
    while (getpwuid(uid)) ++uid;
    return uid;
}

}  // namespace vektest
