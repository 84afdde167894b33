// Directory listings by kind of entry.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace PosixKit {

enum class EntryKind { kDirectory, kRegularFile };

// Names of the entries of `path` that are of `kind` (a link counts as what it points
// to), in listing order, never "." or "..". `accept` (when set) filters the names
// before anything is looked up. Empty when the directory cannot be opened.
// `lookedThrough` (when set) tells whether an accepted entry's kind came from a stat
// (a link, or a file system that leaves the type open): such a kind can change while
// the directory itself stays as it is.
std::vector<std::string> ListDirectory(const std::string& path, EntryKind kind,
                                       const std::function<bool(const std::string& name)>& accept = nullptr,
                                       bool* lookedThrough = nullptr);

}  // namespace PosixKit
