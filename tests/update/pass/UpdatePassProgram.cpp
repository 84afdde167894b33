// One update pass in a process of its own, as the update daemon makes it: its paths from
// the environment, the package download's deadline in milliseconds from the first
// argument; only the pass's sleep is skipped and the installer just prints its command.
// Prints every line the loop logs, then "pass done", then waits for a signal, so that its
// peak memory can still be read.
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
    UpdatePass pass(settings);
    pass.Run();
    printf("pass done\n");
    for (;;) pause();
}
