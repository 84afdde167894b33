// The fixed file locations of the base library's logging and pipe-IPC tracing, of the
// secure channel's trusted certificates, of the host's TLS identity and of the self-update.
// Each keeps its installed default and can be moved by one environment variable,
// so tests point them into a private directory: VEK_LOG_FILE ("/tmp/QXLog.txt"),
// VEK_LOG_INI ("/var/log.ini"), VEK_PIPE_LOG ("/tmp/pipe.log") and
// VEK_PIPE_TRACE_FLAG ("/tmp/testPipe"), VEK_SSL_CA_FILE ("<installation directory>/update-ca.pem",
// the certificates the secure channel trusts instead of the system store while the file exists),
// VEK_DOWN_CONF ("<installation directory>/down.conf", the update policy a page writes and the
// update daemon reads), VEK_TLS_DIR ("<installation directory>/tls", the host's TLS identity),
// VEK_UPDATE_DIR ("/var/lib/org.dolv.clienthost/update", where updates are downloaded) and
// VEK_UPDATE_PUBKEY ("<installation directory>/update-signing-key.pem", the key updates are
// signed with). One size goes with them: VEK_UPDATE_MAX_MIB (64, the largest update package
// downloaded, in whole MiB from 1 to 2047).
// An unset or empty variable means the default; so does a size that is not such a number.
#pragma once

#include <cstddef>

namespace VekPaths {

const char* LogFile();
const char* LogIni();
const char* PipeTraceFile();
const char* PipeTraceFlag();
const char* SslCaFile();
const char* UpdatePolicyFile();
const char* TlsDir();
const char* UpdateDir();
const char* UpdatePublicKey();
// In bytes.
size_t UpdatePackageLimit();

}  // namespace VekPaths
