// The dispatcher driven through getPortalContent against the stand-in toolkit. Every
// case starts and ends without a handle; a call that overlaps another or names a
// finalized handle fails the case.
#pragma once

#include "FakeToolkit.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

namespace vektest {

// The reply bytes of one body, exactly as many as getPortalContent returned.
// `dispatched` is false when it returned 0 with NULL. `origin` is the request's Origin
// header (NULL: none).
std::string portalReply(const std::string& body, bool* dispatched = nullptr, const char* origin = nullptr);

// The "value" of the reply to `body` (the reply must be {"value": ...} and nothing else).
Json::Value portalValue(const std::string& body, const char* origin = nullptr);

// The private file the dispatcher's update policy goes to in this test program.
std::string policyFile();

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static FakeToolkit& fake() { return FakeToolkit::instance(); }
    // A misuse of the toolkit fails the case (SetUp installs it; a case with a handler of
    // its own puts it back before its locals go).
    static void failOnMisuse();
    // "initialize" with a key XML from `origin` (NULL: no Origin); expects a new handle.
    void initialize(const char* origin = nullptr);
};

}  // namespace vektest
