#include "VekPaths.h"

#include "VekBuildConfig.h"

#include <cstdlib>

namespace VekPaths {
namespace {

const char* FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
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

}  // namespace VekPaths
