/* DisplayRecorder: records the login's DISPLAY, with no line end, in /tmp/<account name>
 * of the real user, for the host to read when that user connects. It prints nothing and
 * always exits 0; an unchanged value leaves the file (and its inode) alone, a new one
 * replaces the whole file through a temporary and a rename. */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    kPathField = 128,
    kTempPathField = 256,
    kReadField = 32, /* so at most 31 characters are read back */
    kTempAttempts = 64,
};

enum Verdict { kLeaveAlone, kRecord };

/* Whether the display file must be (re)written. A file that is not a regular file of
 * ours is left alone: in sticky /tmp it could not be replaced anyway, and the host
 * ignores it. */
static enum Verdict Judge(const char* path, const char* display) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kRecord : kLeaveAlone;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        return kLeaveAlone;
    }
    FILE* file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        return kLeaveAlone;
    }
    char line[kReadField] = {0};
    const int gotLine = fgets(line, sizeof line, file) != NULL;
    fclose(file);
    return gotLine && strcmp(line, display) == 0 ? kLeaveAlone : kRecord;
}

/* Creates "/tmp/tmp_<name>.XXXXXX" exclusively (a planted link or file under a fixed
 * name can neither redirect nor block us), mode 0666 under the umask. */
static int CreateTemporary(const char* name, char* tempPath, size_t size) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        unsigned char noise[6];
        if (getrandom(noise, sizeof noise, 0) != (ssize_t)sizeof noise) return -1;
        char suffix[sizeof noise + 1];
        for (size_t i = 0; i < sizeof noise; ++i) suffix[i] = kLetters[noise[i] % (sizeof kLetters - 1)];
        suffix[sizeof noise] = '\0';
        const int length = snprintf(tempPath, size, "/tmp/tmp_%s.%s", name, suffix);
        if (length < 0 || (size_t)length >= size) return -1;
        const int fd = open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

static int WriteAll(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, text, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return 0;
        text += written;
        size -= (size_t)written;
    }
    return 1;
}

/* Every write, the first one too, goes through a temporary, so racing runs and readers
 * only ever see one whole value. */
static void Record(const char* path, const char* name, const char* display) {
    char tempPath[kTempPathField];
    const int fd = CreateTemporary(name, tempPath, sizeof tempPath);
    if (fd < 0) return;
    const int written = WriteAll(fd, display, strlen(display));
    const int closed = close(fd) == 0;
    if (!written || !closed || rename(tempPath, path) != 0) unlink(tempPath);
}

int main(void) {
    const char* display = getenv("DISPLAY");
    if (!display || !*display) return 0;
    /* The real user names the file, as the host names it; USER may say anything. */
    const struct passwd* account = getpwuid(getuid());
    if (!account) return 0;
    char path[kPathField];
    const int length = snprintf(path, sizeof path, "/tmp/%s", account->pw_name);
    if (length < 0 || (size_t)length >= sizeof path) return 0;
    if (Judge(path, display) == kRecord) Record(path, account->pw_name, display);
    return 0;
}
