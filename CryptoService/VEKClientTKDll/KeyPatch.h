// Key patches: further <lib> elements that installed patch packages add to every key
// XML. The patch folders are read once per process (thread-safe); later handles reuse
// the text even when patch folders have come or gone since.
#pragma once

#include <string>
#include <vector>

namespace vektk {

// The concatenated patch text of this process, read on the first call.
const std::string& KeyPatchText();

// Appends the text of every key-patch file of the installation to strkeypatch.
void GetKeyPatchXml(std::string& strkeypatch);

// Names of the subdirectories of path whose names contain exten ("*": all), in listing order.
std::vector<std::string> GetListFolders(const std::string& path, const std::string& exten);

// The whole file without one trailing line feed; "" when it cannot be read completely.
std::string GetFileContent(const std::string& strFilePath);

// Puts patch in front of the first "</liblist>" of keyXml; false when there is none.
bool InsertKeyPatch(std::string& keyXml, const std::string& patch);

}  // namespace vektk
