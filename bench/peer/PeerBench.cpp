// The peer check every host connection pays (VekTcpTable::PeerUid on an accepted
// loopback connection) with 4 and with 10,000 TIME_WAIT sockets in the network, through
// sock_diag and, for contrast, through the text tables alone (as when netlink cannot
// be used). Each crowd lives in a private network of its own, made once (root); each
// run measures on a new thread that moves there, and the repetitions interleave.
// The last lines print crowded / quiet for both paths (target for sock_diag: at most
// 1.5) and the TIME_WAIT sockets still standing at the end (they last a minute).
#include "BenchReport.h"
#include "LoopbackSockets.h"
#include "PrivateNetwork.h"
#include "TimeWaitRows.h"
#include "VekTcpTable.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

using vektest::UniqueFd;

constexpr int kQuietRows = 4;
constexpr int kCrowdedRows = 10000;

// A private network holding `timeWaitRows` closed connections and one live one, whose
// accepted end the checks ask about.
class CrowdedNetwork {
public:
    explicit CrowdedNetwork(int timeWaitRows) {
        UniqueFd home(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        if (!vektest::enterPrivateNetwork(&why_) || !vektest::leaveTimeWaitRows(timeWaitRows, &why_)) return;
        namespace_.Reset(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        listener_.Reset(vektest::listenOn("127.0.0.1", 0));
        client_.Reset(vektest::connectTo("127.0.0.1", vektest::localPort(listener_.Get())));
        accepted_.Reset(vektest::acceptWithin(listener_.Get()));
        if (!accepted_.Valid()) why_ = "no connection";
        if (setns(home.Get(), CLONE_NEWNET) != 0) why_ = "cannot go home";
    }

    bool enter(benchmark::State& state) const {
        if (!why_.empty() || setns(namespace_.Get(), CLONE_NEWNET) != 0) {
            state.SkipWithError(("network not ready: " + why_).c_str());
            return false;
        }
        return true;
    }
    int accepted() const { return accepted_.Get(); }
    int standing() const { return setns(namespace_.Get(), CLONE_NEWNET) == 0 ? vektest::timeWaitRows() : -1; }
    const std::string& why() const { return why_; }

private:
    std::string why_;
    UniqueFd namespace_, listener_, client_, accepted_;
};

CrowdedNetwork& network(int timeWaitRows) {
    static CrowdedNetwork quiet(kQuietRows);
    static CrowdedNetwork crowded(kCrowdedRows);
    return timeWaitRows == kQuietRows ? quiet : crowded;
}

void measurePeer(benchmark::State& state, bool textTablesOnly) {
    const CrowdedNetwork& net = network(static_cast<int>(state.range(0)));
    if (!net.enter(state)) return;
    VekTcpTable::UseTextTablesOnly(textTablesOnly);
    for (auto _ : state) {
        uid_t uid = 0;
        if (!VekTcpTable::PeerUid(net.accepted(), uid) || uid != geteuid()) {
            state.SkipWithError("the peer check failed");
            break;
        }
    }
    VekTcpTable::UseTextTablesOnly(false);
}

// Each run measures on a new thread: a thread keeps asking the network it made its
// first check in, and the runs of the two networks interleave.
void checkPeer(benchmark::State& state, bool textTablesOnly) {
    std::thread([&] { measurePeer(state, textTablesOnly); }).join();
}

void BM_PeerUid(benchmark::State& state) { checkPeer(state, false); }
BENCHMARK(BM_PeerUid)->Arg(kQuietRows)->Arg(kCrowdedRows)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(7);

void BM_PeerUidTextTables(benchmark::State& state) { checkPeer(state, true); }
BENCHMARK(BM_PeerUidTextTables)
    ->Arg(kQuietRows)
    ->Arg(kCrowdedRows)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2)
    ->Repetitions(7);

void printCrowdRatios(const vekbench::RecordingReporter& report, const char* name, const std::string& target) {
    const std::string base = name;
    vekbench::PrintTimeRatios(
        base + " with " + std::to_string(kCrowdedRows) + " / " + std::to_string(kQuietRows) + " TIME_WAIT rows", target,
        report.of(base + "/" + std::to_string(kCrowdedRows)), report.of(base + "/" + std::to_string(kQuietRows)), "us");
}

}  // namespace

int main(int argc, char** argv) {
    // Both networks are made before the first benchmark, so both crowds age alike.
    for (const int rows : {kQuietRows, kCrowdedRows}) {
        if (!network(rows).why().empty()) {
            std::fprintf(stderr, "needs private networks (root): %s\n", network(rows).why().c_str());
            return 1;
        }
    }
    return vekbench::RunAndReport(
        argc, argv,
        [](const vekbench::RecordingReporter& report) {
            printCrowdRatios(report, "BM_PeerUid", "target at most 1.5");
            printCrowdRatios(report, "BM_PeerUidTextTables", "contrast");
            vekbench::PrintTimeRatios("text tables / sock_diag with " + std::to_string(kCrowdedRows) + " rows",
                                      "contrast", report.of("BM_PeerUidTextTables/" + std::to_string(kCrowdedRows)),
                                      report.of("BM_PeerUid/" + std::to_string(kCrowdedRows)), "us");
            std::printf("TIME_WAIT rows standing at the end: %d and %d\n", network(kQuietRows).standing(),
                        network(kCrowdedRows).standing());
        },
        true);
}
