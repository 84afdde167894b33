// One owner lookup, in the order the accept loop runs it.
#include "OwnerLookup.h"

#include <cstdlib>
#include <memory>

void refreshinode() {
    reread_mapping();
    refreshconninode();
}

prg_node* FindConnectionOwner(int fd, uid_t& rowUid) {
    refreshinode();
    std::unique_ptr<char, decltype(&free)> key(gethashstring(&fd), &free);
    if (!key) return nullptr;
    // An absent key (a client on another machine) gives inode 0, which no process holds.
    const auto found = conninode.find(key.get());
    const ConnEntry entry = found == conninode.end() ? ConnEntry{} : found->second;
    prg_node* node = findPID(entry.inode);
    if (node) rowUid = entry.uid;
    return node;
}
