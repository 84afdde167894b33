// Reference-counted objects of the crypto provider (ISmartObject: the slot order is a
// binary contract, no virtual destructor) and the smart pointer that owns exactly one
// reference to the object it holds. One thread per pointer; no locks.
#pragma once

#include "VEKType.h"

class ISmartObject {
public:
    virtual void Destroy() = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

template <typename T>
class CSmartObjPtr {
public:
    CSmartObjPtr() : m_ptr(nullptr) {}

    CSmartObjPtr(T* p) : m_ptr(p) {
        if (m_ptr) m_ptr->AddRef();
    }

    CSmartObjPtr(const CSmartObjPtr& other) : CSmartObjPtr(other.m_ptr) {}

    virtual ~CSmartObjPtr() { Release(); }

    void Release() {
        if (m_ptr) {
            T* held = m_ptr;
            m_ptr = nullptr;
            held->Release();
        }
    }

    // The new object gains its reference before the old one loses its own, so
    // storing an object that only the old one keeps alive is safe.
    T* operator=(T* p) {
        if (p != m_ptr) {
            if (p) p->AddRef();
            T* old = m_ptr;
            m_ptr = p;
            if (old) old->Release();
        }
        return m_ptr;
    }

    CSmartObjPtr& operator=(const CSmartObjPtr& other) {
        *this = other.m_ptr;
        return *this;
    }

    operator T*() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    bool operator==(T* p) const { return m_ptr == p; }
    bool operator!=(T* p) const { return m_ptr != p; }

protected:
    T* m_ptr;
};
