// A child forked while other threads are inside the provider (its file caches, ui.conf,
// the journal) lists at once: no lock a parent thread held at the fork stops it, and it
// starts without the parent's cached files and journal lines.
#include "SoftKeyHarness.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace sktest;

namespace {

class ProviderFork : public StoreTest {};

TEST_F(ProviderFork, AChildForkedWhileThreadsListListsAtOnceWithAnEmptyJournal) {
    // Skips, with the harness's own reason, when a forked child could block inside the memory
    // allocator.
    if (const char* why = vektest::forkedChildMayHangInAllocator()) GTEST_SKIP() << why;
    constexpr int kChildren = 30;
    CSmartObjPtr<IVEKCallQueue> journal;
    journal = SoftKeyProvider::shared().newCallQueue();
    journal->Enable(TRUE, FALSE);
    std::atomic<bool> stop{false};
    std::vector<std::thread> listers;
    // Three threads keep listing until `stop` is set, so each fork is likely to happen while some
    // thread is inside the provider and holds its locks and cached files.
    for (int i = 0; i < 3; ++i) {
        listers.emplace_back([&] {
            CSmartObjPtr<IVEKDeviceManager> dm;
            dm = SoftKeyProvider::shared().newDeviceManager();
            dm->AddKeyEx(&defaultKeys_, TRUE);
            while (!stop) {
                CertList certs;
                dm->GetCertList(nullptr, &certs);
            }
        });
    }
    // The parent's count is the number every child must list again from scratch.
    const size_t listed = list(manager(), {}).size();
    ASSERT_GT(listed, 0u);

    int hung = 0, wrong = 0;
    for (int child = 0; child < kChildren; ++child) {
        const vektest::ProcessResult run = vektest::runInChild(
            [&] {
                // The child's journal must start empty: a first byte other than NUL means parent
                // lines came across, and the child exits with 1.
                if (*reinterpret_cast<const char*>(journal->Get()) != '\0') return 1;
                CSmartObjPtr<IVEKDeviceManager> dm;
                dm = SoftKeyProvider::shared().newDeviceManager();
                dm->AddKeyEx(&defaultKeys_, TRUE);
                CertList certs;
                if (dm->GetCertList(nullptr, &certs) != 0 || static_cast<size_t>(certs.GetCount()) != listed) return 2;
                const std::string lines = reinterpret_cast<const char*>(journal->Get());
                // Only the child's own two calls may appear; any inherited line makes the text
                // differ and gives exit code 3.
                return lines == "AddKeyEx(keys=2) = 0x00000000\nGetCertList() = 0x00000000\n" ? 0 : 3;
            },
            std::chrono::seconds(10));
        // A child that runs past the ten-second limit counts as hung; one that ends with a nonzero
        // code counts as wrong.
        hung += run.timedOut;
        wrong += !run.timedOut && run.exitCode != 0;
    }
    // The listers are stopped only after the last child, so every fork happens while they run.
    stop = true;
    for (auto& lister : listers) lister.join();
    EXPECT_EQ(hung, 0) << hung << " of " << kChildren << " children hung";
    EXPECT_EQ(wrong, 0) << "a child saw the parent's journal lines (1) or listed otherwise (2, 3)";
}

}  // namespace
