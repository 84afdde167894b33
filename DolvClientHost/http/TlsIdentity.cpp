/*
 * Loads the host's TLS identity files from one directory, checks them, and makes new ones when
 * needed. Load checks the directory and takes a file lock. It then reads the base64 PKCS#12 and
 * its password through ReadIdentityFile and opens them with ParsePkcs12Text. It makes a new
 * identity when the PKCS#12 is missing or its certificate has expired, and rewrites the PEM
 * certificate when that file is missing or different. Every write is staged in one StagedFiles and
 * committed only after all checks have passed; the fingerprint is computed last.
 */
#include "TlsIdentity.h"
#include "TlsIdentityMaker.h"
#include "TlsObjects.h"

#include "PosixKit/FileLock.h"
#include "PosixKit/PrivateDirectory.h"
#include "PosixKit/Replace.h"
#include "PosixKit/WholeFile.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The cap is 1 MiB, passed to the read as its size limit.
constexpr size_t kMaxFileSize = 1 << 20;  // an identity file is a few kilobytes
const char* const kRemakeHint = "remove localhost.p12.b64 to have a new identity made";

enum class FileState { kMissing, kRead, kRefused };

// Reads `name` of `dir` if it is there; refuses a symbolic link, a file with a second hard
// link (its content reachable through a name elsewhere), a FIFO or other non-regular file,
// a file another user owns and, for a private one, any access of group or others.
FileState ReadIdentityFile(const std::string& dir, const char* name, bool isPrivate, const char* fix,
                           std::string* content, std::string* error) {
    const std::string path = dir + "/" + name;
    struct stat status;
    if (!PosixKit::ReadOwnRegularFile(path, *content, status, kMaxFileSize)) {
        // Absence is not a refusal: the caller decides. A missing PKCS#12 leads to a new identity,
        // while a missing password beside a PKCS#12 is an error.
        if (errno == ENOENT) return FileState::kMissing;
        const char* reason = errno == ELOOP ? "is a link (symbolic or hard) or no regular file" : std::strerror(errno);
        *error = path + ": " + reason + "; " + fix;
        return FileState::kRefused;
    }
    const char* reason = nullptr;
    // The file must belong to the effective user, the one whose processes read and write the
    // identity.
    if (status.st_uid != geteuid()) {
        reason = "belongs to another user than the one running the host";
    } else if (isPrivate && (status.st_mode & 077) != 0) {
        reason = "is open to group or others";
    }
    if (reason == nullptr) return FileState::kRead;
    *error = path + ": " + reason + "; " + fix;
    return FileState::kRefused;
}

// A text file's content without its final line end.
std::string WithoutLineEnd(std::string text) {
    // The line feed is removed first, then a carriage return, so "abc\r\n" becomes "abc"; a
    // trailing lone "\r" is also dropped.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Why `dir` cannot be trusted with the identity, and the fix; "" when it can. Whoever else
// may write it, or move it away, could delete the identity (a new one would be made and
// browsers stop trusting the host) or plant a file that stops the next start.
std::string DirectoryProblem(const std::string& dir) {
    using PosixKit::DirectoryFault;
    const PosixKit::DirectoryCheck check = PosixKit::CheckPrivateDirectory(dir);
    // isParent means the fault lies in a directory above dir, so the message names that directory
    // and also offers a directory elsewhere.
    const std::string above = check.isParent ? "a directory above " + dir + ", " : "";
    const std::string elsewhere = check.isParent ? ", or set VEK_TLS_DIR to a directory elsewhere" : "";
    switch (check.fault) {
        case DirectoryFault::kNone:
            return std::string();
        case DirectoryFault::kUnreadable:
            return check.path + ": " + std::strerror(check.error);
        case DirectoryFault::kNotADirectory:
            return check.path +
                   ": is a symbolic link or no directory; make it a directory of the user running the host";
        case DirectoryFault::kForeignOwner:
            return check.path +
                   ": belongs to another user than the one running the host (or root); chown it to that user";
        case DirectoryFault::kWritableByOthers:
            return check.path + ": " + above + "is writable by group or others" +
                   (check.isParent ? " without the sticky bit" : "") + "; chmod go-w " + check.path + elsewhere;
    }
    return std::string();
}

const char* Pkcs12Problem(Pkcs12Status status) {
    switch (status) {
        case Pkcs12Status::kNotOpened:
            return "the password in localhost.pass does not open it (or its algorithms are no longer offered)";
        case Pkcs12Status::kKeyMismatch:
            return "its key does not match its certificate";
        case Pkcs12Status::kNoMemory:
            return "out of memory";
        case Pkcs12Status::kNotPkcs12:
        case Pkcs12Status::kOk:
            break;
    }
    // kNotPkcs12 falls through to this text; Load never passes kOk.
    return "holds no PKCS#12 in base64";
}

bool SameCertificate(const std::string& pem, X509* cert) {
    UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    UniqueX509 stored(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A failed PEM parse leaves entries on OpenSSL's error queue, and clearing them keeps a later
    // call from reporting them. An unreadable stored PEM simply compares as different and gets
    // rewritten.
    ERR_clear_error();
    return stored && X509_cmp(stored.get(), cert) == 0;
}

}  // namespace

bool TlsIdentity::Load(const std::string& dir, std::string* error) {
    // Every user's trust script reads the certificate: the directory is open to all for reading.
    if (!PosixKit::MakeDirectories(dir, 0755)) {
        *error = dir + ": " + std::strerror(errno);
        return false;
    }
    *error = DirectoryProblem(dir);
    if (!error->empty()) return false;
    // The lock is held until Load returns, so host processes loading the same directory take
    // turns.
    const PosixKit::FileLock lock(dir + "/.lock");
    if (!lock.Locked()) {
        *error = dir + "/.lock: " + std::strerror(errno);
        return false;
    }
    certificatePath_ = dir + "/" + kCertificateFile;

    std::string p12Text;
    const FileState p12 = ReadIdentityFile(dir, kP12File, true, kRemakeHint, &p12Text, error);
    if (p12 == FileState::kRefused) return false;
    UniqueX509 cert;
    UniqueEvpPkey key;
    // The password is read only when a PKCS#12 exists; otherwise both are made anew below.
    if (p12 == FileState::kRead) {
        std::string passwordText;
        const FileState password = ReadIdentityFile(dir, kPasswordFile, true, kRemakeHint, &passwordText, error);
        if (password == FileState::kRefused) return false;
        password_ = PosixKit::Secret(WithoutLineEnd(passwordText));
        // The raw read buffer still holds the password, so it is wiped even when it is empty or
        // the file is missing.
        PosixKit::Wipe(&passwordText[0], passwordText.size());
        if (password == FileState::kMissing) {
            *error = dir + "/" + kPasswordFile + ": missing beside " + kP12File + "; " + kRemakeHint;
            return false;
        }
        p12Base64_ = WithoutLineEnd(p12Text);
        const CString base64(p12Base64_.c_str());
        const CString passwordWide(password_.CStr());
        const Pkcs12Status status = ParsePkcs12Text(base64, passwordWide, &cert, &key);
        // A failed parse may leave entries on OpenSSL's error queue, so it is cleared before the
        // status is examined.
        ERR_clear_error();
        if (status != Pkcs12Status::kOk) {
            *error = dir + "/" + kP12File + ": " + Pkcs12Problem(status) + "; " + kRemakeHint;
            return false;
        }
    }

    PosixKit::StagedFiles staged;
    bool writeCertificate = true;
    // X509_cmp_current_time gives -1 for a notAfter that has passed and 0 on error, so both lead
    // to a new identity. When the PKCS#12 is missing, cert is null but the short-circuit skips it.
    if (p12 == FileState::kMissing || X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0) {
        NewTlsIdentity made;
        if (!MakeTlsIdentity(&made)) {
            ERR_clear_error();
            *error = dir + ": a new TLS identity cannot be made";
            return false;
        }
        // The password file gets a line end and the PKCS#12 does not; WithoutLineEnd removes the
        // line end when reading either.
        if (!staged.StageWithMode(dir + "/" + kPasswordFile, made.password.Str() + "\n", 0600) ||
            !staged.StageWithMode(dir + "/" + kP12File, made.p12Base64, 0600)) {
            *error = dir + ": " + std::strerror(errno);
            return false;
        }
        p12Base64_ = std::move(made.p12Base64);
        password_ = std::move(made.password);
        cert = std::move(made.certificate);
    } else {
        std::string stored;
        const FileState crt = ReadIdentityFile(dir, kCertificateFile, false,
                                               "remove localhost.crt to have it written again", &stored, error);
        if (crt == FileState::kRefused) return false;
        // A certificate file that no longer matches, for example after the PKCS#12 was replaced,
        // is written again.
        writeCertificate = crt == FileState::kMissing || !SameCertificate(stored, cert.get());
    }
    if (writeCertificate) {
        const std::string pem = CertificatePem(cert.get());
        // The certificate is 0644 so other users' scripts can read it. An empty PEM means encoding
        // failed.
        if (pem.empty() || !staged.StageWithMode(certificatePath_, pem, 0644)) {
            *error = certificatePath_ + ": cannot be written (" + std::strerror(errno) + ")";
            return false;
        }
    }
    if (!staged.Commit()) {
        *error = dir + ": " + std::strerror(errno);
        return false;
    }
    // The fingerprint is taken only after Commit, from the certificate that is now in use.
    sha256_ = CertificateSha256(cert.get());
    return true;
}
