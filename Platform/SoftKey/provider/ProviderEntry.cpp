#include "ProviderEntry.h"

#include "PosixKit/NoDestructor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace softkey {

namespace {

// Never destroyed: calls may come in while the process exits, after the static
// destructors ran.
struct Gate {
    // An entry counts itself before it looks at `closing`, and closing sets `closing`
    // before it looks at the count (both sequentially consistent): either the entry sees
    // the library closing, or the close sees the entry.
    std::atomic<long> inFlight{0};
    std::atomic<bool> closing{false};
    std::mutex mutex;  // taken only once closing, with `drained`
    std::condition_variable drained;
};

Gate& gate() {
    static PosixKit::NoDestructor<Gate> instance;
    return *instance;
}

void leave(Gate& g) {
    if (--g.inFlight == 0 && g.closing) {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.drained.notify_all();
    }
}

}  // namespace

ProviderEntry::ProviderEntry() {
    Gate& g = gate();
    ++g.inFlight;
    admitted_ = !g.closing;
    if (!admitted_) leave(g);
}

ProviderEntry::~ProviderEntry() {
    if (admitted_) leave(gate());
}

bool closeProviderEntries(std::chrono::milliseconds wait) {
    Gate& g = gate();
    g.closing = true;
    std::unique_lock<std::mutex> lock(g.mutex);
    return g.drained.wait_for(lock, wait, [&] { return g.inFlight == 0; });
}

}  // namespace softkey
