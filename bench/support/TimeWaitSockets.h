// The connection benchmarks run once with no TIME_WAIT socket in their private network
// and once beside many ("--time_wait=N"): the kernel's socket tables weigh on lookups
// that walk them, so every figure is given both ways. The count of them is
// vektest::timeWaitRows (TimeWaitRows.h).
#pragma once

#include <string>

namespace vekbench {

// Takes "--time_wait=N" out of the arguments; N, or 0 when it is not there.
int TakeTimeWaitArgument(int* argc, char** argv);

// In the calling thread's network namespace: leaves `count` TIME_WAIT sockets standing
// and caps their number there (tcp_max_tw_buckets), so the benchmark's own closed
// connections keep it where it is; 0 keeps none at all. False with `why` on failure.
bool HoldTimeWaitSockets(int count, std::string* why);

// Brings the TIME_WAIT sockets back to the count HoldTimeWaitSockets was given: they all
// end about a minute after they were made, and a benchmark that closes few connections
// makes too few to replace them. For the start of a benchmark, outside its timed loop.
bool RefillTimeWaitSockets(std::string* why);

}  // namespace vekbench
