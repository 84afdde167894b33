// Which local process, and which user, opened the other end of a connection the host
// accepted, found without the client's help: the kernel names the socket at the far
// end with its owner and inode (VekTcpTable::PeerSocket, through sock_diag), and the
// descriptor links of that user's processes under /proc give the process holding the
// inode. Other users' processes are never read, so a lookup costs what the connecting
// user's processes hold, whatever else runs on the machine. A query child calls these
// on its one thread; the tables have no lock. A lookup that fails finds nothing and
// never ends the host. Without root only the host's own user's processes can be read.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

// One socket of one process.
struct prg_node {
    unsigned long inode;
    int pid;
    char name[512];  // the first argument of its command line, at most 79 bytes
};

// An entry of `conninode`: the inode of the client's socket and its owner, as the
// kernel reports them.
struct ConnEntry {
    unsigned long inode = 0;
    uid_t uid = 0;
};

// The client's key (gethashstring) -> the client's socket: the connection of the latest
// lookup, emptied when the next one begins.
extern std::map<std::string, ConnEntry> conninode;
// Socket inode -> the process holding it; the table owns its nodes. Emptied and rebuilt
// by every reread_mapping, so it never names a process that has gone.
extern std::map<unsigned long, std::unique_ptr<prg_node>> inodeproc;

// Rebuilds `inodeproc` from the descriptors of the processes whose /proc/<pid> belongs
// to `owner` (their effective uid), but `skip` (0: none); every other process is
// skipped before its descriptors are opened, so a scan costs what the owner's
// processes hold.
void reread_mapping(uid_t owner, pid_t skip);
void get_info_for_pid(char* pid);
void get_info_by_linkname(char* pid, char* linkname);
// The first argument of the command line of `pid`, in memory the caller frees; NULL
// when it cannot be read.
char* getprogname(char* pid);
// Stores `newnode` (taking it over) under `inode`, releasing the node it replaces.
void setnode(unsigned long inode, prg_node* newnode);
// The process of `owner` but `skip` holding socket `inode` (owned by `inodeproc`, valid
// until the next reread_mapping), rescanning those processes once when it is not known;
// NULL when none holds it.
prg_node* findPID(unsigned long inode, uid_t owner, pid_t skip);

// "%s:%d-%s:%d" of the client's address and port and ours, for the connected IPv4
// socket *fd, in a 92-byte buffer the caller frees; NULL when *fd has no IPv4 ends.
char* gethashstring(int* fd);

// Leading decimal digits (0 when the text does not begin with one).
unsigned long str2ulong(char* ptr);
int str2int(char* ptr);
// True when every character is a digit (the empty text too).
bool is_number(char* string);

// One lookup: the client's socket as the kernel reports it (entered in `conninode`), a
// scan of its owner's processes and findPID. `acceptedBy` is the process that accepted
// the connection (0: none to name): it holds the server's ends only, often many, and is
// never read. The node (as findPID), with `peerUid` set to the owner of the client's
// socket; NULL (and `peerUid` untouched) when no local process holds the far end.
prg_node* FindConnectionOwner(int fd, uid_t& peerUid, pid_t acceptedBy);
