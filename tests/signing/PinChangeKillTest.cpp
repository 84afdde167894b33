// A user PIN change through the toolkit, killed with SIGKILL at any point: at its
// commit or one of the renames after it (timed by inotify), or after a random delay.
// After every kill the device, once opened, holds every key under exactly one of the
// two PINs, the one its state checks; its counter is intact and no temporary is left.
// The kills run in four shards (own store copies, own seeds) that ctest runs side by side.
#include "SmartList.h"
#include "SmartObject.h"
#include "SoftKeyLab.h"
#include "SoftKeyProvider.h"
#include "ToolkitCalls.h"
#include "VekKeyTypes.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace signtest {
namespace {

constexpr int kKeys = 40;
constexpr int kKills = 100;
constexpr int kShards = 4;
constexpr const char* kPins[2] = {"11112222", "33334444"};

const vektest::SoftKeyStoreLayout& fortyKeys() {
    static const vektest::SoftKeyStoreLayout layout = [] {
        vektest::SoftKeyStoreLayout made{"forty-keys", {{"tokK", kPins[0], {"--max-retries", "5"}}}, {}};
        for (int i = 0; i < kKeys; ++i) {
            const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
            made.certs.push_back({"tokK", "key" + number, "sm2", "CN=Key " + number, "sign"});
        }
        return made;
    }();
    return layout;
}

std::string keyName(int i) { return "key" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".key"; }

bool opensWith(const std::string& pem, const char* pin) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(pin));
    BIO_free(bio);
    ERR_clear_error();
    EVP_PKEY_free(key);
    return key != nullptr;
}

std::vector<std::string> readKeys(const std::string& dir) {
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(vektest::readFile(dir + "/" + keyName(i)));
    return keys;
}

std::vector<std::string> hiddenFiles(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name[0] == '.' && name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// Waits until `renames` files were renamed into `dir` (watched by `inotify`) or the
// child ended, within a deadline.
void waitForRenames(int inotify, int renames, pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int seen = 0;
    alignas(inotify_event) char buffer[4096];
    while (seen < renames && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, nullptr, WNOHANG | WNOWAIT | __WALL) == child) return;
        pollfd fd = {inotify, POLLIN, 0};
        if (poll(&fd, 1, 5) <= 0) continue;
        const ssize_t length = read(inotify, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_MOVED_TO) ++seen;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void drain(int inotify) {
    char buffer[4096];
    while (read(inotify, buffer, sizeof buffer) > 0) {
    }
}

class PinChangeKill : public ::testing::TestWithParam<int> {};

TEST_P(PinChangeKill, EveryKillLeavesAllKeysUnderTheOnePinTheStateChecks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the kills are timed for the normal build";
#endif
    vektest::TempDir logs;
    ::setenv("VEK_LOG_FILE", logs.file("log.txt").c_str(), 1);
    vektest::SoftKeyStore store(fortyKeys());
    const std::string dir = store.path() + "/tokK";
    const std::string serial = store.serialOf("tokK", "key00");
    const std::string keyXml = SoftKeyLab::keyXml();

    // The provider of this process opens the device, reads its counter and checks the
    // PIN its state holds.
    CSmartList<tag_VEK_KEY_INFO_EX> keyList;
    tag_VEK_KEY_INFO_EX record;
    record.CryptoInterfaceType = VEK_CRYPTO_INTERFACE_TYPE_SKF;
    std::strncpy(record.InterfaceLibName, "libsoftkey.so", sizeof(record.InterfaceLibName) - 1);
    keyList.AddItem(record);
    auto pinOperation = [&](VEK_PIN_CODE_OPER_TYPE op, const char* pin, VEK_PIN_INFO* info) {
        CSmartObjPtr<IVEKDeviceManager> dm;
        dm = vektest::SoftKeyProvider::shared().newDeviceManager();
        dm->AddKeyEx(&keyList, TRUE);
        dm->Initialize(vektest::SoftKeyProvider::shared().binding());
        return dm->KeyPinCodeHandleByCertSN(op, serial.c_str(), VEK_PIN_CODE_TYPE_USER, pin, nullptr, info);
    };

    std::vector<std::string> keys = readKeys(dir);
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(opensWith(keys[i], kPins[0])) << keyName(i);
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, dir.c_str(), IN_MOVED_TO), 0);
    std::mt19937 random(20261214 + GetParam());
    int current = 0;
    for (int kill = 0; kill < kKills / kShards; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        drain(inotify);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            vektest::Toolkit toolkit(keyXml);
            _exit(toolkit ? XQSA_ChangePinCode(toolkit.get(), serial.c_str(), VEK_PIN_CODE_TYPE_USER, kPins[current],
                                               kPins[1 - current])
                          : 99);
        }
        if (kill % 2 == 0) {
            // Rename 1 is the commit, then one per key, then the state without its journal.
            waitForRenames(inotify, 1 + static_cast<int>(random() % (kKeys + 2)), child);
        } else {
            usleep(random() % 400000);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "a change that ran to its end succeeded";
        }

        // Reading the counter opens the device, which finishes or drops the change.
        VEK_PIN_INFO info = {};
        ASSERT_EQ(pinOperation(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, nullptr, &info), 0UL);
        EXPECT_EQ(info.RemainRetryCount, 5) << "the counter is intact";
        EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>()) << "no temporary is left";
        // Keys as they were still open with the old PIN (checked before); every other
        // must open with the new one, and either all changed or none did.
        const std::vector<std::string> now = readKeys(dir);
        int changed = 0;
        for (int i = 0; i < kKeys; ++i) {
            if (now[i] == keys[i]) continue;
            ++changed;
            EXPECT_TRUE(opensWith(now[i], kPins[1 - current])) << keyName(i);
        }
        ASSERT_TRUE(changed == 0 || changed == kKeys) << changed << " of " << kKeys << " keys changed";
        if (changed) current = 1 - current;
        ASSERT_EQ(pinOperation(VEK_PIN_CODE_OPER_TYPE_LOGIN, kPins[current], nullptr), 0UL)
            << "the state checks the PIN the keys are under";
        keys = now;
    }
    close(inotify);
}

INSTANTIATE_TEST_SUITE_P(Shards, PinChangeKill, ::testing::Range(0, kShards));

}  // namespace
}  // namespace signtest
