// `vekservices attribute-service`: our router as object 6116, asked by the real requester.
#include "BackgroundProgram.h"
#include "CommHeader.h"
#include "DolvPayload.h"
#include "PipeIPC.h"
#include "PrivateNetwork.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using vektest::BackgroundProgram;

constexpr uint16_t kAttributePort = 14781;

// Two lower-case hex digits per byte, high half first; for example {0x0A, 0xFF} gives "0aff". This
// matches the service's "request" line.
std::string hexOf(const std::vector<BYTE>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (BYTE b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct AttributeCase {
    const char* name;
    DWORD dwCmd;
    std::string attribute;
    // The value SendMessageAndWait must return: 0 when a reply came, otherwise the error code.
    long result;
    std::string value;  // the reply's body when result is 0
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class AttributeServiceStandIn : public ::testing::TestWithParam<AttributeCase> {
protected:
    void SetUp() override { VEK_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_P(AttributeServiceStandIn, AnswersTheNamedAttribute) {
    const AttributeCase& c = GetParam();
    // Three attributes are given. "formula=a=b" checks that the value starts after the first '=',
    // and "empty=" gives a known attribute with an empty value.
    BackgroundProgram service({vektest::builtFile("vekservices"), "attribute-service", "--attr", "color=blue", "--attr",
                               "formula=a=b", "--attr", "empty="});
    ASSERT_EQ(service.waitReady(), kAttributePort);

    CCommPacket packet;
    if (c.dwCmd == PROTOCOL_DOLV_GET_ATTRIBUTE) {
        DolvPayload::WriteGetAttribute(packet, "gw.example", "app", c.attribute);
    } else {
        DolvPayload::WriteGetSessionToken(packet, "gw.example");
    }
    // The request bytes are copied before sending so they can be compared with the line the
    // service prints.
    const std::vector<BYTE> request(packet.GetBytes(), packet.GetBytes() + packet.GetSize());
    CPipeIPC pipe;
    CSmartBuffer reply;
    EXPECT_EQ(pipe.SendMessageAndWait(0, OBJID_ATTRIBUTE_SERVICE, packet.GetBytes(), packet.GetSize(), reply, 5000),
              c.result);
    if (c.result == 0) {
        CCommPacket expected;
        // The expected reply is a header carrying PROTOCOL_DOLV_GET_ATTRIBUTE and the body length,
        // followed by the value's bytes. An empty value gives a header with length 0 and no body.
        CommHeader::Write(expected, PROTOCOL_DOLV_GET_ATTRIBUTE, 0, c.value.size());
        expected.WriteBuffer(const_cast<char*>(c.value.data()), c.value.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply.GetBytes()), reply.GetSize()),
                  std::string(reinterpret_cast<char*>(expected.GetBytes()), expected.GetSize()));
    }
    // The request line is checked in every case, including the unanswered one, so the service logs
    // requests it does not answer.
    std::string line;
    ASSERT_TRUE(service.readLine(line));
    EXPECT_EQ(line, "request " + hexOf(request));
    EXPECT_TRUE(service.terminate().exited);
}

// "unknown" asks for "Color", which is not "color", so lookup is case-sensitive; a missing
// attribute is answered like an empty one. A session-token request gets no reply, so the sender
// sees kPipeNoReply.
INSTANTIATE_TEST_SUITE_P(Cases, AttributeServiceStandIn,
                         ::testing::Values(AttributeCase{"known", PROTOCOL_DOLV_GET_ATTRIBUTE, "color", 0, "blue"},
                                           AttributeCase{"value_with_equals", PROTOCOL_DOLV_GET_ATTRIBUTE, "formula", 0,
                                                         "a=b"},
                                           AttributeCase{"empty_value", PROTOCOL_DOLV_GET_ATTRIBUTE, "empty", 0, ""},
                                           AttributeCase{"unknown", PROTOCOL_DOLV_GET_ATTRIBUTE, "Color", 0, ""},
                                           AttributeCase{"other_command_unanswered", PROTOCOL_DOLV_GET_SESSION_TOKEN,
                                                         "", static_cast<long>(VekError::kPipeNoReply), ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
