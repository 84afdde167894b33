// Toolkit test helpers. FakeProviderLoader puts a stand-in provider in place of libVEKCrypto64.so for this process:
// once it is loaded by path, the toolkit's dlopen of the bare name finds it by its soname.
#pragma once

#include "VEKType.h"

#include <string>

namespace vektest {

std::string FakeProviderPath(bool withoutContainer = false);

class FakeProviderLoader {
public:
    explicit FakeProviderLoader(bool withoutContainer = false);
    ~FakeProviderLoader();
    FakeProviderLoader(const FakeProviderLoader&) = delete;
    FakeProviderLoader& operator=(const FakeProviderLoader&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    // Drops this process's own reference, so only the toolkit keeps the library open.
    void release();

    long liveObjects() const;
    void setJournalResult(ULONG code) const;
    void setJournalText(const char* text) const;

private:
    void* symbol(const char* name) const;
    void* m_handle;
};

// Whether a library with this name is loaded in the process.
bool IsLoaded(const char* soname);

// Standard padded base64 of bytes (for dllname and pvid values).
std::string Base64(const std::string& bytes);

// Everything the toolkit logged so far (its log file is private to the test program).
std::string LogFileText();

// A key XML with one bare library name, accepted by every provider.
extern const char* const kMinimalKeyXml;

}  // namespace vektest
