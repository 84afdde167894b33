// The fixed file locations of the base library's logging and pipe-IPC tracing.
// Each keeps its installed default and can be moved by one environment variable,
// so tests point them into a private directory: VEK_LOG_FILE ("/tmp/QXLog.txt"),
// VEK_LOG_INI ("/var/log.ini"), VEK_PIPE_LOG ("/tmp/pipe.log") and
// VEK_PIPE_TRACE_FLAG ("/tmp/testPipe"). An unset or empty variable means the default.
#pragma once

namespace VekPaths {

const char* LogFile();
const char* LogIni();
const char* PipeTraceFile();
const char* PipeTraceFlag();

}  // namespace VekPaths
