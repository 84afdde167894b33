// Update passes in a process of their own, as the update daemon makes them: paths and
// limits from the environment, the package download's deadline in milliseconds from the
// first argument, the number of passes (1 when not given) from the second; only the
// pass's sleep is skipped and the installer just prints its command. Prints every line the
// loop logs, then "pass done", then waits for a signal, so that its peak memory and its
// write totals can still be read.
#include "UpdateLog.h"
#include "UpdateLoop.h"
#include "VekBuildConfig.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    UpdateSettings settings = UpdateSettings::Defaults();
    settings.sleep = [](unsigned) {};
    settings.install = [](const std::vector<std::string>& command, int) {
        printf("install %s\n", command.empty() ? "" : command.back().c_str());
        return 0;
    };
    settings.installedVersion = [] { return std::string(VEK_CLIENT_VERSION); };
    if (argc >= 2) settings.packageDeadlineMs = static_cast<unsigned>(strtoul(argv[1], nullptr, 10));
    SetUpdateLogSink([](const std::string& line) { printf("%s\n", line.c_str()); });
    const long passes = argc >= 3 ? strtol(argv[2], nullptr, 10) : 1;
    UpdatePass pass(settings);
    for (long i = 0; i < passes; ++i) pass.Run();
    printf("pass done\n");
    for (;;) pause();
}
