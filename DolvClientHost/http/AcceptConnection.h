// Taking one connection off a listener, for the main loop and the per-user services.
#pragma once

// One accepted close-on-exec connection, or -1 with errno set (none waiting on a
// non-blocking listener, or none within the listener's receive time-out: EAGAIN; EINTR
// retried; out of descriptors, after a 100 ms back-off, so the caller's next try finds
// some freed).
int AcceptConnection(int listener);
