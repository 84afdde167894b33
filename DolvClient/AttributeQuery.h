// GetAttribute's exchange: request 0x46 to the attribute service (session 0, object
// 6116) through the shared exchange, which contacts only a listener of root or of our
// effective user. Each call makes its own pipe-IPC endpoint, which ignores SIGPIPE and
// reseeds srand for the whole process.
#pragma once

#include <string>

// The attribute's value as the reply holds it; empty on any failure.
std::string QueryAttribute(const char* gwip, const char* appflag, const char* attributename) noexcept;
