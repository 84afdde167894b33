// Which local process, and which user, opened the other end of a connection the host
// accepted, found from the kernel's tables under /proc without the client's help:
// the TCP tables give the inode of the client's socket under its address pair, the
// descriptor links of every readable process give the process holding that inode.
// Only a query child, on its one thread, calls these; the tables have no lock. A lookup that
// fails finds nothing and never ends the host. Without root only the host's own user's
// processes can be read, and the packet socket of the address scan cannot be opened.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

// One address of this machine; the list `local_addrs` is filled at start-up, newest
// first, and never changed afterwards. Each node owns its text.
struct local_addr {
    local_addr(in_addr_t address, local_addr* nextNode);                          // IPv4, dotted text
    local_addr(const char* text, const in6_addr& address, local_addr* nextNode);  // IPv6, given text
    ~local_addr();
    local_addr(const local_addr&) = delete;
    local_addr& operator=(const local_addr&) = delete;

    char* string;  // IPv4 dotted; IPv6 as 8 groups of 4 hex digits, uncompressed
    local_addr* next;
    in_addr_t addr;  // network byte order
    in6_addr addr6;
    short sa_family;  // AF_INET or AF_INET6
};
extern local_addr* local_addrs;

// A usable interface found at start-up; lists are built by prepending.
struct device {
    device(const char* interfaceName, device* nextDevice);
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    const char* name;  // points into device_name
    std::string device_name;
    device* next;
};

// One socket of one process.
struct prg_node {
    unsigned long inode;
    int pid;
    char name[512];  // the first argument of its command line, at most 79 bytes
};

// An entry of `conninode`: the socket inode of the row and the row's uid (the kernel's
// owner of that socket). `substituted` marks a key made with a local address in place
// of the row's own, which a real row of the same key always replaces.
struct ConnEntry {
    unsigned long inode = 0;
    uid_t uid = 0;
    bool substituted = false;
};

// "%s:%d-%s:%d" of local address, local port, remote address, remote port, as seen from
// the socket of the row -> that socket. Rebuilt by every refreshconninode.
extern std::map<std::string, ConnEntry> conninode;
// Socket inode -> the process holding it; the table owns its nodes. Emptied and rebuilt
// by every reread_mapping, so it never names a process that has gone.
extern std::map<unsigned long, std::unique_ptr<prg_node>> inodeproc;

// Prepends the non-loopback interfaces that have a hardware address to *devices and
// returns the head; 0 when the scan itself fails ("socket error", "ioctl error").
device* getdevices(device** devices);
// A one-element list naming "eth0", the fallback when getdevices finds nothing.
device* determine_default_device();
// Adds the IPv4 address and the IPv6 addresses of `device` to `local_addrs`. Needs root
// (a packet socket); `tracemode` has no effect.
void getLocal(const char* device, bool tracemode);

// Rebuilds `conninode` from "/proc/net/tcp" and "/proc/net/tcp6"; when the first cannot
// be read the table stays empty and this lookup finds nothing.
void refreshconninode();
// Enters every row of one table file; 1, or 0 when it cannot be opened.
int addprocinfo(const char* filename);
// Enters one table row (and its keys under every local address); a row that does not
// scan is reported on standard error and skipped.
void addtoconninode(char* buffer);

// Rebuilds `inodeproc` from the descriptors of the processes whose /proc/<pid> belongs
// to `owner` (and to root as well with `rootOwnedToo`); every other process is skipped
// before its descriptors are opened, so a scan costs what those processes hold.
void reread_mapping(uid_t owner, bool rootOwnedToo);
void get_info_for_pid(char* pid);
void get_info_by_linkname(char* pid, char* linkname);
// The first argument of the command line of `pid`, in memory the caller frees; NULL
// when it cannot be read.
char* getprogname(char* pid);
// Stores `newnode` (taking it over) under `inode`, releasing the node it replaces.
void setnode(unsigned long inode, prg_node* newnode);
// The process of `owner` holding socket `inode` (owned by `inodeproc`, valid until the
// next reread_mapping); when it is not known, rescans once, then also reading the
// processes shown as root's when we are root (a process that is not dumpable, as a
// sandboxed one, shows root as the owner of /proc/<pid> whoever runs it). NULL when none
// holds it.
prg_node* findPID(unsigned long inode, uid_t owner);

// The key of the client's own row for the connected IPv4 socket *fd (client end first),
// in a 92-byte buffer the caller frees; NULL when *fd has no IPv4 ends.
char* gethashstring(int* fd);

// Leading decimal digits (0 when the text does not begin with one).
unsigned long str2ulong(char* ptr);
int str2int(char* ptr);
// True when every character is a digit (the empty text too).
bool is_number(char* string);
// The text behind its leading blanks.
char* stripspaces(char* input);

// One lookup as the query child runs it: refreshconninode, the key of `fd`, its
// `conninode` entry, a scan of its owner's processes and findPID. The node (as findPID), with `peerUid` set to
// the owner of the client's socket as the kernel reports that socket
// (VekTcpTable::PeerSocket, which must name the inode the process holds); NULL (and
// `peerUid` untouched) when none is found.
prg_node* FindConnectionOwner(int fd, uid_t& peerUid);
