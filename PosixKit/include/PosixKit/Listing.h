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
std::vector<std::string> ListDirectory(const std::string& path, EntryKind kind,
                                       const std::function<bool(const std::string& name)>& accept = nullptr);

}  // namespace PosixKit
