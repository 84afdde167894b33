// Steps a test runs around the next connect() to one port, wherever in the program that
// connect is made (product code included), so a test can change what listens between a
// check and the connect that follows it. A program has this only when it links the
// library vek_test_connect_hook, which wraps connect() at link time (--wrap=connect);
// every connect that is not armed for passes straight through.
#pragma once

#include <cstdint>
#include <functional>

namespace vektest {

// Arms one use: the next connect to `port` (any address, either family) runs `before`,
// then connects, then runs `after`, all on the connecting thread; then it is disarmed.
// Arming again replaces what was armed.
void aroundNextConnect(uint16_t port, std::function<void()> before, std::function<void()> after = {});

// True while armed steps have not run.
bool connectHookArmed();

}  // namespace vektest
