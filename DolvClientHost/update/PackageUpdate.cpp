/*
 * Runs one announced update from start to finish: DownloadAndInstall prepares the download
 * directory, fetches the package and its ".sig" through HttpUrlDown, then checks the MD5 digest,
 * the release signature and the package's own fields, in that order, before handing a dpkg command
 * to settings.install. A DownloadedFiles object holds both file paths and removes the files when
 * it is built and when it goes out of scope, so every return after it exists leaves neither file
 * behind. dpkg's output goes to a log file beside them, which is kept. Each failed step logs a
 * line and returns kNotInstalled.
 */
#include "PackageUpdate.h"

#include "DpkgQueries.h"
#include "PackageSignature.h"
#include "PosixKit/Handles.h"
#include "UpdateDirectory.h"
#include "UpdateLog.h"
#include "VekBuildConfig.h"
#include "downLoad.h"
#include "vmd5.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>

namespace {

// The signature download fails once its body passes 4096 bytes.
constexpr size_t kMaxSignatureSize = 4 * 1024;
constexpr unsigned kSignatureDeadlineMs = 60 * 1000;

// Removes the downloaded files when the update ends, however it ends.
class DownloadedFiles {
public:
    DownloadedFiles(std::string package, std::string signature)
        : package_(std::move(package)), signature_(std::move(signature)) {
        // Clearing leftovers first matters because HttpUrlDown opens with O_EXCL and would refuse
        // a file an earlier update left behind.
        Remove();
    }
    // Runs on every return of DownloadAndInstall, including after dpkg has read the package.
    ~DownloadedFiles() { Remove(); }
    DownloadedFiles(const DownloadedFiles&) = delete;
    DownloadedFiles& operator=(const DownloadedFiles&) = delete;

    const std::string& package() const { return package_; }
    const std::string& signature() const { return signature_; }

private:
    void Remove() const {
        unlink(package_.c_str());
        unlink(signature_.c_str());
    }

    std::string package_, signature_;
};

// An announced digest matches only as 32 hexadecimal digits equal to ours in any case.
bool DigestMatches(const std::string& announced, const char* computed) {
    // A wrong length or any non-hex character refuses before the comparison, and strcasecmp then
    // lets "ABC…" match "abc…".
    if (announced.size() != 32) return false;
    for (char c : announced)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return strcasecmp(announced.c_str(), computed) == 0;
}

// Accepts only a package named VEK_APP_ID whose architecture is "all" or the host's, and whose
// version IsNewerVersion ranks above the current one; an empty host architecture matches only
// "all".
bool IsUpdateForUs(const PackageFields& fields, const std::string& currentVersion) {
    const std::string architecture = HostArchitecture();
    const bool architectureFits =
        fields.architecture == "all" || (!architecture.empty() && fields.architecture == architecture);
    return fields.package == VEK_APP_ID && architectureFits && IsNewerVersion(fields.version, currentVersion);
}

std::string CommandText(const std::vector<std::string>& argv) {
    std::string text;
    // Joins with single spaces for the log line only; the command itself runs from argv, never
    // through this text.
    for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

}  // namespace

UpdateOutcome DownloadAndInstall(const UpdateSettings& settings, const std::string& packageUrl,
                                 const std::string& announcedMd5) {
    const std::string& directory = settings.updateDir;
    // Refused before any file is created, so the outcome is kNothingFetched rather than a failure
    // that backs off.
    if (!PrepareUpdateDirectory(directory)) {
        UpdateLog("update directory is unsafe , do not update [%s]", Shown(directory).c_str());
        return UpdateOutcome::kNothingFetched;
    }
    const DownloadedFiles files(directory + "/" + kUpdatePackageName, directory + "/" + kUpdateSignatureName);

    UpdateLog("request downdUrl [%s] ", ShownUrl(packageUrl).c_str());
    // A failed download has logged its line and left no file.
    if (HttpUrlDown(files.package().c_str(), packageUrl.c_str(), settings.maxPackageBytes,
                    settings.packageDeadlineMs) != 0 ||
        HttpUrlDown(files.signature().c_str(), (packageUrl + ".sig").c_str(), kMaxSignatureSize,
                    kSignatureDeadlineMs) != 0)
        return UpdateOutcome::kNotInstalled;

    // 32 digits plus the terminator, zero-filled so the log line is terminated even if GetMD5V
    // writes nothing.
    char MD5V[33] = {0};
    const int digestResult = GetMD5V(MD5V, files.package().c_str());
    UpdateLog("download file md5 is [%s]", MD5V);
    if (digestResult != 0 || !DigestMatches(announcedMd5, MD5V)) {
        UpdateLog("md5 value is error , do not update");
        return UpdateOutcome::kNotInstalled;
    }

    const UpdateSigningKey key = LoadUpdateSigningKey(settings.publicKey);
    if (!key) {
        UpdateLog("no update signing key , do not update");
        return UpdateOutcome::kNotInstalled;
    }
    // Runs only after the digest matched, and ReadPackageFields runs only after this check holds.
    if (!VerifyPackageSignature(key.get(), files.package(), files.signature())) {
        UpdateLog("signature is error , do not update");
        return UpdateOutcome::kNotInstalled;
    }

    PackageFields fields;
    // When reading fails, the logged fields may be empty.
    if (!ReadPackageFields(files.package(), fields) || !IsUpdateForUs(fields, settings.installedVersion())) {
        UpdateLog("package is not an update , do not update [%s][%s][%s]", Shown(fields.package).c_str(),
                  Shown(fields.version).c_str(), Shown(fields.architecture).c_str());
        return UpdateOutcome::kNotInstalled;
    }

    // --force-confdef and --force-confold make dpkg keep existing configuration files instead of
    // prompting.
    const std::vector<std::string> argv = {"/usr/bin/dpkg", "--force-confdef", "--force-confold", "-i",
                                           files.package()};
    UpdateLog("Begin to update ... [%s]", Shown(CommandText(argv)).c_str());
    const std::string logPath = directory + "/" + kDpkgLogName;
    // O_TRUNC gives each update a fresh log, and O_NOFOLLOW refuses a link at that path; /dev/null
    // is the fallback so dpkg still gets an output descriptor.
    PosixKit::UniqueFd output(open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output.Valid()) output.Reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
    const int status = settings.install(argv, output.Get());
    UpdateLog("dpkg exit status [%d]", status);
    UpdateLog("End to update ... ");
    // Only exit status 0 counts as installed; -1 from the installer also ends here as
    // kNotInstalled.
    return status == 0 ? UpdateOutcome::kInstalled : UpdateOutcome::kNotInstalled;
}
