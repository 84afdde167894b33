// The fixed file locations of the base library's logging and pipe-IPC tracing, and of the
// secure channel's trusted certificates.
// Each keeps its installed default and can be moved by one environment variable,
// so tests point them into a private directory: VEK_LOG_FILE ("/tmp/QXLog.txt"),
// VEK_LOG_INI ("/var/log.ini"), VEK_PIPE_LOG ("/tmp/pipe.log") and
// VEK_PIPE_TRACE_FLAG ("/tmp/testPipe"), VEK_SSL_CA_FILE ("<installation directory>/update-ca.pem",
// the certificates the secure channel trusts instead of the system store while the file exists).
// An unset or empty variable means the default.
#pragma once

namespace VekPaths {

const char* LogFile();
const char* LogIni();
const char* PipeTraceFile();
const char* PipeTraceFlag();
const char* SslCaFile();

}  // namespace VekPaths
