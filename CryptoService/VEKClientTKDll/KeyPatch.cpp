/*
 * Collects key-patch XML from installed patch folders and splices it into a key XML. KeyPatchText
 * reads the files once through GetKeyPatchXml under a once_flag. The /opt/apps layout is used when
 * the installation directory exists, and the legacy layout otherwise, never both. InsertKeyPatch
 * then places the collected text before the first "</liblist>".
 */
#include "KeyPatch.h"

#include "PosixKit/Listing.h"
#include "PosixKit/WholeFile.h"
#include "VekBuildConfig.h"

#include <sys/stat.h>

#include <mutex>

namespace vektk {
namespace {

const std::string kAppsRoot = "/opt/apps/";
const std::string kLegacyRoot = "/usr/local/vek/";

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string strkeypatch;
std::once_flag kiHasInitialized;

}  // namespace

const std::string& KeyPatchText() {
    std::call_once(kiHasInitialized, [] { GetKeyPatchXml(strkeypatch); });
    return strkeypatch;
}

void GetKeyPatchXml(std::string& patch) {
    std::vector<std::string> files;
    if (isDirectory(VEK_INSTALL_DIR)) {
        // A folder matches when VEK_APP_ID ".patch" appears anywhere in its name, not only as a
        // suffix.
        for (const std::string& folder : GetListFolders(kAppsRoot, std::string(VEK_APP_ID) + ".patch"))
            files.push_back(kAppsRoot + folder + "/files/DOLV/keypatch.xml");
    } else if (isDirectory(kLegacyRoot + "DOLV")) {
        for (const std::string& folder : GetListFolders(kLegacyRoot, "DOLV.patch"))
            files.push_back(kLegacyRoot + folder + "/keypatch.xml");
    }
    // An unreadable file adds empty text, so one bad patch does not block the others.
    for (const std::string& file : files) patch += GetFileContent(file);
}

std::vector<std::string> GetListFolders(const std::string& path, const std::string& exten) {
    return PosixKit::ListDirectory(path, PosixKit::EntryKind::kDirectory, [&](const std::string& name) {
        return exten == "*" || name.find(exten) != std::string::npos;
    });
}

std::string GetFileContent(const std::string& strFilePath) {
    // Only a regular file: a FIFO in its place must not stall initialisation, and a
    // directory is no patch.
    std::string content;
    if (!PosixKit::ReadRegularFile(strFilePath, content)) return {};
    if (!content.empty() && content.back() == '\n') content.pop_back();
    return content;
}

bool InsertKeyPatch(std::string& keyXml, const std::string& patch) {
    const size_t at = keyXml.find("</liblist>");
    if (at == std::string::npos) return false;
    // Example: "<liblist><lib/></liblist>" with the patch "<lib x/>" becomes "<liblist><lib/><lib
    // x/></liblist>".
    keyXml.insert(at, patch);
    return true;
}

}  // namespace vektk
