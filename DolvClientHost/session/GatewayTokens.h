// gwtoken: the session token of each gateway address, for the life of the host process.
// Addresses are matched byte for byte (letter case counts); entries are never pruned.
// Request threads of the store run concurrently, so every get and set takes one lock.
#pragma once

#include <map>
#include <mutex>
#include <string>

class CGatewayTokens {
public:
    // The stored token, or empty when the address was never set.
    std::string Get(const std::string& address) const;
    // Stores the token under the address, replacing an earlier one.
    void Set(const std::string& address, const std::string& token);

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_tokens;
};

extern CGatewayTokens gwtoken;
