// What a child of the main loop drops right after fork, so no listener, router
// connection or registration of the main process lives on in a query child or a
// per-user service (a restarted host must be able to bind its ports again).
#pragma once

// Closes every inherited socket but `keep`.
void CloseInheritedSockets(int keep);
