/*
 * Helpers for the toolkit tests. They load a fake provider library by path so the toolkit finds
 * it, call the fake's hooks by symbol name, and supply a private log file, a minimal key XML,
 * base64 encoding and a check for loaded libraries. The loader holds one dlopen reference from
 * construction until release() or destruction. Each hook is looked up afresh through the copy
 * already in the process, so hooks still work after release() while the toolkit keeps the library
 * open.
 */
#include "FakeProviderLoader.h"

#include "TestSupport.h"

#include <dlfcn.h>

#include <cstdlib>

#include <stdexcept>

namespace vektest {

namespace {

// The toolkit logs through the process log manager: keep its file inside the test's
// own directory (probe processes inherit the setting).
const bool kPrivateLogFile = [] {
    // Making the directory static keeps it alive for the whole program, so the log path stays
    // valid; the lambda runs once during static initialisation.
    static TempDir logDir;
    // The overwrite flag 0 keeps a VEK_LOG_FILE that is already set in the environment.
    setenv("VEK_LOG_FILE", logDir.file("QXLog.txt").c_str(), 0);
    return true;
}();

}  // namespace

std::string LogFileText() { return readFile(std::getenv("VEK_LOG_FILE")); }

// Both variants are built under the same file name, so the soname matches the name the toolkit
// opens.
std::string FakeProviderPath(bool withoutContainer) {
    return builtFile(std::string("fakeprovider-") + (withoutContainer ? "nocontainer" : "complete") +
                     "/libVEKCrypto64.so");
}

FakeProviderLoader::FakeProviderLoader(bool withoutContainer)
    : m_handle(dlopen(FakeProviderPath(withoutContainer).c_str(), RTLD_NOW | RTLD_LOCAL)) {}

FakeProviderLoader::~FakeProviderLoader() { release(); }

void FakeProviderLoader::release() {
    // Clearing the handle makes release() safe to repeat, so the destructor does not close the
    // library a second time after an explicit release.
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
}

void* FakeProviderLoader::symbol(const char* name) const {
    // Works while anyone (this loader or the toolkit) keeps the library open.
    void* lib = dlopen("libVEKCrypto64.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) throw std::runtime_error("stand-in provider not loaded");
    void* sym = dlsym(lib, name);
    dlclose(lib);
    if (!sym) throw std::runtime_error(std::string("missing test hook ") + name);
    return sym;
}

long FakeProviderLoader::liveObjects() const {
    return reinterpret_cast<long (*)()>(symbol("FakeProvider_LiveObjects"))();
}

void FakeProviderLoader::setJournalResult(ULONG code) const {
    reinterpret_cast<void (*)(ULONG)>(symbol("FakeProvider_SetJournalResult"))(code);
}

void FakeProviderLoader::setJournalText(const char* text) const {
    reinterpret_cast<void (*)(const char*)>(symbol("FakeProvider_SetJournalText"))(text);
}

const char* const kMinimalKeyXml =
    "<authinfo><liblist><lib type=\"SKF\" version=\"1\" dllname=\"bGlic29mdGtleS5zbw==\">"
    "<algid val=\"SHA256\"/></lib></liblist></authinfo>";

std::string Base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Writing the test as i + 2 < size avoids the unsigned underflow of size - 2 for inputs
    // shorter than two bytes. Example: "ab" skips the loop; then i + 2 == size, v = 0x616200, and
    // the output is "YWI=".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

bool IsLoaded(const char* soname) {
    // The reference taken by the probe is released at once, so the check leaves the load count as
    // it was.
    void* lib = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (lib) dlclose(lib);
    return lib != nullptr;
}

}  // namespace vektest
