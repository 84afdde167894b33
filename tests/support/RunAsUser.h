// Runs a program built by this tree as another user with a clean environment, for
// programs that act for whoever runs them. Needs root and a private /tmp.
#pragma once

#include "TestSupport.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vektest {

// Copies the built program `name` into /tmp/.vektest-bin, where every user may run it
// whatever the build tree's permissions; the path of the copy.
std::string runnableCopy(const std::string& name);

// Runs `program` with real and effective uid and gid `uid`, no supplementary groups and
// as its environment the private path settings (PrivatePaths.h) and the "NAME=VALUE"
// entries of `env`, nothing else.
ProcessResult runAsUser(uid_t uid, const std::vector<std::string>& env, const std::string& program,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace vektest
