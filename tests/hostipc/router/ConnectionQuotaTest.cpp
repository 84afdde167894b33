// The router's count of connections per peer uid, with small limits: each case admits
// and releases in order and names what must be refused, and by which limit.
#include "PipeRouterQuota.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Small limits make each case short: at most 2 connections for one uid and 5 across all uids.
constexpr int kPerUid = 2;
constexpr int kInAll = 5;
// The cases show that root is never refused and never counted in either limit.
constexpr uid_t kRoot = 0;

using PipeRouter::Admission;
constexpr Admission kIn = Admission::kAdmitted;
constexpr Admission kAccountFull = Admission::kAccountAtLimit;
constexpr Admission kAllFull = Admission::kAllAtLimit;

// One step of a case, applied in order to the same quota.
struct Step {
    bool admit;  // admit (else release) socket s
    int s;
    uid_t uid;
    Admission admission;  // what Admit answers; unused for a release
};

struct QuotaCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.name; }

Step admit(int s, uid_t uid, Admission admission) { return {true, s, uid, admission}; }
// A release only uses the socket number; the uid and the kIn answer are placeholders.
Step release(int s) { return {false, s, 0, kIn}; }

// In total_refuses_every_uid_but_root, sockets 10 to 14 fill the total of 5. Socket 15 for uid
// 1002, which holds only one, is then refused as kAllFull, while root's 17 is admitted.
// release(10) frees one place, so 18 gets in. When a uid is at its own limit and the total is full
// too, the account limit is the one reported.
const QuotaCase kCases[] = {
    {"third_of_one_uid_refused", {admit(10, 1000, kIn), admit(11, 1000, kIn), admit(12, 1000, kAccountFull)}},
    {"other_uids_count_apart",
     {admit(10, 1000, kIn), admit(11, 1000, kIn), admit(12, 1001, kIn), admit(13, 1001, kIn),
      admit(14, 1000, kAccountFull)}},
    {"release_frees_a_place", {admit(10, 1000, kIn), admit(11, 1000, kIn), release(10), admit(12, 1000, kIn)}},
    {"refused_socket_holds_nothing",
     {admit(10, 1000, kIn), admit(11, 1000, kIn), admit(12, 1000, kAccountFull), release(12),
      admit(13, 1000, kAccountFull)}},
    {"release_of_an_unknown_socket_changes_nothing",
     {admit(10, 1000, kIn), release(99), admit(11, 1000, kIn), admit(12, 1000, kAccountFull)}},
    {"root_held_to_no_limit",
     {admit(10, kRoot, kIn), admit(11, kRoot, kIn), admit(12, kRoot, kIn), admit(13, kRoot, kIn), admit(14, kRoot, kIn),
      admit(15, kRoot, kIn), admit(16, kRoot, kIn)}},
    {"total_refuses_every_uid_but_root",
     {admit(10, 1000, kIn), admit(11, 1000, kIn), admit(12, 1001, kIn), admit(13, 1001, kIn), admit(14, 1002, kIn),
      admit(15, 1002, kAllFull), admit(16, 1003, kAllFull), admit(17, kRoot, kIn), release(10), admit(18, 1002, kIn)}},
    {"root_takes_no_place_in_the_total",
     {admit(10, kRoot, kIn), admit(11, kRoot, kIn), admit(12, kRoot, kIn), admit(13, 1000, kIn), admit(14, 1000, kIn),
      admit(15, 1001, kIn), admit(16, 1001, kIn), admit(17, 1002, kIn), admit(18, 1003, kAllFull)}},
    {"roots_release_frees_no_place_of_the_others",
     {admit(10, kRoot, kIn), admit(11, 1000, kIn), admit(12, 1000, kIn), admit(13, 1001, kIn), admit(14, 1001, kIn),
      admit(15, 1002, kIn), release(10), admit(16, 1003, kAllFull)}},
    {"an_account_at_its_own_limit_is_told_so_at_the_total",
     {admit(10, 1000, kIn), admit(11, 1000, kIn), admit(12, 1001, kIn), admit(13, 1001, kIn), admit(14, 1002, kIn),
      admit(15, 1000, kAccountFull), admit(16, 1002, kAllFull)}},
    {"a_socket_number_used_again_after_its_release",
     {admit(10, 1000, kIn), release(10), admit(10, 1001, kIn), admit(11, 1001, kIn), admit(12, 1001, kAccountFull),
      admit(13, 1000, kIn)}},
};

class ConnectionQuotaCases : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(ConnectionQuotaCases, AdmitsWithinTheLimitsOfEachUidAndOfAll) {
    // A new quota for each case, so no count carries over from one case to the next.
    PipeRouter::ConnectionQuota quota(kPerUid, kInAll);
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        // Numbers the steps from 1 in any failure message, so the failing step of a long case can
        // be found.
        SCOPED_TRACE("step " + std::to_string(++stepNumber));
        if (step.admit) {
            EXPECT_EQ(quota.Admit(step.s, step.uid), step.admission);
        } else {
            quota.Release(step.s);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionQuotaCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
