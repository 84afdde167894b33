// How toolkit commands reach g_npVekObject: always under the dispatcher's lock, from
// the handle test to the last fetch, and only for the origin that made it (a request
// of another origin is answered as with no handle). `use` gets the handle and returns
// the reply value.
#pragma once

#include "DispatchCommands.h"
#include "Dispatcher.h"
#include "ToolkitHandleLock.h"

// With no handle the reply is "" and `use` does not run.
template <typename Use>
void WithHandle(CommandContext& command, Use use) {
    CToolkitHandleLock lock;
    HANDLE h = lock.HandleFor(command.origin);
    if (!h) {
        command.value = "";
        return;
    }
    command.value = use(h);
}

// For the commands that pass a missing handle on to the toolkit.
template <typename Use>
void WithAnyHandle(CommandContext& command, Use use) {
    CToolkitHandleLock lock;
    command.value = use(lock.HandleFor(command.origin));
}
