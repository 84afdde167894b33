// Packet writer and reader: fixed-width fields stored little-endian byte by byte,
// so the wire form does not depend on the host's byte order.
#include "ParsePacket.h"

#include <cstring>
#include <vector>

namespace {

// Works on the unsigned form of T so each right shift brings in zero bits, and writes the least
// significant byte first: DWORD 0x12345678 becomes 78 56 34 12.
template <typename T>
void storeLittleEndian(BYTE (&out)[sizeof(T)], T value) {
    typedef typename std::make_unsigned<T>::type U;
    U bits = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<BYTE>(bits & 0xFF);
        bits = static_cast<U>(bits >> 8);
    }
}

// Inverse of storeLittleEndian: starts at the last byte and shifts the total left by 8 before each
// lower byte, so 78 56 34 12 reads back as 0x12345678.
template <typename T>
T loadLittleEndian(const BYTE (&in)[sizeof(T)]) {
    typedef typename std::make_unsigned<T>::type U;
    U bits = 0;
    // Testing `i-- > 0` before the body visits sizeof(T)-1 down to 0 without the unsigned index
    // wrapping.
    for (size_t i = sizeof(T); i-- > 0;) bits = static_cast<U>((bits << 8) | in[i]);
    return static_cast<T>(bits);
}

}  // namespace

// ---- CCommPacket ----

CCommPacket::CCommPacket() : m_lCurrentTLVlen(0), m_CurrentPackTLV(nullptr) {}

CCommPacket::~CCommPacket() { m_smBuffer.Free(); }

void* CCommPacket::WriteBuffer(void* pBuffer, DWORD dwSize) { return m_smBuffer.AppendBuffer(pBuffer, dwSize); }

// Hands back AppendBuffer's result unchanged; WriteCString treats a null one as failure.
template <typename T>
static void* writeField(CSmartBuffer& buffer, T value) {
    BYTE bytes[sizeof(T)];
    storeLittleEndian<T>(bytes, value);
    return buffer.AppendBuffer(bytes, sizeof(bytes));
}

void* CCommPacket::WriteDWORD(DWORD dwValue) { return writeField<DWORD>(m_smBuffer, dwValue); }

void* CCommPacket::WriteULONGLONG(ULONGLONG ullValue) { return writeField<ULONGLONG>(m_smBuffer, ullValue); }

void* CCommPacket::WriteLONG(LONG lValue) { return writeField<LONG>(m_smBuffer, lValue); }

void* CCommPacket::WriteBOOL(BOOL bValue) { return writeField<BOOL>(m_smBuffer, bValue); }

// Writes a LONG length, then each wchar_t widened to four little-endian bytes: "ab" gives length 2
// followed by 8 bytes. An empty string writes only the length and returns the buffer's address.
void* CCommPacket::WriteCString(CString& strReadValue) {
    const int length = strReadValue.GetLength();
    if (!writeField<LONG>(m_smBuffer, length)) return nullptr;
    if (length == 0) return m_smBuffer.GetAddress();
    // Every character is staged in one vector so the buffer grows with a single append.
    std::vector<BYTE> characters(static_cast<size_t>(length) * 4);
    const wchar_t* text = strReadValue.GetBuffer();
    for (int i = 0; i < length; ++i) {
        BYTE bytes[4];
        storeLittleEndian<DWORD32>(bytes, static_cast<DWORD32>(text[i]));
        std::memcpy(&characters[static_cast<size_t>(i) * 4], bytes, 4);
    }
    return m_smBuffer.AppendBuffer(characters.data(), characters.size());
}

void* CCommPacket::GetAddress() { return m_smBuffer.GetAddress(); }

BYTE* CCommPacket::GetBytes() { return m_smBuffer.GetBytes(); }

DWORD CCommPacket::GetSize() { return m_smBuffer.GetSize(); }

// ---- CCommUnPacket ----

CCommUnPacket::CCommUnPacket(CSmartBuffer& smBuffer) : m_dwCurrentPos(0), m_dwTlvStartPos(0), m_stCurrentTLV() {
    SetBuffer(smBuffer);
}

CCommUnPacket::~CCommUnPacket() { m_smBuffer.Free(); }

void CCommUnPacket::SetBuffer(CSmartBuffer& smBuffer) {
    // Reading restarts at the first byte of the new buffer.
    m_smBuffer = smBuffer;
    m_dwCurrentPos = 0;
}

DWORD CCommUnPacket::ReadBuffer(void* pBuffer, DWORD dwReadSize) {
    const DWORD size = m_smBuffer.GetSize();
    // Written so that it cannot wrap: the position never passes the size.
    if (m_dwCurrentPos > size || size - m_dwCurrentPos < dwReadSize) return VEK_PACKET_READ_SHORT;
    // A zero-length read copies nothing, so pBuffer is not touched then.
    if (dwReadSize) std::memcpy(pBuffer, m_smBuffer.GetBytes() + m_dwCurrentPos, dwReadSize);
    m_dwCurrentPos += dwReadSize;
    return dwReadSize;
}

template <typename T>
static DWORD readField(CCommUnPacket& reader, T& value) {
    BYTE bytes[sizeof(T)];
    const DWORD result = reader.ReadBuffer(bytes, sizeof(bytes));
    // On a short read `value` keeps its old contents; callers must compare the result with the
    // field size.
    if (result == sizeof(bytes)) value = loadLittleEndian<T>(bytes);
    return result;
}

DWORD CCommUnPacket::ReadDWORD(DWORD& dwValue) { return readField(*this, dwValue); }

DWORD CCommUnPacket::ReadULONGLONG(ULONGLONG& ullValue) { return readField(*this, ullValue); }

DWORD CCommUnPacket::ReadBOOL(BOOL& bValue) { return readField(*this, bValue); }
