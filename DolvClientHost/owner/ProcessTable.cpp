// The socket-to-process table: which process holds which socket inode, read from the
// descriptor links under /proc.
#include "OwnerLookup.h"

#include "PosixKit/Handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

std::map<unsigned long, std::unique_ptr<prg_node>> inodeproc;

namespace {

constexpr size_t kLinkField = 80;
constexpr size_t kNameField = 80;
const char kSocketLinkPrefix[] = "socket:[";

// The program name of the process get_info_for_pid is reading, read from its command
// line at its first socket: a process costs one read however many sockets it holds.
std::string namedPid;
std::unique_ptr<char, decltype(&free)> namedProgram(nullptr, &free);

const char* ProgramName(char* pid) {
    if (namedPid != pid) {
        namedProgram.reset(getprogname(pid));
        namedPid = pid;
    }
    return namedProgram.get();
}

void ForgetProgramName() {
    namedPid.clear();
    namedProgram.reset();
}

}  // namespace

char* getprogname(char* pid) {
    const std::string filename = std::string("/proc/") + pid + "/cmdline";
    PosixKit::UniqueFd file(open(filename.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        // The process ended during the scan.
        fprintf(stderr, "Error opening %s: %s\n", filename.c_str(), strerror(errno));
        return nullptr;
    }
    char name[kNameField] = {};
    if (read(file.Get(), name, sizeof name - 1) < 0) name[0] = '\0';
    if (!file.CloseChecked()) {
        printf("Error closing file: %s\n", strerror(errno));
        return nullptr;
    }
    return strdup(name);
}

void setnode(unsigned long inode, prg_node* newnode) { inodeproc[inode].reset(newnode); }

void get_info_by_linkname(char* pid, char* linkname) {
    if (strncmp(linkname, kSocketLinkPrefix, strlen(kSocketLinkPrefix)) != 0) return;
    const unsigned long inode = str2ulong(linkname + strlen(kSocketLinkPrefix));
    const char* progname = ProgramName(pid);
    if (!progname) return;
    auto node = std::make_unique<prg_node>();
    node->inode = inode;
    node->pid = str2int(pid);
    snprintf(node->name, sizeof node->name, "%s", progname);
    setnode(inode, node.release());
}

void get_info_for_pid(char* pid) {
    const std::string dirname = std::string("/proc/") + pid + "/fd";
    PosixKit::UniqueDir dir(opendir(dirname.c_str()));
    if (!dir) {
        // The process has ended, or we may not read its descriptors.
        printf("Couldn't open dir %s: %s\n", dirname.c_str(), strerror(errno));
        return;
    }
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_type != DT_LNK) continue;
        const std::string fromname = dirname + "/" + entry->d_name;
        char linkname[kLinkField];
        const ssize_t length = readlink(fromname.c_str(), linkname, sizeof linkname - 1);
        if (length < 0) continue;
        linkname[length] = '\0';
        get_info_by_linkname(pid, linkname);
    }
    ForgetProgramName();  // the pid may name another process by the next scan
}

namespace {

// Whether a scan for `owner` reads the process /proc/<name>: the directory belongs to
// the process's effective uid, dumpable or not. An entry that cannot be stat-ed (the
// process has just ended) is read, so the scan says so as it always did.
bool ScanProcess(DIR* proc, char* name, uid_t owner, pid_t skip) {
    if (str2int(name) == skip) return false;
    struct stat st {};
    return fstatat(dirfd(proc), name, &st, 0) != 0 || st.st_uid == owner;
}

prg_node* KnownNode(unsigned long inode) {
    const auto found = inodeproc.find(inode);
    return found == inodeproc.end() ? nullptr : found->second.get();
}

}  // namespace

void reread_mapping(uid_t owner, pid_t skip) {
    // Rebuilt from scratch: an inode the kernel hands out again must never name a
    // process that held it before, and the table must not grow with every socket seen.
    inodeproc.clear();
    PosixKit::UniqueDir proc(opendir("/proc"));
    if (!proc) {
        printf("Error reading /proc, neede to get inode-to-pid-maping\n");
        return;
    }
    while (dirent* entry = readdir(proc.get())) {
        if (entry->d_type == DT_DIR && is_number(entry->d_name) && ScanProcess(proc.get(), entry->d_name, owner, skip))
            get_info_for_pid(entry->d_name);
    }
}

prg_node* findPID(unsigned long inode, uid_t owner, pid_t skip) {
    if (prg_node* node = KnownNode(inode)) {
        printf(":) Found pid in inodeproc table\n");
        return node;
    }
    reread_mapping(owner, skip);
    prg_node* node = KnownNode(inode);
    printf(node ? ":) Found pid after inodeproc refresh\n" : ":( No pid after inodeproc refresh\n");
    return node;
}
