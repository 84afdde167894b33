// Runs a helper program (found in PATH) with an argument vector and no shell, so
// no character of a path can turn into a command. Blocks until it ends.
#pragma once

#include <initializer_list>

namespace vek {

// The program's exit code, or -1 when it could not run or was killed.
int runProgram(std::initializer_list<const char*> argv);

// Runs the program with its standard output on `stdoutFd` and waits for it alone,
// not for anything it leaves running; false when it could not be started.
bool runProgramWithOutput(std::initializer_list<const char*> argv, int stdoutFd);

}  // namespace vek
