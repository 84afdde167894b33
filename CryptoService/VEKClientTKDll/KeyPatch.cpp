#include "KeyPatch.h"

#include "VekBuildConfig.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace vektk {
namespace {

const std::string kAppsRoot = "/opt/apps/";
const std::string kLegacyRoot = "/usr/local/vek/";

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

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
        for (const std::string& folder : GetListFolders(kAppsRoot, std::string(VEK_APP_ID) + ".patch"))
            files.push_back(kAppsRoot + folder + "/files/DOLV/keypatch.xml");
    } else if (isDirectory(kLegacyRoot + "DOLV")) {
        for (const std::string& folder : GetListFolders(kLegacyRoot, "DOLV.patch"))
            files.push_back(kLegacyRoot + folder + "/keypatch.xml");
    }
    for (const std::string& file : files) patch += GetFileContent(file);
}

std::vector<std::string> GetListFolders(const std::string& path, const std::string& exten) {
    std::vector<std::string> folders;
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) return folders;
    while (struct dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (exten != "*" && name.find(exten) == std::string::npos)) continue;
        // Links and file systems that leave the type open need a stat.
        const unsigned char type = entry->d_type;
        const bool folder =
            type == DT_DIR || ((type == DT_LNK || type == DT_UNKNOWN) && isDirectory(path + "/" + name));
        if (folder) folders.push_back(name);
    }
    return folders;
}

std::string GetFileContent(const std::string& strFilePath) {
    // Non-blocking open: a FIFO in place of the file must not stall initialisation.
    UniqueFd fd(open(strFilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return {};
    // Only a regular file has a meaningful size (a directory may report an enormous one).
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const off_t size = lseek(fd.get(), 0, SEEK_END);
    if (size <= 0 || lseek(fd.get(), 0, SEEK_SET) != 0) return {};
    std::string content(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = read(fd.get(), &content[done], content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        done += static_cast<size_t>(n);
    }
    if (!content.empty() && content.back() == '\n') content.pop_back();
    return content;
}

bool InsertKeyPatch(std::string& keyXml, const std::string& patch) {
    const size_t at = keyXml.find("</liblist>");
    if (at == std::string::npos) return false;
    keyXml.insert(at, patch);
    return true;
}

}  // namespace vektk
