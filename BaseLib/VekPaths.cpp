/*
 * Resolves log, trace, certificate, update and key locations, and one size limit, each from its
 * environment variable when that is set and non-empty, or else from a built-in default. Defaults
 * that use the install directory or application id take them from VekBuildConfig.h. Each path is
 * either a pointer into the environment from getenv or a string literal, so callers must not free
 * it.
 */
#include "VekPaths.h"

#include "VekBuildConfig.h"

#include <cerrno>
#include <cstdlib>

namespace VekPaths {
namespace {

// An empty value counts as unset, so setting a variable to "" still gives the default.
const char* FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Whole MiB from 1 to `largest`, digits only; else `fallback`.
size_t MiBFromEnvironment(const char* name, unsigned long fallback, unsigned long largest) {
    const char* value = std::getenv(name);
    unsigned long mib = fallback;
    // Requiring a leading digit turns away signs and whitespace, which strtoul would accept; "-1"
    // would otherwise wrap to a huge value.
    if (value && *value >= '0' && *value <= '9') {
        char* end = nullptr;
        errno = 0;
        const unsigned long parsed = std::strtoul(value, &end, 10);
        // errno catches overflow and *end catches trailing text, so "12x", "0" and "2048" all keep
        // the fallback.
        if (errno == 0 && *end == '\0' && parsed >= 1 && parsed <= largest) mib = parsed;
    }
    // Example: "128" gives 128 << 20 = 134217728 bytes; the 2047 cap keeps the update limit below
    // 2^31.
    return static_cast<size_t>(mib) << 20;
}

}  // namespace

const char* LogFile() { return FromEnvironment("VEK_LOG_FILE", "/tmp/QXLog.txt"); }
const char* LogIni() { return FromEnvironment("VEK_LOG_INI", "/var/log.ini"); }
const char* PipeTraceFile() { return FromEnvironment("VEK_PIPE_LOG", "/tmp/pipe.log"); }
const char* PipeTraceFlag() { return FromEnvironment("VEK_PIPE_TRACE_FLAG", "/tmp/testPipe"); }
const char* SslCaFile() { return FromEnvironment("VEK_SSL_CA_FILE", VEK_INSTALL_DIR "/update-ca.pem"); }
const char* UpdatePolicyFile() { return FromEnvironment("VEK_DOWN_CONF", VEK_INSTALL_DIR "/down.conf"); }
const char* TlsDir() { return FromEnvironment("VEK_TLS_DIR", VEK_INSTALL_DIR "/tls"); }
const char* UpdateDir() { return FromEnvironment("VEK_UPDATE_DIR", "/var/lib/" VEK_APP_ID "/update"); }
const char* UpdatePublicKey() {
    return FromEnvironment("VEK_UPDATE_PUBKEY", VEK_INSTALL_DIR "/update-signing-key.pem");
}
// The packages we ship are well under 1 MiB; the HTTP client counts a body in an int.
size_t UpdatePackageLimit() { return MiBFromEnvironment("VEK_UPDATE_MAX_MIB", 64, 2047); }

}  // namespace VekPaths
