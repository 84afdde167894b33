// The directory the update daemon downloads into: dpkg installs from it as root, so
// only the daemon's own user may reach it.
#pragma once

#include <string>

// Makes `directory` (0700; missing parents 0755) when it is missing. True when it is then
// a directory itself (not a link) owned by the calling user without group or other access.
bool PrepareUpdateDirectory(const std::string& directory);
