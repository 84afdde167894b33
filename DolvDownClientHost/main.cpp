// The update daemon: runs the update loop until it is killed. It takes no notice of
// its arguments or environment and prints nothing; the loop logs to the shared log file.
#include "UpdateLoop.h"

int main() { loopDown(); }
