// Boundary lists, smart object pointers (call counts on counting objects), the lock
// and its scope guard.
#include "SmartList.h"
#include "SmartObject.h"
#include "VEKCritical.h"
#include "VekLockGuard.h"
#include "VekString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A record with a text member, as the provider records have.
struct Record {
    LONG id = 0;
    CVekStringW name;
    Record() = default;
    Record(LONG i, const wchar_t* n) : id(i) { name = n; }
    // Equality needs both id and name, compared case-sensitively (FALSE), so Record(9, L"a")
    // matches no stored item.
    bool operator==(const Record& o) const { return id == o.id && name.Compare(o.name, FALSE) == 0; }
};

// Collects names in index order, so the checks cover both order and duplicates.
std::vector<std::wstring> names(CSmartList<Record>& list) {
    std::vector<std::wstring> out;
    for (LONG i = 0; i < list.GetCount(); ++i)
        out.emplace_back(static_cast<const wchar_t*>(list[static_cast<int>(i)].name));
    return out;
}

struct ListCase {
    const char* name;
    std::function<void(CSmartList<Record>&)> step;
    std::vector<std::wstring> expected;
};

// gtest prints a parameter through PrintTo; printing only the row name keeps failure output short.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListSteps : public ::testing::TestWithParam<ListCase> {};

// AddItem returns the new count. Items 0 and 2 are equal, so removal by value can show that it
// takes only the first match.
TEST_P(ListSteps, Contents) {
    CSmartList<Record> list;
    EXPECT_EQ(list.AddItem(Record(1, L"a")), 1);
    EXPECT_EQ(list.AddItem(Record(2, L"b")), 2);
    EXPECT_EQ(list.AddItem(Record(1, L"a")), 3);
    GetParam().step(list);
    EXPECT_EQ(names(list), GetParam().expected);
}

// Indexes -1 and GetCount() both lie outside 0..2, and both rows expect the list unchanged.
const ListCase kListSteps[] = {
    {"Added", [](CSmartList<Record>&) {}, {L"a", L"b", L"a"}},
    {"RemoveNegativeIndex", [](CSmartList<Record>& l) { l.RemoveItem(-1); }, {L"a", L"b", L"a"}},
    {"RemoveIndexAtCount",
     [](CSmartList<Record>& l) { l.RemoveItem(static_cast<int>(l.GetCount())); },
     {L"a", L"b", L"a"}},
    {"RemoveFirst", [](CSmartList<Record>& l) { l.RemoveItem(0); }, {L"b", L"a"}},
    {"RemoveLast", [](CSmartList<Record>& l) { l.RemoveItem(2); }, {L"a", L"b"}},
    {"RemoveEqualTakesFirstOnly", [](CSmartList<Record>& l) { l.RemoveItem(Record(1, L"a")); }, {L"b", L"a"}},
    {"RemoveEqualNone", [](CSmartList<Record>& l) { l.RemoveItem(Record(9, L"a")); }, {L"a", L"b", L"a"}},
    {"Clear", [](CSmartList<Record>& l) { l.Clear(); }, {}},
    {"AssignFromOther",
     [](CSmartList<Record>& l) {
         // other is destroyed when the lambda returns, before names reads l, so l's items must not
         // depend on other's storage.
         CSmartList<Record> other;
         other.AddItem(Record(7, L"x"));
         other.AddItem(Record(8, L"y"));
         l = other;
     },
     {L"x", L"y"}},
    {"SelfAssign",
     [](CSmartList<Record>& l) {
         // a is another name for l, which makes this a self-assignment the three items must
         // survive.
         CSmartList<Record>& a = l;
         l = a;
     },
     {L"a", L"b", L"a"}},
};

// Each instance is named after its row, for example Table/ListSteps.Contents/RemoveFirst.
INSTANTIATE_TEST_SUITE_P(Table, ListSteps, ::testing::ValuesIn(kListSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// GetData returns the count, 3, not the index, and copies item 1 into r.
TEST(SmartList, GetDataCopiesAndReturnsCount) {
    CSmartList<Record> list;
    list.AddItem(Record(1, L"first"));
    list.AddItem(Record(2, L"second"));
    list.AddItem(Record(3, L"third"));
    Record r;
    EXPECT_EQ(list.GetData(1, r), 3);
    EXPECT_EQ(r.id, 2);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(r.name)), L"second");
    r.name = L"changed";  // a copy, not the stored record
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(list.GetItem(1).name)), L"second");
}

TEST(SmartList, AddItemStoresACopy) {
    CSmartList<Record> list;
    Record r(1, L"before");
    list.AddItem(r);
    r.name = L"after";
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(list[0].name)), L"before");
}

// Counts the calls it receives; the object outlives every pointer in these tests.
class CountingObject : public ISmartObject {
public:
    // The objects are stack locals, so Destroy only counts; the tests expect it never to be
    // reached.
    void Destroy() override { ++destroys; }
    // Increments first, then returns the references still held, so the first AddRef returns 1.
    ULONG AddRef() override { return static_cast<ULONG>(++addRefs - releases); }
    // Counts before the hook runs, so a hook sees this release already included.
    ULONG Release() override {
        ++releases;
        if (onRelease) onRelease();
        return static_cast<ULONG>(addRefs - releases);
    }
    int addRefs = 0, releases = 0, destroys = 0;
    std::function<void()> onRelease;
};

struct Counts {
    int addRefs, releases;
};

// first and second are the expected totals for a and b. Each pointer a step makes is destroyed
// with its lambda, so all releases have happened before the checks.
struct PointerCase {
    const char* name;
    std::function<void(CountingObject&, CountingObject&)> step;
    Counts first, second;
};

void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class SmartPointer : public ::testing::TestWithParam<PointerCase> {};

TEST_P(SmartPointer, CallCounts) {
    CountingObject a, b;
    GetParam().step(a, b);
    EXPECT_EQ(a.addRefs, GetParam().first.addRefs);
    EXPECT_EQ(a.releases, GetParam().first.releases);
    EXPECT_EQ(b.addRefs, GetParam().second.addRefs);
    EXPECT_EQ(b.releases, GetParam().second.releases);
    EXPECT_EQ(a.destroys + b.destroys, 0);
}

const PointerCase kPointerCases[] = {
    {"EmptyCallsNothing", [](CountingObject&, CountingObject&) { CSmartObjPtr<CountingObject> p; }, {0, 0}, {0, 0}},
    {"StoreThenDestroy",
     [](CountingObject& a, CountingObject&) {
         CSmartObjPtr<CountingObject> p;
         p = &a;
     },
     {1, 1},
     {0, 0}},
    {"StoreSameTwice",
     [](CountingObject& a, CountingObject&) {
         // Storing the same pointer again adds no reference, and the destructor's single release
         // gives {1, 1}.
         CSmartObjPtr<CountingObject> p;
         p = &a;
         p = &a;
         EXPECT_EQ(a.addRefs, 1);
     },
     {1, 1},
     {0, 0}},
    {"Replace",
     [](CountingObject& a, CountingObject& b) {
         // Switching to b releases a at once and references b once; b is then released by the
         // destructor.
         CSmartObjPtr<CountingObject> p;
         p = &a;
         p = &b;
         EXPECT_EQ(a.releases, 1);
         EXPECT_EQ(b.addRefs, 1);
         EXPECT_EQ(b.releases, 0);
     },
     {1, 1},
     {1, 1}},
    {"StoreNull",
     [](CountingObject& a, CountingObject&) {
         // Assigning nullptr releases a now, and the destructor then has nothing left to release.
         CSmartObjPtr<CountingObject> p;
         p = &a;
         p = nullptr;
         EXPECT_EQ(a.releases, 1);
     },
     {1, 1},
     {0, 0}},
    {"ExplicitReleaseThenDestroy",
     [](CountingObject& a, CountingObject&) {
         // Only one release is expected in all, so the second Release and the destructor both find
         // the pointer already empty.
         CSmartObjPtr<CountingObject> p(&a);
         p.Release();
         p.Release();
     },
     {1, 1},
     {0, 0}},
    {"ConstructFromPointer",
     [](CountingObject& a, CountingObject&) { CSmartObjPtr<CountingObject> p(&a); },
     {1, 1},
     {0, 0}},
    {"CopyTakesItsOwnReference",
     [](CountingObject& a, CountingObject&) {
         // Construction, copy construction and copy assignment each take a reference, and the
         // three destructors give them back: {3, 3}.
         CSmartObjPtr<CountingObject> p(&a);
         CSmartObjPtr<CountingObject> q(p);
         CSmartObjPtr<CountingObject> r;
         r = q;
     },
     {3, 3},
     {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Table, SmartPointer, ::testing::ValuesIn(kPointerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The hook records b's AddRef count at the moment a is released; a value of 1 means the new object
// is referenced before the old one is let go.
TEST(SmartPointer, NewObjectReferencedBeforeOldReleased) {
    CountingObject a, b;
    CSmartObjPtr<CountingObject> p(&a);
    int bRefsWhenAReleased = -1;
    a.onRelease = [&] { bRefsWhenAReleased = b.addRefs; };
    p = &b;
    EXPECT_EQ(bRefsWhenAReleased, 1);
}

TEST(SmartPointer, ComparisonsAndAccess) {
    CountingObject a, b;
    CSmartObjPtr<CountingObject> p;
    EXPECT_TRUE(p == nullptr);
    EXPECT_EQ(static_cast<CountingObject*>(p), nullptr);
    p = &a;
    EXPECT_TRUE(p == &a);
    EXPECT_TRUE(p != &b);
    EXPECT_EQ(p->addRefs, 1);
}

// The read and the write of counter are split, so any lapse in exclusion loses updates: 2 threads
// x 20000 passes must give 40000. order grows once per 1000 passes, which is 20 per thread.
TEST(VEKCritical, SerialisesTwoThreads) {
    CVEKCritical lock;
    long counter = 0;
    std::vector<int> order;
    auto work = [&](int who) {
        for (int i = 0; i < 20000; ++i) {
            lock.EnterVEKCritical();
            const long seen = counter;
            if (i % 1000 == 0) order.push_back(who);
            counter = seen + 1;
            lock.LeaveVEKCritical();
        }
    };
    std::thread t1(work, 1), t2(work, 2);
    t1.join();
    t2.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(order.size(), 40u);
}

TEST(VEKCritical, BlocksWhileHeld) {
    CVEKCritical lock;
    // The main thread holds the lock before the worker starts, so the worker's entry has to wait.
    lock.EnterVEKCritical();
    std::atomic<bool> entered{false};
    std::thread t([&] {
        lock.EnterVEKCritical();
        entered = true;
        lock.LeaveVEKCritical();
    });
    // The other thread cannot get in while we hold the lock; give it a moment to try.
    for (int i = 0; i < 50 && !entered; ++i) std::this_thread::yield();
    EXPECT_FALSE(entered.load());
    lock.LeaveVEKCritical();
    t.join();
    EXPECT_TRUE(entered.load());
}

// A nonzero trylock result is read as held. A successful try is undone at once, so the probe
// leaves the mutex as it found it.
bool isLocked(pthread_mutex_t& mutex) {
    if (pthread_mutex_trylock(&mutex) != 0) return true;
    pthread_mutex_unlock(&mutex);
    return false;
}

// A CVEKCritical whose mutex the test can look at.
class ProbedCritical : public CVEKCritical {
public:
    // Passes the base class's m_csMain to isLocked.
    bool held() { return isLocked(m_csMain); }
};

enum class Exit { ScopeEnd, Throw };

// Whether `lock` was held inside a guarded scope left the way `exit` says.
template <typename Lock>
bool heldInsideGuard(Lock& lock, const std::function<bool()>& held, Exit exit) {
    // One template drives CVekLockGuard over both a CVEKCritical and a raw pthread_mutex_t.
    bool heldInside = false;
    try {
        // The catch lies outside the try block, so the guard's destructor has already run before
        // it.
        CVekLockGuard guard(lock);
        heldInside = held();
        if (exit == Exit::Throw) throw std::runtime_error("leaving the scope");
    } catch (const std::runtime_error&) {
    }
    return heldInside;
}

// For both exits and both lock kinds, the lock must be held inside the scope and free right after
// it; SCOPED_TRACE tags each failure with the exit used.
TEST(VekLockGuard, HoldsEitherKindOfLockExactlyForItsScope) {
    ProbedCritical critical;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    for (Exit exit : {Exit::ScopeEnd, Exit::Throw}) {
        SCOPED_TRACE(exit == Exit::Throw ? "left by a throw" : "left at its end");
        EXPECT_TRUE(heldInsideGuard(
            critical, [&] { return critical.held(); }, exit));
        EXPECT_FALSE(critical.held());
        EXPECT_TRUE(heldInsideGuard(
            mutex, [&] { return isLocked(mutex); }, exit));
        EXPECT_FALSE(isLocked(mutex));
    }
    pthread_mutex_destroy(&mutex);
}

}  // namespace
