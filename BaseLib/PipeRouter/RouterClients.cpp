// The router's client list: one entry per registered connection, in registration order.
#include "PipeIPC.h"
#include "VekLockGuard.h"

#include <unistd.h>

#include <algorithm>

namespace {

// Two entries match only when both the descriptor and the registration are equal, so one
// connection re-registering under another address gets a second entry.
bool SameClient(const ClientInfo& a, const ClientInfo& b) {
    return a.ClientSocket == b.ClientSocket && a.RegInfo == b.RegInfo;
}

}  // namespace

// The caller holds m_ClientInfoLock.
DWORD CPipeIPC::AddClient(ClientInfo& clientInfo) {
    auto listed = [&clientInfo](const ClientInfo& c) { return SameClient(c, clientInfo); };
    // A connection already listed is not added again, and the call always reports 0.
    if (std::none_of(m_listClientInfo.begin(), m_listClientInfo.end(), listed)) m_listClientInfo.push_back(clientInfo);
    return 0;
}

// The caller holds m_ClientInfoLock.
BOOL CPipeIPC::QueryClient(RegClient& regInfo, std::vector<ClientInfo>& clients) {
    for (const ClientInfo& c : m_listClientInfo) {
        if (c.RegInfo == regInfo) clients.push_back(c);
    }
    return clients.empty() ? FALSE : TRUE;
}

void CPipeIPC::DeleteClient(ClientInfo& clientInfo) {
    CVekLockGuard lock(m_ClientInfoLock);
    auto it = std::find_if(m_listClientInfo.begin(), m_listClientInfo.end(),
                           [&clientInfo](const ClientInfo& c) { return SameClient(c, clientInfo); });
    // An entry that is not listed leaves its descriptor open and its quota held.
    if (it == m_listClientInfo.end()) return;
    CloseConnection(it->ClientSocket);
    m_listClientInfo.erase(it);
}

// The quota entry is released before close: once closed, accept may hand out the same descriptor
// number, and Admit would then overwrite the owner of a slot still counted.
void CPipeIPC::CloseConnection(SOCKET s) {
    m_connectionQuota.Release(s);
    close(s);
}
