// One owner lookup, in the order the query child runs it.
#include "OwnerLookup.h"

#include <cstdlib>
#include <memory>

prg_node* FindConnectionOwner(int fd, uid_t& rowUid) {
    refreshconninode();
    std::unique_ptr<char, decltype(&free)> key(gethashstring(&fd), &free);
    if (!key) return nullptr;
    const auto found = conninode.find(key.get());
    if (found == conninode.end()) return nullptr;
    const ConnEntry entry = found->second;
    reread_mapping(entry.uid, false);
    prg_node* node = findPID(entry.inode, entry.uid);
    if (node) rowUid = entry.uid;
    return node;
}
