// The main loop's admission policy on its own: which connection is parked, which is
// closed or gives way, and which parked connection gets the next query child.
#include "QueryTurns.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

// Connection n (from 0) that user `uid` offered, as a descriptor the test can read back.
int connectionOf(uid_t uid, size_t n) { return static_cast<int>(uid * 1000 + n); }

// Turns holding `counts[uid]` parked connections of each user, offered in the order given.
void park(QueryTurns& turns, const std::vector<std::pair<uid_t, size_t>>& counts, std::map<uid_t, size_t>& offered) {
    // The offered map is shared with the caller, so the number of the connection that arrives
    // later continues each user's sequence after the parked ones.
    for (const auto& [uid, count] : counts) {
        for (size_t i = 0; i < count; ++i) {
            const Admission admission = turns.Admit(uid, WaitingQuery{connectionOf(uid, offered[uid]++), 0});
            // Every setup connection must park with nothing giving way, so the state under test is
            // exactly the counts listed.
            ASSERT_TRUE(admission.parked) << "user " << uid << " connection " << i;
            ASSERT_EQ(-1, admission.gaveWay.fd);
        }
    }
}

// One row of the admission table: the parked state, which user offers one more connection, and the
// outcome expected for it.
struct AdmitCase {
    const char* name;
    std::vector<std::pair<uid_t, size_t>> parked;
    uid_t arriving;
    // Whether the arriving connection is kept; when false it is refused and nothing else changes.
    bool parks;
    size_t waitingOfUser;  // the arriving user's parked connections afterwards
    int gaveWay;           // the connection closed in its place, or -1
};

// Every "at the total" row sums to 1,024 parked connections; for example, 200+256+250+250+68 =
// 1,024 and 4×256 = 1,024.
TEST(QueryTurns, AUserAtItsShareIsClosedAndOneBelowItIsParked) {
    // 1,022 users with one connection each and one with two fill the total.
    std::vector<std::pair<uid_t, size_t>> crowd;
    for (uid_t uid = 1; uid <= 1022; ++uid) crowd.emplace_back(uid, 1);
    // 1,022 users with one connection and user 1023 with two make 1,024, so user 1023 is the only
    // user above one and its newest, connectionOf(1023, 1), is the one that gives way.
    crowd.emplace_back(1023, 2);

    // Row "below the even share": eight users share 1,024, so the even share is 128. User 1 has
    // 100 and gets in with 101, and user 8, the most parked at 156, loses its newest connection,
    // index 155.
    const AdmitCase cases[] = {
        {"below the total a user parks up to 256", {{7, 255}}, 7, true, 256, -1},
        {"a user's 257th is closed", {{7, 256}}, 7, false, 256, -1},
        {"root is held to the same share", {{0, 256}}, 0, false, 256, -1},
        {"at the total, a user at an even share is closed",
         {{1, 256}, {2, 256}, {3, 256}, {4, 256}},
         4,
         false,
         256,
         -1},
        {"at the total, a user with nothing parked gets in in place of the newest of the most parked",
         {{1, 200}, {2, 256}, {3, 250}, {4, 250}, {5, 68}},
         6,
         true,
         1,
         connectionOf(2, 255)},
        {"at the total, root with nothing parked gets in",
         {{1, 200}, {2, 256}, {3, 250}, {4, 250}, {5, 68}},
         0,
         true,
         1,
         connectionOf(2, 255)},
        {"at the total, a user below the even share gets in",
         {{1, 100}, {2, 128}, {3, 128}, {4, 128}, {5, 128}, {6, 128}, {7, 128}, {8, 156}},
         1,
         true,
         101,
         connectionOf(8, 155)},
        {"at the total, a user at the even share is closed while another has more",
         {{1, 100}, {2, 128}, {3, 128}, {4, 128}, {5, 128}, {6, 128}, {7, 128}, {8, 156}},
         2,
         false,
         128,
         -1},
        {"with a place per user left, a user with nothing parked still gets in", crowd, 5000, true, 1,
         connectionOf(1023, 1)},
        {"with a place per user left, a user with one is closed", crowd, 1, false, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryTurns turns;
        std::map<uid_t, size_t> offered;
        park(turns, c.parked, offered);
        // operator[] starts a user with nothing parked at 0, so the arriving descriptor differs
        // from every parked one.
        const int arriving = connectionOf(c.arriving, offered[c.arriving]);
        const Admission admission = turns.Admit(c.arriving, WaitingQuery{arriving, 1});
        EXPECT_EQ(c.parks, admission.parked);
        EXPECT_EQ(c.waitingOfUser, admission.waitingOfUser);
        EXPECT_EQ(c.gaveWay, admission.gaveWay.fd);

        // Every connection the turns kept comes out once; neither the refused one nor the
        // one that gave way ever does.
        size_t handedOut = 0;
        bool arrivingHandedOut = false;
        uid_t uid = 0;
        WaitingQuery query;
        // Each child is ended as soon as it starts, so no child limit stops the drain; the loop
        // stops only when nothing is left parked.
        for (pid_t child = 1; turns.Next(uid, query); ++child) {
            ASSERT_NE(c.gaveWay, query.fd);
            arrivingHandedOut = arrivingHandedOut || query.fd == arriving;
            ++handedOut;
            turns.Started(child, uid, query.tlsFlag);
            turns.Ended(child);
        }
        size_t parkedBefore = 0;
        for (const auto& [user, count] : c.parked) parkedBefore += count;
        EXPECT_EQ(c.parks, arrivingHandedOut);
        // For the user-6 row this is 1,024 parked, +1 arriving, −1 that gave way, so 1,024
        // connections are handed out.
        EXPECT_EQ(parkedBefore + (c.parks ? 1 : 0) - (c.gaveWay >= 0 ? 1 : 0), handedOut);
    }
}

struct NextCase {
    const char* name;
    std::vector<std::pair<uid_t, size_t>> running;  // query children live per user
    std::vector<std::pair<uid_t, size_t>> parked;
    std::vector<uid_t> served;  // whose connections get children, in order, until none may
};

// From the rows, the limits are 64 children in all and 48 for any user but root (uid 0). In the
// first row, user 3 has none running and goes ahead of users 1 and 2, who then alternate.
TEST(QueryTurns, AUserWithNoChildRunningGetsTheNextFreeChildFirst) {
    const NextCase cases[] = {
        {"a user with none running goes before users in turn who have one",
         {{1, 1}, {2, 1}},
         {{1, 2}, {2, 2}, {3, 1}},
         {3, 1, 2, 1, 2}},
        {"every user gets a first child before any gets a second", {}, {{1, 3}, {2, 2}, {3, 1}}, {1, 2, 3, 1, 2, 1}},
        {"a user joining later goes ahead of the second round", {{1, 5}}, {{1, 3}, {9, 1}}, {9, 1, 1, 1}},
        {"another user has at most 48 children", {{1, 47}}, {{1, 3}}, {1}},
        {"root may have every child", {{0, 63}}, {{0, 3}}, {0}},
        {"no child beyond 64, even for a user with none", {{1, 48}, {2, 16}}, {{3, 1}}, {}},
        {"a user at its limit leaves the others their turns", {{1, 48}, {2, 1}}, {{1, 2}, {2, 2}}, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryTurns turns;
        pid_t nextPid = 1;
        // These children are marked running before anything is parked, with distinct pids counting
        // up from 1.
        for (const auto& [uid, count] : c.running) {
            for (size_t i = 0; i < count; ++i) turns.Started(nextPid++, uid, 0);
        }
        std::map<uid_t, size_t> offered;
        park(turns, c.parked, offered);

        std::vector<uid_t> served;
        std::map<uid_t, size_t> takenOf;
        uid_t uid = 0;
        WaitingQuery query;
        // Unlike the admission test, children are never ended here, so each served query counts
        // toward the limits until Next refuses.
        while (turns.Next(uid, query)) {
            served.push_back(uid);
            // Within a user, connections come out in the order they were offered.
            EXPECT_EQ(connectionOf(uid, takenOf[uid]++), query.fd) << "a user's connections in arrival order";
            turns.Started(nextPid++, uid, query.tlsFlag);
        }
        EXPECT_EQ(c.served, served);
    }
}

TEST(QueryTurns, AnEndedChildGivesItsPlaceBackOnce) {
    QueryTurns turns;
    // Odd pids go to user 2 and even pids to user 1, all with TLS flag 1, so pid 2 is user 1's and
    // the 64 children fill the total.
    for (pid_t pid = 1; pid <= 64; ++pid) turns.Started(pid, 1 + pid % 2, 1);
    std::map<uid_t, size_t> offered;
    park(turns, {{5, 2}}, offered);
    uid_t uid = 0;
    WaitingQuery query;
    EXPECT_FALSE(turns.Next(uid, query));

    // A match needs the pid, the user and the TLS flag to agree; each following line changes one
    // of them.
    EXPECT_TRUE(turns.StartedFor(2, 1, 1));
    EXPECT_FALSE(turns.StartedFor(2, 1, 0)) << "another listener";
    EXPECT_FALSE(turns.StartedFor(2, 2, 1)) << "another user";
    EXPECT_FALSE(turns.StartedFor(99, 1, 1)) << "no child of the loop";
    turns.Ended(2);
    turns.Ended(2);   // reaped after it reported: no second place
    turns.Ended(99);  // not a query child
    EXPECT_FALSE(turns.StartedFor(2, 1, 1));
    ASSERT_TRUE(turns.Next(uid, query));
    EXPECT_EQ(5u, uid);
    turns.Started(100, uid, query.tlsFlag);
    EXPECT_FALSE(turns.Next(uid, query));
}

}  // namespace
