// The host's per-installation TLS identity in one directory, shared by every host
// process: "localhost.p12.b64" (one line of base64 PKCS#12, 0600), "localhost.pass"
// (its 8-digit password and a line end, 0600) and "localhost.crt" (the certificate as
// PEM, 0644, what browsers trust). Load makes them when the PKCS#12 is missing or its
// certificate has expired (EC P-256, self-signed for 127.0.0.1 and localhost, ten years)
// and rewrites a certificate file that is missing or differs, all under a flock on
// "<dir>/.lock". An administrator's own pair is used as it is. One thread per object.
#pragma once

#include "PosixKit/Secret.h"

#include <string>

class TlsIdentity {
public:
    static constexpr const char* kP12File = "localhost.p12.b64";
    static constexpr const char* kPasswordFile = "localhost.pass";
    static constexpr const char* kCertificateFile = "localhost.crt";

    // Loads (or makes, creating `dir` with 0755 when missing) the identity of `dir`.
    // False with `error` naming the refused directory or file and the fix when `dir` is
    // a link or no directory, belongs to another user than the effective one or root, or
    // is writable by group or others; when a directory above it is writable by group or
    // others without the sticky bit; when a file is a symbolic link,
    // has a second hard link or is no regular file, belongs to another user than the
    // effective one, lets group or others at the PKCS#12 or the password, is not opened
    // by the password, or holds a key that does not match its certificate; or when a
    // file cannot be written.
    bool Load(const std::string& dir, std::string* error);

    const std::string& P12Base64() const { return p12Base64_; }     // without line end
    const PosixKit::Secret& Password() const { return password_; }  // without line end
    const std::string& CertificatePath() const { return certificatePath_; }
    const std::string& Sha256Fingerprint() const { return sha256_; }  // "AB:CD:..." of the DER

private:
    std::string p12Base64_;
    PosixKit::Secret password_;
    std::string certificatePath_;
    std::string sha256_;
};
