// The command layer a connection hands its POST body to.
#pragma once

// Runs one "name:{json}" body. Without ':' it stores NULL and returns 0; else it stores a
// malloc block of exactly the returned number of bytes (the styled JSON reply, no
// terminator), which the caller frees. `origin` is the request's Origin header text, NULL
// when it had none (a caller without a request). Safe from any number of threads; never
// throws.
int getPortalContent(const char* body, char** out, const char* origin = nullptr);
