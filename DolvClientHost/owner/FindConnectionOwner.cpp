// One owner lookup, in the order the query child runs it.
#include "OwnerLookup.h"

#include "VekTcpTable.h"

#include <cstdlib>
#include <memory>

prg_node* FindConnectionOwner(int fd, uid_t& peerUid, pid_t acceptedBy) {
    conninode.clear();
    std::unique_ptr<char, decltype(&free)> key(gethashstring(&fd), &free);
    ConnEntry client;
    // No socket of a local process at the far end (a client on another machine, or
    // one that has closed): there is no process to look for.
    if (!key || !VekTcpTable::PeerSocket(fd, client.uid, client.inode)) return nullptr;
    conninode[key.get()] = client;
    reread_mapping(client.uid, acceptedBy);
    prg_node* node = findPID(client.inode, client.uid, acceptedBy);
    if (node) peerUid = client.uid;
    return node;
}
