// Extra accounts for one test process: a copy of /etc/passwd with more lines is bound
// over the real one inside the private mount namespace that enterPrivateTmp made, so a
// test can have a user with an odd name without touching the machine.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vektest {

// Appends `passwdLines` ("name:x:uid:gid::/:/bin/false") to this namespace's /etc/passwd.
// Call after enterPrivateTmp; true on success, `why` explains a failure.
bool addPrivateAccounts(const std::vector<std::string>& passwdLines, std::string* why = nullptr);

// A uid no account of this machine has.
uid_t uidWithoutAccount();

}  // namespace vektest
