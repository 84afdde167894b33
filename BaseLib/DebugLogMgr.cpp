// The log manager's queue, its writer thread and its life across exit and fork.
#include "DebugLogMgr.h"
#include "VEKInterface.h"
#include "VekLockGuard.h"
#include "VekPaths.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// How long the writer keeps draining at exit before it gives up on the rest.
const auto kExitDrainLimit = std::chrono::seconds(2);
// How long the writer, having drained, waits for more lines before it sleeps until a
// logging thread wakes it: the longest a line waits for the file while lines keep coming.
const auto kWriterLinger = std::chrono::milliseconds(5);
// Lines are written in chunks of whole entries, each chunk in one write.
const size_t kChunkBytes = 64 * 1024;
const char kEntryEnd[] = "\r\n\r\n";
// Spare lines kept for reuse: at most this many, each of at most this capacity.
const size_t kMaxSpareLines = 1024;
const size_t kMaxSpareChars = 512;

CDebugLogMgr* g_instance = nullptr;

void FreeLines(PLOGCACHELIST lines) {
    while (lines) {
        PLOGCACHELIST next = lines->next;
        delete lines;
        lines = next;
    }
}

}  // namespace

CDebugLogMgr* CDebugLogMgr::GetInstance() {
    // Never destroyed: threads and static destructors may still log during exit.
    static CDebugLogMgr* instance = [] {
        auto* created = new CDebugLogMgr();
        g_instance = created;
        atexit(AtExit);
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
        created->CreateWriteLogThread();
        return created;
    }();
    return instance;
}

CDebugLogMgr::CDebugLogMgr()
    : m_logCacheHead(nullptr),
      m_logCacheTail(nullptr),
      m_spareLines(nullptr),
      m_spareCount(0),
      m_logLevel(1),
      m_thread(0),
      m_writerAwake(false),
      exit_flag(0),
      m_pid(static_cast<int>(getpid())),
      m_writer(),
      m_writerJoinable(false),
      m_directoryReady(false) {
    setlocale(LC_ALL, "");
    sem_init(&m_sem, 0, 0);
    pthread_mutex_init(&m_fileLock, nullptr);
    m_strLogFileName = VekPaths::LogFile();
    GetLogLevel();
}

CDebugLogMgr::~CDebugLogMgr() {
    Shutdown();
    FreeLines(TakeAll());
    FreeLines(m_spareLines);
    sem_destroy(&m_sem);
    pthread_mutex_destroy(&m_fileLock);
}

int CDebugLogMgr::GetLogLevel() {
    m_logLevel = static_cast<int>(GetPrivateProfileIntA("loginfo", "logLevel", 1, VekPaths::LogIni()));
    return 0;
}

BOOL CDebugLogMgr::CreateWriteLogThread() {
    bool running;
    bool start;
    {
        CVekLockGuard lock(m_csLogCache);
        running = m_thread != 0;
        start = !running && !exit_flag;
        if (start) m_thread = 1;
    }
    if (!start) return running ? TRUE : FALSE;
    if (m_writerJoinable) pthread_join(m_writer, nullptr);
    m_writerJoinable = pthread_create(&m_writer, nullptr, WriteLogThreadProc, this) == 0;
    if (!m_writerJoinable) {
        CVekLockGuard lock(m_csLogCache);
        m_thread = 0;
        return FALSE;
    }
    return TRUE;
}

PLOGCACHELIST CDebugLogMgr::TakeSpareLine() {
    PLOGCACHELIST line;
    {
        CVekLockGuard lock(m_csLogCache);
        line = m_spareLines;
        if (line) {
            m_spareLines = line->next;
            --m_spareCount;
        }
    }
    if (!line) return new LogCacheList{std::wstring(), nullptr};
    line->next = nullptr;
    return line;
}

// Keeps small written lines for reuse and frees the rest.
void CDebugLogMgr::RecycleLines(PLOGCACHELIST lines) {
    size_t room;
    {
        CVekLockGuard lock(m_csLogCache);
        room = kMaxSpareLines > m_spareCount ? kMaxSpareLines - m_spareCount : 0;
    }
    PLOGCACHELIST keep = nullptr;
    PLOGCACHELIST keepTail = nullptr;
    size_t kept = 0;
    while (lines) {
        PLOGCACHELIST next = lines->next;
        if (kept < room && lines->strLog.capacity() <= kMaxSpareChars) {
            lines->next = keep;
            keep = lines;
            if (!keepTail) keepTail = lines;
            ++kept;
        } else {
            delete lines;
        }
        lines = next;
    }
    if (!keep) return;
    CVekLockGuard lock(m_csLogCache);
    keepTail->next = m_spareLines;
    m_spareLines = keep;
    m_spareCount += kept;
}

void CDebugLogMgr::Enqueue(PLOGCACHELIST node) {
    bool wake;
    bool writerRuns;
    bool exiting;
    {
        CVekLockGuard lock(m_csLogCache);
        if (m_logCacheTail) {
            m_logCacheTail->next = node;
        } else {
            m_logCacheHead = node;
        }
        m_logCacheTail = node;
        writerRuns = m_thread != 0;
        exiting = exit_flag != 0;
        // One wake per sleep: an awake writer looks at the queue again before it sleeps.
        wake = !m_writerAwake && !exiting;
        if (wake) m_writerAwake = true;
    }

    if (writerRuns) {
        if (wake) sem_post(&m_sem);
    } else if (exiting) {
        WriteLines(TakeAll());
    } else if (CreateWriteLogThread()) {
        sem_post(&m_sem);
    }
}

// Sleeps until the lines that came while draining are due, or Shutdown posts; true when
// the queue is empty then and the writer should sleep until woken.
bool CDebugLogMgr::LingerFoundNothing() {
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    const long lingerNs = std::chrono::nanoseconds(kWriterLinger).count();
    due.tv_nsec += lingerNs;
    due.tv_sec += due.tv_nsec / 1000000000L;
    due.tv_nsec %= 1000000000L;
    while (sem_clockwait(&m_sem, CLOCK_MONOTONIC, &due) != 0 && errno == EINTR) {
    }
    CVekLockGuard lock(m_csLogCache);
    if (m_logCacheHead || exit_flag) return false;
    m_writerAwake = false;
    return true;
}

PLOGCACHELIST CDebugLogMgr::TakeAll() {
    CVekLockGuard lock(m_csLogCache);
    PLOGCACHELIST lines = m_logCacheHead;
    m_logCacheHead = m_logCacheTail = nullptr;
    return lines;
}

LPVOID CDebugLogMgr::WriteLogThreadProc(LPVOID lpParamter) {
    auto* self = static_cast<CDebugLogMgr*>(lpParamter);
    bool exiting = false;
    while (!exiting) {
        while (sem_wait(&self->m_sem) != 0 && errno == EINTR) {
        }
        // Awake: drain, and drain again what comes while lingering, until a linger finds
        // nothing (sleep) or the program exits.
        do {
            {
                CVekLockGuard lock(self->m_csLogCache);
                exiting = self->exit_flag != 0;
            }
            self->WriteLines(self->TakeAll());
        } while (!exiting && !self->LingerFoundNothing());
    }
    // Orderly exit: write what is still queued, for a bounded time. The writer gives
    // up its role only when it sees the queue empty, under the queue's lock, so a
    // line queued before that is written here and a later one by its own caller.
    const auto deadline = std::chrono::steady_clock::now() + kExitDrainLimit;
    for (;;) {
        PLOGCACHELIST lines;
        bool done;
        {
            CVekLockGuard lock(self->m_csLogCache);
            lines = self->m_logCacheHead;
            self->m_logCacheHead = self->m_logCacheTail = nullptr;
            if (!lines || std::chrono::steady_clock::now() >= deadline) self->m_thread = 0;
            done = self->m_thread == 0;
        }
        self->WriteLines(lines);
        if (done) break;
    }
    return nullptr;
}

void CDebugLogMgr::CreateLogDirectory() {
    std::wstring directory;
    {
        CVekLockGuard lock(m_csLogCache);
        directory = static_cast<LPCTSTR>(m_strLogFileName);
    }
    if (directory.empty() || directory.size() >= 260) return;
    if (PathRemoveFileSpecW(&directory[0]) && directory[0]) SHCreateDirectoryExW(nullptr, directory.c_str(), nullptr);
}

bool CDebugLogMgr::OpenLogFile() {
    CString name;
    {
        CVekLockGuard lock(m_csLogCache);
        name = m_strLogFileName;
    }
    if (m_logFile.OpenFile(name, TRUE, TRUE, FALSE, TRUE) == 0) return true;
    // The directory may have been removed since it was made: make it again.
    CreateLogDirectory();
    if (m_logFile.OpenFile(name, TRUE, TRUE, FALSE, TRUE) == 0) return true;

    // The usual file cannot be opened: go on, for good, with a time-stamped name beside it.
    timeval now;
    struct tm local;
    if (gettimeofday(&now, nullptr) != 0 || !localtime_r(&now.tv_sec, &local)) return false;
    wchar_t backup[1024] = {};
    swprintf(backup, 1023, L"%ls.%04d.%02d.%02d.%02d.%02d.%02d.%03d", static_cast<LPCTSTR>(name), local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec));
    {
        CVekLockGuard lock(m_csLogCache);
        m_strLogFileName = backup;
    }
    return m_logFile.OpenFile(backup, TRUE, TRUE, FALSE, TRUE) == 0;
}

// All of the writer's work, freeing included, happens under the file lock, which a
// fork waits for: the child never inherits an allocator or stream in mid-operation.
void CDebugLogMgr::WriteLines(PLOGCACHELIST lines) {
    if (!lines) return;
    CVekLockGuard fileLock(m_fileLock);
    if (!m_directoryReady) {
        CreateLogDirectory();
        m_directoryReady = true;
    }
    // The file stays open between batches while it is still the one at its name; a
    // removed or replaced log is opened (made) again by name, as on the first batch.
    if (m_logFile.GetFileID() && !m_logFile.StillAtItsName()) m_logFile.CloseFile();
    if (m_logFile.GetFileID() || OpenLogFile()) {
        std::string chunk;
        auto writeChunk = [&] {
            DWORD count = chunk.size();
            if (count) m_logFile.Write(reinterpret_cast<BYTE*>(&chunk[0]), count);
            chunk.clear();
        };
        for (PLOGCACHELIST line = lines; line; line = line->next) {
            CStringA narrow(line->strLog.c_str());
            const size_t size = static_cast<size_t>(narrow.GetLength());
            if (chunk.size() + size + 4 > kChunkBytes) writeChunk();
            chunk.append(narrow.GetString(), size);
            chunk.append(kEntryEnd, 4);
        }
        writeChunk();
        // Every batch reaches the kernel before the writer waits again, as when the
        // file was closed after each one.
        m_logFile.Flush();
    }
    RecycleLines(lines);
}

void CDebugLogMgr::Shutdown() {
    {
        CVekLockGuard lock(m_csLogCache);
        exit_flag = 1;
    }
    sem_post(&m_sem);
    if (m_writerJoinable) pthread_join(m_writer, nullptr);
    m_writerJoinable = false;
}

void CDebugLogMgr::AtExit() {
    if (g_instance) g_instance->Shutdown();
}

// The fork handlers hold both locks across fork(), so they take and release them by
// hand, in the order the writer takes them: the file lock, then the queue's.
void CDebugLogMgr::BeforeFork() {
    if (!g_instance) return;
    pthread_mutex_lock(&g_instance->m_fileLock);
    g_instance->m_csLogCache.EnterVEKCritical();
}

void CDebugLogMgr::AfterForkInParent() {
    if (!g_instance) return;
    g_instance->m_csLogCache.LeaveVEKCritical();
    pthread_mutex_unlock(&g_instance->m_fileLock);
}

// The child has no writer thread; its copy of the queue belongs to the parent, which
// writes those lines. The child's first log call starts a writer of its own.
void CDebugLogMgr::AfterForkInChild() {
    if (!g_instance) return;
    CDebugLogMgr* self = g_instance;
    self->m_pid = static_cast<int>(getpid());
    PLOGCACHELIST inherited = self->m_logCacheHead;
    self->m_logCacheHead = self->m_logCacheTail = nullptr;
    self->m_thread = 0;
    self->m_writerAwake = false;
    self->m_writerJoinable = false;
    sem_destroy(&self->m_sem);
    sem_init(&self->m_sem, 0, 0);
    // The parent's open log is not the child's: a child that changes its user must not
    // keep writing through a descriptor its new user could not open. Flushed already.
    self->m_logFile.CloseFile();
    self->m_csLogCache.LeaveVEKCritical();
    pthread_mutex_unlock(&self->m_fileLock);
    FreeLines(inherited);
}
