// Packet writer and reader: the exact little-endian wire form, short reads that
// leave the position, and a reader that owns its copy; the command header on top.
#include "CommHeader.h"
#include "ParsePacket.h"
#include "VEKCltpmCommProtocolDef.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Copies the packet's bytes. A null buffer yields an empty vector, so an empty packet compares
// equal to {}.
std::vector<BYTE> bytesOf(CCommPacket& p) {
    return p.GetBytes() ? std::vector<BYTE>(p.GetBytes(), p.GetBytes() + p.GetSize()) : std::vector<BYTE>();
}

// Wraps test bytes in a CSmartBuffer for a reader to take.
CSmartBuffer bufferOf(const std::vector<BYTE>& bytes) {
    CSmartBuffer b;
    b.SetBuffer(bytes.data(), bytes.size());
    return b;
}

// The layout is a DWORD in 8 bytes, a BOOL in 4, and a CString as an 8-byte character count
// followed by 4 bytes per character: 8 + 4 + 8 + 2 x 4 = 28.
TEST(Packet, GoldenVector) {
    CCommPacket p;
    CString ab(L"AB");
    EXPECT_NE(p.WriteDWORD(1), nullptr);
    EXPECT_NE(p.WriteBOOL(TRUE), nullptr);
    EXPECT_NE(p.WriteCString(ab), nullptr);
    const std::vector<BYTE> expected = {
        0x01, 0, 0, 0, 0,    0, 0, 0,  // DWORD 1
        0x01, 0, 0, 0,                 // BOOL TRUE
        0x02, 0, 0, 0, 0,    0, 0, 0,  // character count
        0x41, 0, 0, 0, 0x42, 0, 0, 0,  // "AB" as UTF-32
    };
    EXPECT_EQ(p.GetSize(), 28u);
    EXPECT_EQ(bytesOf(p), expected);
    EXPECT_EQ(p.GetAddress(), static_cast<void*>(p.GetBytes()));
}

// Each row writes into a fresh packet. -2 shows two's complement over 8 bytes, and DwordHigh shows
// the high half is kept. Null or zero-length raw writes add nothing. U+1F600 counts as one
// character, stored as 0x0001F600.
TEST(Packet, FieldEncodings) {
    struct Case {
        const char* name;
        void (*write)(CCommPacket&);
        std::vector<BYTE> bytes;
    } cases[] = {
        {"EmptyCString",
         [](CCommPacket& p) {
             CString s;
             p.WriteCString(s);
         },
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"LongNegative", [](CCommPacket& p) { p.WriteLONG(-2); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"ULongLong", [](CCommPacket& p) { p.WriteULONGLONG(0x0102030405060708ULL); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"DwordHigh",
         [](CCommPacket& p) { p.WriteDWORD(0xAABBCCDD11223344UL); },
         {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA}},
        {"BoolFalse", [](CCommPacket& p) { p.WriteBOOL(FALSE); }, {0, 0, 0, 0}},
        {"RawBytes",
         [](CCommPacket& p) {
             BYTE raw[3] = {9, 8, 7};
             p.WriteBuffer(raw, 3);
         },
         {9, 8, 7}},
        {"RawNothing",
         [](CCommPacket& p) {
             BYTE raw[1] = {1};
             p.WriteBuffer(nullptr, 3);
             p.WriteBuffer(raw, 0);
         },
         {}},
        {"WideCharacter",
         [](CCommPacket& p) {
             CString s(L"\U0001F600");
             p.WriteCString(s);
         },
         {1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF6, 0x01, 0x00}},
    };
    // The row name is streamed into the message, so a failure shows which encoding broke.
    for (auto& c : cases) {
        CCommPacket p;
        c.write(p);
        EXPECT_EQ(bytesOf(p), c.bytes) << c.name;
    }
}

// Each read returns the bytes it consumed. Once all 22 bytes are read, a 1-byte read fails with
// 0xFFFFFFFF, while a 0-byte read still returns 0.
TEST(UnPacket, ReadsTheWrittenFieldsInOrder) {
    CCommPacket p;
    p.WriteDWORD(0x1122334455667788UL);
    p.WriteULONGLONG(42);
    p.WriteBOOL(TRUE);
    BYTE raw[2] = {5, 6};
    p.WriteBuffer(raw, 2);
    CSmartBuffer b = bufferOf(bytesOf(p));
    CCommUnPacket r(b);
    DWORD d = 0;
    ULONGLONG u = 0;
    BOOL flag = FALSE;
    BYTE back[2] = {};
    EXPECT_EQ(r.ReadDWORD(d), 8u);
    EXPECT_EQ(r.ReadULONGLONG(u), 8u);
    EXPECT_EQ(r.ReadBOOL(flag), 4u);
    EXPECT_EQ(r.ReadBuffer(back, 2), 2u);
    EXPECT_EQ(d, 0x1122334455667788UL);
    EXPECT_EQ(u, 42u);
    EXPECT_EQ(flag, TRUE);
    EXPECT_EQ(back[0], 5);
    EXPECT_EQ(back[1], 6);
    EXPECT_EQ(r.ReadBuffer(back, 1), 0xFFFFFFFFu);
    EXPECT_EQ(r.ReadBuffer(back, 0), 0u);
}

// There are five bytes. The 8-byte DWORD does not fit and leaves d alone, and the 4-byte BOOL
// reads 1. The ULONGLONG then fails on the single byte left. That byte, 9, is still readable, so
// the failed reads did not move the position.
TEST(UnPacket, ShortReadLeavesPositionAndTarget) {
    CSmartBuffer b = bufferOf({1, 0, 0, 0, 9});
    CCommUnPacket r(b);
    DWORD d = 77;
    EXPECT_EQ(r.ReadDWORD(d), 0xFFFFFFFFu);
    EXPECT_EQ(d, 77u);
    BOOL flag = FALSE;
    EXPECT_EQ(r.ReadBOOL(flag), 4u);
    EXPECT_EQ(flag, 1);
    ULONGLONG u = 5;
    EXPECT_EQ(r.ReadULONGLONG(u), 0xFFFFFFFFu);
    EXPECT_EQ(u, 5u);
    BYTE last = 0;
    EXPECT_EQ(r.ReadBuffer(&last, 1), 1u);
    EXPECT_EQ(last, 9);
}

// A read size near the top of the range must not wrap the bounds test around.
TEST(UnPacket, HugeReadSizesDoNotWrap) {
    // At position 4 with 4 bytes left, 4 + (ULONG_MAX - 3) wraps to 0 in unsigned arithmetic.
    // Every size in the loop must still fail, and the position must stay at 4, so the next read
    // gets 5.
    CSmartBuffer b = bufferOf({1, 2, 3, 4, 5, 6, 7, 8});
    CCommUnPacket r(b);
    BYTE four[4];
    EXPECT_EQ(r.ReadBuffer(four, 4), 4u);
    BYTE dummy = 0;
    for (DWORD size : {ULONG_MAX, ULONG_MAX - 3, ULONG_MAX - 4, ULONG_MAX / 2 + 1, 5UL})
        EXPECT_EQ(r.ReadBuffer(&dummy, size), 0xFFFFFFFFu) << size;
    EXPECT_EQ(r.ReadBuffer(four, 4), 4u);
    EXPECT_EQ(four[0], 5);
}

// The reader copies its input at construction, so editing and growing source afterwards still
// leaves 1 to be read. SetBuffer copies again and restarts at offset 0, where it reads the 99. An
// empty buffer leaves nothing to read.
TEST(UnPacket, OwnsACopyAndSetBufferRestarts) {
    CSmartBuffer source = bufferOf({1, 0, 0, 0, 0, 0, 0, 0});
    CCommUnPacket r(source);
    source.GetBytes()[0] = 99;
    source.AppendBuffer("x", 1);
    DWORD d = 0;
    EXPECT_EQ(r.ReadDWORD(d), 8u);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(r.ReadDWORD(d), 0xFFFFFFFFu);
    r.SetBuffer(source);
    EXPECT_EQ(r.ReadDWORD(d), 8u);
    EXPECT_EQ(d, 99u);
    CSmartBuffer empty;
    r.SetBuffer(empty);
    EXPECT_EQ(r.ReadDWORD(d), 0xFFFFFFFFu);
}

// The header's fields in order, all 8 bytes kept (a 32-bit field would lose the high half).
TEST(CommHeader, WritesThreeLittleEndianFields) {
    CCommPacket p;
    // Write returns non-null on success. Each field takes 8 little-endian bytes, so 0xE0010003 is
    // 03 00 01 E0 followed by four zero bytes.
    ASSERT_NE(CommHeader::Write(p, 0x42, 0xE0010003UL, 0x0102030405060708UL), nullptr);
    const std::vector<BYTE> expected = {
        0x42, 0,    0,    0,    0,    0,    0,    0,     // dwCmd
        0x03, 0x00, 0x01, 0xE0, 0,    0,    0,    0,     // dwResult
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // dwExtendSize
    };
    EXPECT_EQ(bytesOf(p), expected);
}

// Read needs at least kSize bytes. Short or null input fails and leaves header as it was, while
// bytes past the header are ignored.
TEST(CommHeader, ReadsOnlyACompleteHeader) {
    CCommPacket p;
    CommHeader::Write(p, VEK_COMM_PROTOCOL{7, 0xFFFFFFFFFFFFFFFFUL, 3});
    BYTE tail[] = {'a', 'b', 'c'};
    p.WriteBuffer(tail, sizeof tail);
    const std::vector<BYTE> bytes = bytesOf(p);

    VEK_COMM_PROTOCOL header{1, 2, 3};
    EXPECT_FALSE(CommHeader::Read(bytes.data(), CommHeader::kSize - 1, header));
    EXPECT_FALSE(CommHeader::Read(nullptr, 0, header));
    EXPECT_EQ(header.dwCmd, 1u);
    EXPECT_EQ(header.dwResult, 2u);
    EXPECT_EQ(header.dwExtendSize, 3u);

    for (size_t size : {CommHeader::kSize, bytes.size()}) {
        VEK_COMM_PROTOCOL read{};
        ASSERT_TRUE(CommHeader::Read(bytes.data(), size, read)) << size;
        EXPECT_EQ(read.dwCmd, 7u);
        EXPECT_EQ(read.dwResult, 0xFFFFFFFFFFFFFFFFUL);
        EXPECT_EQ(read.dwExtendSize, 3u);
    }
}

}  // namespace
