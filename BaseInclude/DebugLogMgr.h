// The process-wide asynchronous log manager. Any thread may log: the caller formats
// its line and queues it (it never waits for the disk); one writer thread appends
// the queued lines to the shared log file. The manager is created by the first log
// call and lives until the process ends; at orderly exit the writer drains the queue
// and later lines are written by the logging thread itself.
#pragma once

#include "VEKCritical.h"
#include "VEKCstring.h"
#include "VEKType.h"
#include "VekFile.h"

#include <pthread.h>
#include <semaphore.h>

#include <cstdarg>
#include <cstddef>
#include <string>

typedef struct LogCacheList {
    std::wstring strLog;  // the whole line without its line end; keeps its capacity when reused
    struct LogCacheList* next;
} LogCacheList, *PLOGCACHELIST;

class CDebugLogMgr {
public:
    // One log call site; a temporary whose operator() formats and queues one line.
    // The strings must outlive the temporary (call sites pass literals).
    class MacroHelper {
    public:
        MacroHelper(LPCTSTR lpszLogType, int dwLogLevel, LPCTSTR lpszSrcFileName, LPCTSTR lpszFunctionName,
                    DWORD dwSrcLineNumber);
        ~MacroHelper() = default;
        MacroHelper(const MacroHelper&) = delete;
        MacroHelper& operator=(const MacroHelper&) = delete;

        // "%s" in the format takes a wide string, as "%ls" does.
        void operator()(LPCTSTR lpszFormat, ...);

    private:
        LPCTSTR m_strLogType;
        LPCTSTR m_strSrcFileName;
        LPCTSTR m_strSrcFunctionName;
        DWORD m_dwSrcLineNumber;
        int m_curLogLevel;
    };

    static CDebugLogMgr* GetInstance();

    void OutputArgs(LPCTSTR lpszLogType, int dwLogLevel, LPCTSTR lpszSrcFileName, LPCTSTR lpszFunctionName,
                    DWORD dwSrcLineNumber, LPCTSTR lpszFormat, va_list args);
    int GetLogLevel();
    BOOL CreateWriteLogThread();
    static LPVOID WriteLogThreadProc(LPVOID lpParamter);

    CDebugLogMgr(const CDebugLogMgr&) = delete;
    CDebugLogMgr& operator=(const CDebugLogMgr&) = delete;

private:
    CDebugLogMgr();
    virtual ~CDebugLogMgr();

    PLOGCACHELIST TakeSpareLine();
    void Enqueue(PLOGCACHELIST node);
    PLOGCACHELIST TakeAll();
    void RecycleLines(PLOGCACHELIST lines);
    void WriteLines(PLOGCACHELIST lines);
    bool LingerFoundNothing();
    bool OpenLogFile();
    void CreateLogDirectory();
    void Shutdown();
    static void AtExit();
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

    CString m_strLogFileName;
    CString m_strLogHeader;
    CVekFile m_logFile;
    PLOGCACHELIST m_logCacheHead;
    PLOGCACHELIST m_logCacheTail;
    // Written lines kept for reuse, so a logging thread rarely allocates.
    PLOGCACHELIST m_spareLines;
    size_t m_spareCount;
    int m_logLevel;
    int m_thread;  // 1 while a writer thread serves the queue
    sem_t m_sem;   // posted when a line is queued while the writer sleeps, and at exit
    // The writer is draining, or waiting a moment for more lines: a logging thread
    // leaves the lines to it instead of waking it, so a busy program pays no wake per line.
    bool m_writerAwake;
    int exit_flag;
    CVEKCritical m_csLogCache;  // guards the queue, spare lines, file name, m_thread, m_writerAwake, exit_flag;
                                // after m_fileLock

    int m_pid;  // kept (and renewed in a forked child) to spare a system call per line
    pthread_t m_writer;
    bool m_writerJoinable;
    pthread_mutex_t m_fileLock;  // guards m_logFile and m_directoryReady: one writer of the file at a time
    bool m_directoryReady;       // the log's directory is made before the first write, again when an open fails
};

// Call-site macros: the type tag, the level, the source file, function and line.
#define VEK_LOG_WIDEN2(x) L##x
#define VEK_LOG_WIDEN(x) VEK_LOG_WIDEN2(x)
// Copies an ASCII function name into a call site's wide buffer (once per site).
bool VekLogWidenName(const char* name, wchar_t* out, size_t size);
#define VEK_LOG_AT(type, level, ...)                                                                             \
    do {                                                                                                         \
        static wchar_t vekLogFunction_[128];                                                                     \
        static const bool vekLogNamed_ = VekLogWidenName(__FUNCTION__, vekLogFunction_, 128);                    \
        (void)vekLogNamed_;                                                                                      \
        CDebugLogMgr::MacroHelper(type, level, VEK_LOG_WIDEN(__FILE__), vekLogFunction_, __LINE__)(__VA_ARGS__); \
    } while (0)
#define VEK_LOG_INFO(...) VEK_LOG_AT(L"[INFO] ", 1, __VA_ARGS__)
#define VEK_LOG_ERROR(...) VEK_LOG_AT(L"[ERROR] ", 3, __VA_ARGS__)
