// Growable byte buffer whose single block lives in the compatibility layer's heap;
// its size is the size the heap records for the block (no length of its own).
// The IBuffer slot order is a binary contract with the crypto provider. One thread per object.
#pragma once

#include "VEKType.h"

class IBuffer {
public:
    virtual void* Alloc(DWORD dwSize) = 0;
    virtual void* ReAlloc(DWORD dwSize) = 0;
    virtual void Free() = 0;
    virtual void* AppendBuffer(const void* pBuffer, DWORD dwSize) = 0;
    virtual void* SetBuffer(const void* pBuffer, DWORD dwSize) = 0;
    virtual DWORD GetBuffer(void* pBuffer, DWORD dwSize) = 0;
    virtual DWORD GetSize() = 0;
    virtual void* GetAddress() = 0;
    virtual BYTE* GetBytes() = 0;
};

class CSmartBuffer : public IBuffer {
public:
    CSmartBuffer();
    CSmartBuffer(const CSmartBuffer& other);
    virtual ~CSmartBuffer();

    void* Alloc(DWORD dwSize) override;
    void* ReAlloc(DWORD dwSize) override;
    void Free() override;
    void* AppendBuffer(const void* pBuffer, DWORD dwSize) override;
    void* SetBuffer(const void* pBuffer, DWORD dwSize) override;
    DWORD GetBuffer(void* pBuffer, DWORD dwSize) override;
    DWORD GetSize() override;
    void* GetAddress() override;
    BYTE* GetBytes() override;

    CSmartBuffer& operator=(const CSmartBuffer& other);
    // Exchanges the blocks of the two buffers without copying (large bodies change hands).
    void Swap(CSmartBuffer& other) noexcept;

protected:
    void* m_pBuffer;
};

static_assert(sizeof(CSmartBuffer) == 16, "CSmartBuffer layout: vtable pointer and block");
