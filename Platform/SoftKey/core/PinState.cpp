/*
 * Reads, writes and changes a device's PIN state file under the device lock, with a journal for
 * changes that span several files. updatePinState takes the lock and parses the state. It then
 * finishes any journal left by a killed process, removes leftover temporaries and runs the
 * caller's change. Staged files are named in the journal, the state write is the commit, and only
 * then are the files renamed and the journal cleared.
 */
#include "PinState.h"

#include "Device.h"
#include "Files.h"
#include "Trace.h"

#include "PosixKit/Replace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace softkey {

bool PinState::parse(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool haveUser = false, haveAdmin = false;
    // Lines without '=' and unknown keys are skipped. A repeated key overwrites its earlier value,
    // except pending, which appends.
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "user_retries") {
            // atoi gives 0 for a non-numeric value, so such a line still counts as present.
            userRetries = std::atoi(value.c_str());
            haveUser = true;
        } else if (key == "admin_retries") {
            adminRetries = std::atoi(value.c_str());
            haveAdmin = true;
        } else if (key == "user_pin") {
            userVerifier = value;
        } else if (key == "admin_pin") {
            adminVerifier = value;
        } else if (key == "pending") {
            const size_t slash = value.find('/');
            // A value such as a/b splits at the first slash into temporary a and target b; a value
            // with no slash is ignored.
            if (slash != std::string::npos) pending.emplace_back(value.substr(0, slash), value.substr(slash + 1));
        }
    }
    // Both retry counts are required, while the verifiers and the journal may be absent.
    return haveUser && haveAdmin;
}

std::string PinState::serialize() const {
    std::ostringstream out;
    out << "user_retries=" << userRetries << "\n"
        << "admin_retries=" << adminRetries << "\n"
        << "user_pin=" << userVerifier << "\n"
        << "admin_pin=" << adminVerifier << "\n";
    // Each journal entry is written on its own line in the same key=value form that parse reads
    // back.
    for (const auto& file : pending) out << "pending=" << file.first << "/" << file.second << "\n";
    return out.str();
}

namespace {

bool readPinState(const Device& device, PinState& state) {
    std::string text;
    if (readWholeFile(device.statePath(), text) && state.parse(text)) return true;
    // The reason depends only on errno: EFBIG gives toolarge, and anything else gives unreadable.
    traceStateError(device, errno == EFBIG ? "toolarge" : "unreadable");
    return false;
}

// Takes the part after the last slash. With no slash, rfind gives npos and npos + 1 wraps to 0, so
// the whole path is returned.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Renames the files of a committed change into place and clears its journal. A
// temporary already gone was renamed before a kill; the journal names only
// temporaries and device files, never a path elsewhere.
bool finishPendingFiles(const Device& device, PinState& state) {
    if (state.pending.empty()) return true;
    for (const auto& file : state.pending) {
        // Entries whose names fail these checks are skipped but are still cleared with the rest
        // below.
        if (!PosixKit::IsTemporaryName(file.first) || !isValidName(file.second)) continue;
        const std::string from = device.dir() + "/" + file.first;
        // ENOENT means the temporary was already renamed. Any other failure returns early and
        // leaves the journal in place for the next opening.
        if (::rename(from.c_str(), (device.dir() + "/" + file.second).c_str()) != 0 && errno != ENOENT) return false;
    }
    state.pending.clear();
    // The journal is cleared only after every rename, by rewriting the state file.
    return replaceFile(device.statePath(), state.serialize());
}

}  // namespace

void traceStateError(const Device& device, const std::string& reason) {
    appendTrace(device.rootDir(), "stateerror", "file=" + traceEscape(device.statePath()) + " reason=" + reason);
}

bool updatePinState(const Device& device, const std::function<bool(PinState&, StagedFiles&)>& change) {
    const FileLock lock(device.lockPath());
    if (!lock.Locked()) return false;
    PinState state;
    if (!readPinState(device, state) || !finishPendingFiles(device, state)) return false;
    // This must follow finishPendingFiles; otherwise the temporaries named by a committed journal
    // would be deleted before being renamed into place.
    removeTemporaries(device.dir());
    const std::string before = state.serialize();
    StagedFiles files(kStoreFileMode);
    // A change that declines leaves everything as read and still reports success.
    if (!change(state, files)) return true;
    if (files.Staged().empty())
        return state.serialize() == before || replaceFile(device.statePath(), state.serialize());
    // The journal keeps base names, because finishPendingFiles rebuilds each path from the device
    // directory.
    for (const auto& file : files.Staged()) state.pending.emplace_back(baseName(file.first), baseName(file.second));
    // The commit: from here on the change is done, whatever stops this process.
    if (!replaceFile(device.statePath(), state.serialize())) return false;
    // Called only once the journal naming the staged files is on disk.
    files.Release();
    finishPendingFiles(device, state);  // else the next opening finishes it
    return true;
}

}  // namespace softkey
