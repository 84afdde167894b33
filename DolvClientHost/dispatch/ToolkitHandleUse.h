// How toolkit commands reach g_npVekObject: always under the dispatcher's lock, from
// the handle test to the last fetch. `use` gets the handle and returns the reply value.
#pragma once

#include "DispatchCommands.h"
#include "Dispatcher.h"
#include "ToolkitHandleLock.h"

// With no handle the reply is "" and `use` does not run.
template <typename Use>
void WithHandle(CommandContext& command, Use use) {
    CToolkitHandleLock lock;
    if (!g_npVekObject) {
        command.value = "";
        return;
    }
    command.value = use(g_npVekObject);
}

// For the commands that pass a missing handle on to the toolkit.
template <typename Use>
void WithAnyHandle(CommandContext& command, Use use) {
    CToolkitHandleLock lock;
    command.value = use(g_npVekObject);
}
