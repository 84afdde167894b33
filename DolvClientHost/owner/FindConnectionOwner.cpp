// One owner lookup, in the order the query child runs it.
#include "OwnerLookup.h"

#include "VekTcpTable.h"

#include <cstdlib>
#include <memory>

prg_node* FindConnectionOwner(int fd, uid_t& peerUid) {
    refreshconninode();
    std::unique_ptr<char, decltype(&free)> key(gethashstring(&fd), &free);
    if (!key) return nullptr;
    const auto found = conninode.find(key.get());
    if (found == conninode.end()) return nullptr;
    const ConnEntry entry = found->second;
    reread_mapping(entry.uid, false);
    prg_node* node = findPID(entry.inode, entry.uid);
    if (!node) return nullptr;
    // The user is the kernel's owner of the very socket the process holds.
    uid_t uid = 0;
    unsigned long inode = 0;
    if (!VekTcpTable::PeerSocket(fd, uid, inode) || inode != node->inode) return nullptr;
    peerUid = uid;
    return node;
}
