// Fixtures of the plug-in suites. PluginTest: the harness with the plug-in loaded and
// started, and pages (instances with their scriptable objects) made on demand; the
// browser shuts the plug-in down and unloads it at the end. SoftKeyPluginTest adds a
// private copy of a software-key device whose dialogs choose its certificate.
#pragma once

#include "BrowserHarness.h"
#include "SoftKeyStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nptest {

// Codes as the script reads them: the low 32 bits, signed.
int32_t scriptCode(unsigned long code);

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new instance's scriptable object; the harness holds one reference until TearDown.
    void* newPage();
    // The first page's object, made on first use.
    void* page();

    // A call that must answer with a number / a text, on `object` or the first page.
    int32_t number(const std::string& method, const std::vector<ScriptArg>& args = {});
    int32_t numberOn(void* object, const std::string& method, const std::vector<ScriptArg>& args = {});
    std::string text(const std::string& method, const std::vector<ScriptArg>& args = {});
    std::string textOn(void* object, const std::string& method, const std::vector<ScriptArg>& args = {});

    // The browser closing every page: its references let go, each instance destroyed.
    void closePages();

    int32_t lastError() { return number("GetLastError"); }
    std::string lastMessage() { return text("GetLastErrorMessage"); }

    BrowserHarness browser_;

private:
    std::vector<std::unique_ptr<Instance>> instances_;
    std::vector<void*> objects_;
};

class SoftKeyPluginTest : public PluginTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static const char* const kPin;
    const std::string& serial() const { return serial_; }
    std::string keyXml() const { return vektest::softKeyXml(); }
    // Script Initialize with the device's key XML.
    void open();
    // The store's dialog answers: the next dialogs choose the certificate with `pin`.
    void answerWithPin(const std::string& pin) { store_->answerWith(serial_, pin); }

private:
    std::unique_ptr<vektest::SoftKeyStore> store_;
    std::string serial_;
};

}  // namespace nptest
