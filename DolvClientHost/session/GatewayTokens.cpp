/*
 * Defines the process-wide `gwtoken`; Get returns a copy taken under the lock, never a reference
 * into the map.
 */
#include "GatewayTokens.h"

CGatewayTokens gwtoken;

std::string CGatewayTokens::Get(const std::string& address) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_tokens.find(address);
    return it == m_tokens.end() ? std::string() : it->second;
}

void CGatewayTokens::Set(const std::string& address, const std::string& token) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_tokens[address] = token;
}
