/*
 * Checks the pipe IPC wire layer on its own: the packed 5-byte client record and the 34-byte
 * message header, the router port arithmetic, the two object ID sets, random requester IDs, and
 * how RecvDataFunc frames messages. The encoding tests compare against fixed byte arrays and then
 * decode back. The framing tests drive RecvDataFunc over a Unix socketpair, writing raw bytes to
 * one end with PipeWire::SendAll and reading from the other. For a whole message RecvDataFunc is
 * expected to return the header length plus the payload length, -1 for a refused length and 0 once
 * the peer has closed.
 */
#include "PipePeers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

TEST(PipeWire, RegistrationIsFiveLittleEndianBytes) {
    BYTE wire[PipeWire::kRegClientSize];
    PipeWire::EncodeRegClient(RegClient{0x1234, 6115, 1}, wire);
    // Each field is laid out low byte first, in declaration order, with no padding.
    const BYTE expected[] = {0x34, 0x12, 0xE3, 0x17, 0x01};
    EXPECT_EQ(0, memcmp(wire, expected, sizeof expected));
    EXPECT_TRUE(PipeWire::DecodeRegClient(wire) == (RegClient{0x1234, 6115, 1}));
    // The packed structs must have exactly the wire sizes, so no padding is added.
    static_assert(sizeof(RegClient) == 5 && sizeof(RouteMessageHeader) == 34, "packed record sizes");
}

TEST(PipeWire, HeaderIsThirtyFourLittleEndianBytes) {
    RouteMessageHeader h{};
    h.Source = RegClient{7, 40000, 0};
    h.Destination = RegClient{0, 101, 0};
    h.SequenceNum = 0x0102030405060708ULL;
    h.Paramter = MSG_ISREQUESTPACK;
    h.MessageLen = 0x1122;
    BYTE wire[PipeWire::kHeaderSize];
    PipeWire::EncodeHeader(h, wire);
    // Two 5-byte client records come first, then three 8-byte fields, each laid out low byte
    // first.
    const BYTE expected[34] = {0x07, 0x00, 0x40, 0x9C, 0x00,                    // source
                               0x00, 0x00, 0x65, 0x00, 0x00,                    // destination
                               0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // sequence
                               0x04, 0,    0,    0,    0,    0,    0,    0,     // flags
                               0x22, 0x11, 0,    0,    0,    0,    0,    0};    // length
    EXPECT_EQ(0, memcmp(wire, expected, sizeof expected));
    RouteMessageHeader back = PipeWire::DecodeHeader(wire);
    EXPECT_TRUE(back.Source == h.Source);
    EXPECT_TRUE(back.Destination == h.Destination);
    EXPECT_EQ(back.SequenceNum, h.SequenceNum);
    EXPECT_EQ(back.Paramter, h.Paramter);
    EXPECT_EQ(back.MessageLen, h.MessageLen);
}

TEST(PipeWire, RouterPortIsSessionPlusObjectPlus8665) {
    struct Case {
        USHORT session, object, port;
    } cases[] = {{0, 6115, 14780}, {0, 6116, 14781}, {0, 101, 8766}, {1000, 6115, 15780}, {65535, 6115, 14779}};
    for (const Case& c : cases) EXPECT_EQ(PipeWire::RouterPort(c.session, c.object), c.port) << c.object;
}

// Every listed service ID is also a request ID. 2001 is a request ID only, and the neighbouring
// values are in neither set.
TEST(PipeWire, ServiceIdSetsDifferOnlyIn2001) {
    const USHORT services[] = {2003, 2004, 2005, 2006, 4003, 6115, 6116, 22000, 32001, 42002};
    for (USHORT id : services) {
        EXPECT_TRUE(PipeWire::IsServiceObjID(id)) << id;
        EXPECT_TRUE(PipeWire::IsRequestObjID(id)) << id;
    }
    EXPECT_FALSE(PipeWire::IsServiceObjID(2001));
    EXPECT_TRUE(PipeWire::IsRequestObjID(2001));
    for (USHORT id : {0, 101, 2000, 2002, 6114, 6117, 65535}) {
        EXPECT_FALSE(PipeWire::IsServiceObjID(static_cast<USHORT>(id))) << id;
        EXPECT_FALSE(PipeWire::IsRequestObjID(static_cast<USHORT>(id))) << id;
    }
}

// Over 100000 draws, an ID is never 0 and never a request ID, and more than 1000 distinct values
// must appear.
TEST(PipeWire, RandomRequesterIdsAreNeverServiceIds) {
    std::vector<bool> seen(65536);
    size_t distinct = 0;
    for (int i = 0; i < 100000; ++i) {
        USHORT id = PipeWire::RandomRequesterObjID();
        ASSERT_NE(id, 0);
        ASSERT_FALSE(PipeWire::IsRequestObjID(id)) << id;
        if (!seen[id]) {
            seen[id] = true;
            ++distinct;
        }
    }
    EXPECT_GT(distinct, 1000u);  // spread, not a constant
}

class SocketPair : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)); }
    void TearDown() override {
        close(fds[0]);
        // A test may already have closed fds[1] and set it to -1.
        if (fds[1] >= 0) close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

// Header for a message of payloadSize bytes; only MessageLen varies between calls.
RouteMessageHeader headerFor(size_t payloadSize) {
    RouteMessageHeader h{};
    h.Source = RegClient{5, 777, 0};
    h.Destination = RegClient{0, 6115, 0};
    h.SequenceNum = 1000;
    h.Paramter = MSG_ISREQUESTPACK;
    h.MessageLen = payloadSize;
    return h;
}

TEST_F(SocketPair, HeaderArrivingInThreeFragmentsIsAssembledInOrder) {
    const std::vector<BYTE> payload = pipetest::patternBytes(300, 1);
    BYTE wire[PipeWire::kHeaderSize];
    PipeWire::EncodeHeader(headerFor(payload.size()), wire);
    // Gaps between the parts make the reader see them separately.
    std::thread writer([&] {
        // The cuts split the 34-byte header into parts of 3, 17 and 14 bytes. The 20 ms pauses let
        // them arrive as separate reads, which RecvDataFunc must join in order.
        const size_t cuts[] = {0, 3, 20, PipeWire::kHeaderSize};
        for (int i = 0; i < 3; ++i) {
            PipeWire::SendAll(fds[1], wire + cuts[i], cuts[i + 1] - cuts[i]);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        PipeWire::SendAll(fds[1], payload.data(), payload.size());
    });
    CSmartBuffer message;
    int n = RecvDataFunc(fds[0], message);
    writer.join();
    ASSERT_EQ(n, static_cast<int>(PipeWire::kHeaderSize + payload.size()));
    ASSERT_EQ(message.GetSize(), PipeWire::kHeaderSize + payload.size());
    EXPECT_EQ(0, memcmp(message.GetBytes(), wire, sizeof wire));
    EXPECT_EQ(0, memcmp(message.GetBytes() + sizeof wire, payload.data(), payload.size()));
}

TEST_F(SocketPair, HeaderWithoutPayloadIsAWholeMessage) {
    BYTE wire[PipeWire::kHeaderSize];
    PipeWire::EncodeHeader(headerFor(0), wire);
    PipeWire::SendAll(fds[1], wire, sizeof wire);
    CSmartBuffer message;
    EXPECT_EQ(RecvDataFunc(fds[0], message), static_cast<int>(PipeWire::kHeaderSize));
    EXPECT_EQ(message.GetSize(), PipeWire::kHeaderSize);
}

TEST_F(SocketPair, AnnouncedLengthAboveTheLimitIsRefusedWithoutWaitingForData) {
    // One length just over the limit and one the largest 64-bit value. Right after the header,
    // RecvDataFunc must return -1 and leave message empty, instead of waiting for payload that
    // never comes.
    for (ULONGLONG len : {PipeWire::kMaxMessageLen + 1, 0xFFFFFFFFFFFFFFFFULL}) {
        BYTE wire[PipeWire::kHeaderSize];
        PipeWire::EncodeHeader(headerFor(len), wire);
        PipeWire::SendAll(fds[1], wire, sizeof wire);
        CSmartBuffer message;
        EXPECT_EQ(RecvDataFunc(fds[0], message), -1) << len;
        EXPECT_EQ(message.GetSize(), 0u);
    }
}

TEST_F(SocketPair, PeerClosingMidMessageEndsTheRead) {
    BYTE wire[PipeWire::kHeaderSize];
    PipeWire::EncodeHeader(headerFor(100), wire);
    PipeWire::SendAll(fds[1], wire, sizeof wire);
    // Only 10 of the 100 announced payload bytes are sent before the close.
    PipeWire::SendAll(fds[1], wire, 10);
    close(fds[1]);
    fds[1] = -1;
    CSmartBuffer message;
    EXPECT_EQ(RecvDataFunc(fds[0], message), 0);
    CSmartBuffer again;
    // A second read on the closed connection also returns 0.
    EXPECT_EQ(RecvDataFunc(fds[0], again), 0);
}

}  // namespace
