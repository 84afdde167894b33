// The host's side of a user's display file "/tmp/<account name>", which DisplayRecorder
// writes in that user's graphical login: the DISPLAY value for the user's service.
// It never touches the environment (the caller sets DISPLAY in its forked child).
#pragma once

#include <sys/types.h>

#include <string>

// The display `uid` recorded, or ":0" when none can be trusted: no account or too long a
// name, no file, a file that is not a regular file of that user or that others may
// write, or a first line that is not a local display (":N" or ":N.S").
std::string DisplayForUser(uid_t uid);
