// Fixture of the client-library suite: a private copy of two software-key devices
// behind the process's toolkit handle, and the library's results taken over (released
// with the deallocator each export names). The library's state is process-wide, so
// every case runs in its own process (CTest) and TearDown finalizes what a case left open.
#pragma once

#include "DolvClient.h"
#include "SoftKeyStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace clienttest {

// Codes as GetLastError returns them: the toolkit's sign-extended, the library's own as they are.
constexpr unsigned long kAllOnes = ~0UL;
constexpr unsigned long toolkitCode(unsigned long code) {
    return static_cast<unsigned long>(static_cast<long>(static_cast<int>(static_cast<unsigned>(code))));
}

// A malloc'd result as text, released; nothing for NULL.
std::optional<std::string> takeText(char* result);

struct Signer {
    std::string subject;  // as the devices were made with it, which is how the toolkit lists it
    std::string serial;
    std::string pin;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialize with the software key's key XML.
    void open();
    // The next dialogs choose `signer`'s certificate.
    void answerWith(const Signer& signer) { store_->answerWith(signer.serial, signer.pin); }

    // Puts a private copy of `layout` in place of the two devices.
    void replaceStore(const vektest::SoftKeyStoreLayout& layout);

    const Signer& signerA() const { return signerA_; }
    const Signer& signerB() const { return signerB_; }
    vektest::SoftKeyStore& store() { return *store_; }

private:
    std::unique_ptr<vektest::SoftKeyStore> store_;
    Signer signerA_, signerB_;
};

}  // namespace clienttest
