/*
 * Builds the timestamped lines of the trace log and appends them. appendTrace puts UTC time to the
 * millisecond, the process and user ids and the escaped DISPLAY variable in front of the event. It
 * hands the line to one shared append-lines writer, which lives for the whole process and which
 * closeTrace can close. traceEscape encodes the characters that would split a space-separated
 * field or end a line.
 */
#include "Trace.h"

#include "Files.h"

#include "PosixKit/NoDestructor.h"
#include "PosixKit/SharedAppendLines.h"

#include <sys/time.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace softkey {

namespace {

// Never destroyed: threads may still trace while the process exits.
PosixKit::SharedAppendLines& traceFile() {
    // Created on first use with the store's file mode; as a function-local static it is
    // constructed once even when several threads trace first at the same moment.
    static PosixKit::NoDestructor<PosixKit::SharedAppendLines> file(kStoreFileMode);
    return *file;
}

}  // namespace

std::string traceEscape(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case ';':
                out += "%3B";
                break;
            case ' ':
                out += "%20";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void appendTrace(const std::string& root, const std::string& event, const std::string& details) {
    timeval now;
    gettimeofday(&now, nullptr);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char stamp[96];
    // Milliseconds are the microseconds divided by 1000 and truncated, so 123999 µs shows as
    // ".123".
    snprintf(stamp, sizeof(stamp), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(now.tv_usec / 1000));
    const char* display = std::getenv("DISPLAY");
    std::string line =
        std::string(stamp) + " pid=" + std::to_string(::getpid()) + " uid=" + std::to_string(::getuid()) +
        " display=" + (display && *display ? traceEscape(display) : std::string("-")) + " event=" + event;
    if (!details.empty()) line += " " + details;
    traceFile().Append(root + "/trace.log", line);
}

void closeTrace() { traceFile().Close(); }

}  // namespace softkey
