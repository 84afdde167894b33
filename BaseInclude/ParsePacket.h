// Flat binary messages: CCommPacket appends raw little-endian fields to a CSmartBuffer,
// CCommUnPacket takes them off the front of its own copy in the same order. No tags or
// framing: both sides agree on the field sequence. One thread per object.
#pragma once

#include "SmartBuffer.h"
#include "VEKCstring.h"
#include "VEKType.h"

typedef struct tag_VEK_Packet_TLV {
    USHORT usType;
    USHORT usChildCount;
    DWORD dwDataLen;
} VEK_Packet_TLV, *PVEK_Packet_TLV;

// Result of a read that found fewer bytes than asked for.
#define VEK_PACKET_READ_SHORT ((DWORD)0xFFFFFFFF)

class CCommPacket {
public:
    CCommPacket();
    ~CCommPacket();
    CCommPacket(const CCommPacket&) = delete;
    CCommPacket& operator=(const CCommPacket&) = delete;

    // Each write returns the message block, NULL when it could not grow.
    void* WriteBuffer(void* pBuffer, DWORD dwSize);
    void* WriteDWORD(DWORD dwValue);           // 8 bytes
    void* WriteULONGLONG(ULONGLONG ullValue);  // 8 bytes
    void* WriteLONG(LONG lValue);              // 8 bytes
    void* WriteBOOL(BOOL bValue);              // 4 bytes
    // The character count as a LONG, then the 4-byte characters without terminator.
    void* WriteCString(CString& strReadValue);

    void* GetAddress();
    BYTE* GetBytes();
    DWORD GetSize();

protected:
    CSmartBuffer m_smBuffer;
    LONG m_lCurrentTLVlen;
    tag_VEK_Packet_TLV* m_CurrentPackTLV;
};

class CCommUnPacket {
public:
    explicit CCommUnPacket(CSmartBuffer& smBuffer);
    ~CCommUnPacket();
    CCommUnPacket(const CCommUnPacket&) = delete;
    CCommUnPacket& operator=(const CCommUnPacket&) = delete;

    // Deep copy; reading starts again at the front.
    void SetBuffer(CSmartBuffer& smBuffer);
    // dwReadSize, or VEK_PACKET_READ_SHORT leaving target and position unchanged.
    DWORD ReadBuffer(void* pBuffer, DWORD dwReadSize);
    DWORD ReadDWORD(DWORD& dwValue);
    DWORD ReadULONGLONG(ULONGLONG& ullValue);
    DWORD ReadBOOL(BOOL& bValue);

protected:
    CSmartBuffer m_smBuffer;
    DWORD m_dwCurrentPos;
    DWORD m_dwTlvStartPos;
    VEK_Packet_TLV m_stCurrentTLV;
};
