// One owner lookup, in the order the accept loop runs it.
#include "OwnerLookup.h"

#include "VekTcpTable.h"

#include <cstdlib>
#include <memory>

void refreshinode() {
    reread_mapping();
    refreshconninode();
}

prg_node* FindConnectionOwner(int fd, uid_t& peerUid) {
    refreshinode();
    std::unique_ptr<char, decltype(&free)> key(gethashstring(&fd), &free);
    if (!key) return nullptr;
    // An absent key (a client on another machine) gives inode 0, which no process holds.
    const auto found = conninode.find(key.get());
    const ConnEntry entry = found == conninode.end() ? ConnEntry{} : found->second;
    prg_node* node = findPID(entry.inode);
    if (!node) return nullptr;
    // The user is the kernel's owner of the very socket the process holds.
    uid_t uid = 0;
    unsigned long inode = 0;
    if (!VekTcpTable::PeerSocket(fd, uid, inode) || inode != node->inode) return nullptr;
    peerUid = uid;
    return node;
}
