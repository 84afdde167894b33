// A list of records behind a virtual interface, handed across the crypto-provider
// boundary: the ISmartList slot order is a binary contract (no virtual destructor).
// Records are held by copy in insertion order. One thread per list; no locks.
#pragma once

#include "VEKType.h"

#include <vector>

template <typename T>
class ISmartList {
public:
    virtual LONG AddItem(T item) = 0;
    virtual LONG GetCount() = 0;
    virtual void Clear() = 0;
    virtual LONG GetData(int iIndex, T& Data) = 0;
    virtual T& GetItem(int iIndex) = 0;
    virtual void RemoveItem(int index) = 0;
    virtual void RemoveItem(const T& objStr) = 0;
    virtual T& operator[](int iIndex) = 0;
};

template <typename T>
class CSmartList : public ISmartList<T> {
public:
    CSmartList() = default;
    CSmartList(const CSmartList& other) = default;
    ~CSmartList() { Clear(); }

    // Returns the count afterwards.
    LONG AddItem(T item) override {
        m_vecList.push_back(item);
        return this->GetCount();
    }

    LONG GetCount() override { return static_cast<LONG>(m_vecList.size()); }

    void Clear() override { m_vecList.clear(); }

    // Copies record iIndex (which must exist) into Data; returns the count, not a status.
    LONG GetData(int iIndex, T& Data) override {
        Data = this->GetItem(iIndex);
        return this->GetCount();
    }

    T& GetItem(int iIndex) override { return m_vecList[iIndex]; }

    void RemoveItem(int index) override {
        if (index >= 0 && index < this->GetCount()) m_vecList.erase(m_vecList.begin() + index);
    }

    // Removes only the first record equal to objStr.
    void RemoveItem(const T& objStr) override {
        for (auto it = m_vecList.begin(); it != m_vecList.end(); ++it) {
            if (*it == objStr) {
                m_vecList.erase(it);
                return;
            }
        }
    }

    T& operator[](int iIndex) override { return this->GetItem(iIndex); }

    CSmartList& operator=(const CSmartList& other) {
        if (this == &other) return *this;
        this->Clear();
        CSmartList& source = const_cast<CSmartList&>(other);
        const LONG count = source.GetCount();
        for (LONG i = 0; i < count; ++i) this->AddItem(source.GetItem(static_cast<int>(i)));
        return *this;
    }

protected:
    std::vector<T> m_vecList;
};
