// The one funnel of the update loop's log lines: each is formatted here from a fixed
// format (outside text only ever as an argument) and handed to the log manager with
// "[INFO] " at level 1, or to the sink a test installs. Set the sink before any pass
// runs; lines may then come from the loop's thread only.
#pragma once

#include <functional>
#include <string>

using UpdateLogSink = std::function<void(const std::string& line)>;

// An empty sink restores the log manager.
void SetUpdateLogSink(UpdateLogSink sink);

void UpdateLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Outside text as it may be logged: control characters become "\xNN".
std::string Shown(const std::string& text);
// A URL as it may be logged: "user:password@" becomes "***@", then as Shown.
std::string ShownUrl(const std::string& url);
