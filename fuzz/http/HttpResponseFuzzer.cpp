// The response reader over a scripted socket. Input: a flags byte (bit 0: HEAD), a
// count of split points and their sizes, then the response stream. Checked: the body
// stays within the limit, a valid "Content-Length" gives exactly that many bytes (once any
// arrived), and a connection that ended is read at most once more.
#include "HttpTransfer.h"
#include "ScriptedSocket.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kMaxBody = 4096;

class FuzzTransfer : public CHttpTransfer {
public:
    FuzzTransfer() : CHttpTransfer(FALSE) { SetResponseLimits(kMaxBody, 60000); }
    DWORD bodySize() {
        TrimBody();
        return m_sbRecvData.GetSize();
    }
};

class FuzzClient : public CHttpClient {
public:
    FuzzClient(std::vector<std::string> segments, bool head) : CHttpClient(FALSE, "\r\n", FALSE) {
        socket_ = new vektest::ScriptedSocket(std::move(segments));
        delete m_pSocket;
        m_pSocket = socket_;
        m_bConnnect = TRUE;
        m_OnlyReceiveHead = head;
        m_fnReponseData = CHttpTransfer::DownloadRepnoseData;
        m_DownloadRepnoseDataParamter = &transfer;
        SetResponseLimits(kMaxBody, 60000);
    }
    void read() { GetReponseThread(this); }
    DWORD failure() const { return m_dwReaderFailure; }
    int readsAfterEnd() const { return socket_->readsAfterEnd; }
    // The announced length when the response is framed by a valid one, else -1.
    long validLength() {
        const CStringA coding = m_ReponseHeaders.GetHeaderValue("Transfer-Encoding");
        if (vek_strstri(coding, coding.GetLength(), "chunked")) return -1;
        const CStringA value = m_ReponseHeaders.GetHeaderValue("Content-Length");
        const std::string text = value.GetString();
        if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
        return std::strtol(text.c_str(), nullptr, 10);
    }

    FuzzTransfer transfer;

private:
    vektest::ScriptedSocket* socket_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool head = data[0] & 1;
    const size_t splits = data[1] % 8;
    if (size < 2 + splits) return 0;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < splits; ++i) sizes.push_back(static_cast<size_t>(data[2 + i]) + 1);
    const std::string stream(reinterpret_cast<const char*>(data) + 2 + splits, size - 2 - splits);
    std::vector<std::string> segments;
    size_t at = 0;
    for (size_t piece : sizes) {
        if (at >= stream.size()) break;
        segments.push_back(stream.substr(at, piece));
        at += piece;
    }
    if (at < stream.size()) segments.push_back(stream.substr(at));

    FuzzClient client(segments, head);
    client.read();
    if (client.readsAfterEnd() > 1) abort();
    if (client.failure()) return 0;
    const DWORD body = client.transfer.bodySize();
    if (body > kMaxBody) abort();
    const long length = client.validLength();
    // The block is sized by the first body byte that arrives; without any the body stays empty.
    if (!head && length >= 0 && body != static_cast<DWORD>(length) && body != 0) abort();
    return 0;
}
