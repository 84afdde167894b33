// The file object's requests to a file service on pipe-IPC object 101 (port 8766),
// served here by an in-memory file service behind a test router.
#include "ParsePacket.h"
#include "PipePeers.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"
#include "VEKCltpmCommProtocolDef.h"
#include "VekErrorCodes.h"
#include "VekFile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace {

// Reads 8 bytes little-endian. The loop starts from the last byte, so p[7] ends up most
// significant; {7, 0, 0, 0, 0, 0, 0, 0} gives 7.
ULONGLONG le64(const BYTE* p) {
    ULONGLONG v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// One request as the service saw it.
struct Seen {
    // cmd comes from bytes 0 to 7 of the request and extendSize from bytes 16 to 23, both cut to
    // DWORD.
    DWORD cmd;
    DWORD extendSize;
    std::vector<BYTE> body;  // after the 24-byte command header
};

// In-memory file service. It connects to the router like any client and registers as
// OBJID_FILE_SERVICE, and once the router answers with byte 0 it answers requests on its own
// thread. File contents, open handles and a log of seen requests live in maps and a vector guarded
// by lock_.
class MemoryFileService {
public:
    explicit MemoryFileService(uint16_t routerPort) {
        fd_ = pipetest::connectTo(routerPort);
        BYTE reg[5];
        PipeWire::EncodeRegClient(RegClient{0, OBJID_FILE_SERVICE, 0}, reg);
        BYTE ack = 1;
        // ack starts at 1, so a failed read cannot pass as acceptance. Each step runs only if the
        // previous one succeeded, and the thread starts only on success.
        ok_ = fd_ >= 0 && PipeWire::SendAll(fd_, reg, sizeof reg) && read(fd_, &ack, 1) == 1 && ack == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~MemoryFileService() {
        // Shutting the socket down first makes recvMessage fail in the serving thread, so join can
        // return.
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }
    std::string content(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        return files_[name];
    }
    // Claims to have read this many more bytes than asked for.
    void overstateReads(DWORD extra) { overstate_ = extra; }

private:
    struct Open {
        std::string name;
        size_t pos = 0;
    };

    // Loops until recvMessage fails. Each reply swaps source and destination, adds one to the
    // sequence number and clears the flags, the form requesters accept.
    void serve() {
        pipetest::Message msg;
        while (pipetest::recvMessage(fd_, msg)) {
            RouteMessageHeader rsp = msg.header;
            rsp.Source = msg.header.Destination;
            rsp.Destination = msg.header.Source;
            rsp.SequenceNum = msg.header.SequenceNum + 1;
            rsp.Paramter = 0;
            CCommPacket reply;
            handle(msg.payload, reply);
            std::vector<BYTE> body(reply.GetBytes(), reply.GetBytes() + reply.GetSize());
            rsp.MessageLen = body.size();
            pipetest::sendMessage(fd_, rsp, body);
        }
    }

    void handle(const std::vector<BYTE>& payload, CCommPacket& reply) {
        std::lock_guard<std::mutex> guard(lock_);
        // The payload's first 24 bytes are the command header; the rest is parsed with
        // CCommUnPacket.
        Seen s{le64(payload.data()), le64(payload.data() + 16), {payload.begin() + 24, payload.end()}};
        seen_.push_back(s);
        CSmartBuffer bodyBuffer;
        bodyBuffer.AppendBuffer(s.body.data(), s.body.size());
        CCommUnPacket in(bodyBuffer);
        if (s.cmd == VEK_FILE_CMD_OPEN) {
            DWORD chars = 0;
            in.ReadDWORD(chars);
            std::wstring wide(chars, L'\0');
            in.ReadBuffer(&wide[0], chars * sizeof(wchar_t));
            // The wide name is narrowed by truncating each character to char. Opening never fails,
            // and handles count up from nextId_.
            open_[nextId_] = Open{std::string(wide.begin(), wide.end()), 0};
            reply.WriteDWORD(0);
            reply.WriteDWORD(nextId_++);
            return;
        }
        DWORD id = 0;
        in.ReadDWORD(id);
        auto it = open_.find(id);
        // An unknown handle gets status 6 and nothing else.
        if (it == open_.end()) {
            reply.WriteDWORD(6);  // invalid handle
            return;
        }
        Open& f = it->second;
        // operator[] creates an empty file the first time a name is used, so opening a new name
        // and writing to it needs no create step.
        std::string& data = files_[f.name];
        switch (s.cmd) {
            case VEK_FILE_CMD_SEEK_TO: {
                ULONGLONG pos = 0;
                in.ReadULONGLONG(pos);
                f.pos = pos;
                reply.WriteDWORD(0);
                break;
            }
            case VEK_FILE_CMD_SEEK_TO_BEGIN:
                f.pos = 0;
                reply.WriteDWORD(0);
                break;
            case VEK_FILE_CMD_SEEK_TO_END:
                f.pos = data.size();
                reply.WriteDWORD(0);
                break;
            case VEK_FILE_CMD_GET_SIZE:
                reply.WriteBOOL(TRUE);
                reply.WriteULONGLONG(data.size());
                break;
            case VEK_FILE_CMD_CLOSE:
                open_.erase(it);
                reply.WriteDWORD(0);
                break;
            case VEK_FILE_CMD_READ: {
                DWORD want = 0;
                in.ReadDWORD(want);
                // A position past the end reads from the end and returns nothing. overstate_
                // lengthens the read: asking for 2 with overstate 4 from position 0 of 16 bytes
                // returns 6.
                std::string part = data.substr(std::min(f.pos, data.size()), want + overstate_);
                f.pos += part.size();
                reply.WriteBOOL(part.empty() ? FALSE : TRUE);
                reply.WriteDWORD(part.size());
                reply.WriteBuffer(&part[0], part.size());
                break;
            }
            case VEK_FILE_CMD_WRITE: {
                DWORD count = 0;
                in.ReadDWORD(count);
                std::string bytes(count, '\0');
                in.ReadBuffer(&bytes[0], count);
                // A write overwrites from the position and extends the string when it runs past
                // the end. A position past the end is clamped to the end.
                data.replace(std::min(f.pos, data.size()), count, bytes);
                f.pos += count;
                reply.WriteBOOL(TRUE);
                reply.WriteDWORD(count);
                break;
            }
            case VEK_FILE_CMD_FLUSH:
                reply.WriteDWORD(0);
                break;
            case VEK_FILE_CMD_END_OF_FILE:
                // Truncates at the position; a position past the end leaves the data unchanged.
                data.resize(std::min(f.pos, data.size()));
                reply.WriteDWORD(0);
                break;
            default:
                // An unknown command gets status 1.
                reply.WriteDWORD(1);
                break;
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::mutex lock_;
    std::vector<Seen> seen_;
    std::map<std::string, std::string> files_;
    std::map<DWORD, Open> open_;
    // The first handle is 7, the file ID the tests expect after opening.
    DWORD nextId_ = 7;
    // Extra bytes added to each read's length; with 0, reads return at most what was asked.
    DWORD overstate_ = 0;
};

// The remote switch is off in the system; a test turns it on.
class RemoteFile : public CVekFile {
public:
    RemoteFile() { m_bEnable = TRUE; }
    // Exposes m_dwFileID, which the tests expect to hold the service's handle after opening and 0
    // after closing.
    DWORD id() const { return m_dwFileID; }
};

class VekFileRemote : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        // Starts the router on 8766, then the service, then waits until the router has registered
        // the service, so the first request has a destination.
        router = std::make_unique<pipetest::TestRouter>(8766);
        ASSERT_TRUE(router->ok());
        service = std::make_unique<MemoryFileService>(8766);
        ASSERT_TRUE(service->ok());
        ASSERT_TRUE(router->waitForClient(RegClient{0, OBJID_FILE_SERVICE, 0}));
    }
    void TearDown() override {
        // The service goes first, so its socket is shut down while the router still runs.
        service.reset();
        router.reset();
    }
    std::unique_ptr<pipetest::TestRouter> router;
    std::unique_ptr<MemoryFileService> service;
};

TEST_F(VekFileRemote, EveryOperationGoesToTheServiceOnceOpenedThere) {
    RemoteFile file;
    ASSERT_EQ(file.OpenFile(L"/remote/a.txt", TRUE, TRUE, FALSE, FALSE), 0u);
    EXPECT_EQ(file.id(), 7u);
    EXPECT_EQ(file.GetFileID(), 0u);  // no local file

    BYTE hello[] = {'h', 'e', 'l', 'l', 'o'};
    DWORD count = sizeof hello;
    EXPECT_TRUE(file.Write(hello, count));
    EXPECT_EQ(count, 5u);
    ULONGLONG size = 0;
    EXPECT_TRUE(file.GetFileSize(size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(file.SeekTo(1), 0u);
    BYTE got[8] = {};
    count = 3;
    EXPECT_TRUE(file.Read(got, count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), "ell");
    EXPECT_EQ(file.SeekToBegin(), 0u);
    EXPECT_EQ(file.SeekToEnd(), 0u);
    EXPECT_EQ(file.SeekTo(2), 0u);
    EXPECT_EQ(file.SetEndOfFile(), 0u);
    EXPECT_EQ(file.Flush(), 0u);
    EXPECT_EQ(file.CloseFile(), 0u);
    EXPECT_EQ(file.id(), 0u);
    // After "hello" is written, the position is moved to 2 and the end of file set there, which
    // leaves "he".
    EXPECT_EQ(service->content("/remote/a.txt"), "he");

    std::vector<DWORD> commands;
    // Each request's extendSize must equal its body length, and every request except the open must
    // start with handle 7 as 8 bytes.
    for (const Seen& s : service->seen()) {
        commands.push_back(s.cmd);
        EXPECT_EQ(s.extendSize, s.body.size()) << "command " << s.cmd;
        if (s.cmd != VEK_FILE_CMD_OPEN) {
            EXPECT_EQ(le64(s.body.data()), 7u) << "command " << s.cmd;
        }
    }
    // Eleven commands for the eleven calls, in call order; SeekTo appears twice.
    const std::vector<DWORD> expected = {1, 10, 7, 4, 9, 5, 6, 4, 12, 11, 8};
    EXPECT_EQ(commands, expected);
}

TEST_F(VekFileRemote, OpenRequestCarriesTheNameAsUtf32AndFourFlags) {
    RemoteFile file;
    ASSERT_EQ(file.OpenFile(L"ab", TRUE, FALSE, TRUE, TRUE), 0u);
    const Seen open = service->seen().at(0);
    ASSERT_EQ(open.cmd, 1u);
    // An 8-byte character count of 2, each character as 4 bytes, then the four flags TRUE, FALSE,
    // TRUE, TRUE as 4 bytes each: 32 bytes in all.
    const std::vector<BYTE> expected = {2, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0,
                                        1, 0, 0, 0, 0, 0, 0, 0, 1,   0, 0, 0, 1,   0, 0, 0};
    EXPECT_EQ(open.body, expected);
    EXPECT_EQ(open.extendSize, 32u);
}

TEST_F(VekFileRemote, AReplyClaimingMoreBytesThanAskedForIsNotCopied) {
    RemoteFile file;
    ASSERT_EQ(file.OpenFile(L"/remote/b", TRUE, TRUE, FALSE, FALSE), 0u);
    BYTE data[16];
    memset(data, 'z', sizeof data);
    DWORD count = sizeof data;
    ASSERT_TRUE(file.Write(data, count));
    ASSERT_EQ(file.SeekToBegin(), 0u);
    // Two bytes are asked for and, with overstate 4, the service answers with 6.
    service->overstateReads(4);
    BYTE got[4] = {0, 0, 0, 0};
    count = 2;
    file.Read(got, count);
    EXPECT_EQ(count, 6u);  // the service's count is reported
    EXPECT_EQ(got[0], 0);  // but nothing was copied
}

TEST_F(VekFileRemote, ALostServiceGivesTheTransportErrors) {
    RemoteFile file;
    ASSERT_EQ(file.OpenFile(L"/remote/c", TRUE, TRUE, FALSE, FALSE), 0u);
    // With service and router both gone, the next request cannot even register.
    service.reset();
    router.reset();
    EXPECT_EQ(file.Flush(), VekError::kPipeSendFailed);
    ULONGLONG size = 0;
    EXPECT_FALSE(file.GetFileSize(size));
}

TEST(VekFileRemoteSwitch, WithoutAServiceTheRemoteSwitchFallsBackToALocalFile) {
    // No router listens on 8766 here, so opening with the switch on must fall back to a local
    // file: no service handle, but a nonzero local file ID.
    VEK_REQUIRE_PRIVATE_NETWORK();
    vektest::TempDir dir;
    RemoteFile file;
    const std::string path = dir.file("local.txt");
    std::wstring wide(path.begin(), path.end());
    ASSERT_EQ(file.OpenFile(wide.c_str(), TRUE, TRUE, FALSE, FALSE), 0u);
    EXPECT_EQ(file.id(), 0u);
    EXPECT_NE(file.GetFileID(), 0u);
}

}  // namespace
