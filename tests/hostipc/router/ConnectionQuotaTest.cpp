// The router's count of connections per peer uid, with small limits: each case admits
// and releases in order and names what must be refused.
#include "PipeRouterQuota.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int kPerUid = 2;
constexpr int kInAll = 5;

struct Step {
    bool admit;  // admit (else release) socket s
    int s;
    uid_t uid;
    bool admitted;  // what Admit answers; unused for a release
};

struct QuotaCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.name; }

Step admit(int s, uid_t uid, bool admitted) { return {true, s, uid, admitted}; }
Step release(int s) { return {false, s, 0, false}; }

const QuotaCase kCases[] = {
    {"third_of_one_uid_refused", {admit(10, 1000, true), admit(11, 1000, true), admit(12, 1000, false)}},
    {"other_uids_count_apart",
     {admit(10, 1000, true), admit(11, 1000, true), admit(12, 1001, true), admit(13, 1001, true),
      admit(14, 1000, false)}},
    {"release_frees_a_place", {admit(10, 1000, true), admit(11, 1000, true), release(10), admit(12, 1000, true)}},
    {"refused_socket_holds_nothing",
     {admit(10, 1000, true), admit(11, 1000, true), admit(12, 1000, false), release(12), admit(13, 1000, false)}},
    {"release_of_an_unknown_socket_changes_nothing",
     {admit(10, 1000, true), release(99), admit(11, 1000, true), admit(12, 1000, false)}},
    {"root_held_to_the_total_only",
     {admit(10, 0, true), admit(11, 0, true), admit(12, 0, true), admit(13, 0, true), admit(14, 0, true),
      admit(15, 0, false)}},
    {"total_refuses_every_uid",
     {admit(10, 1000, true), admit(11, 1000, true), admit(12, 1001, true), admit(13, 1001, true), admit(14, 1002, true),
      admit(15, 1002, false), admit(16, 0, false), release(10), admit(17, 1002, true)}},
    {"a_socket_number_used_again_after_its_release",
     {admit(10, 1000, true), release(10), admit(10, 1001, true), admit(11, 1001, true), admit(12, 1001, false),
      admit(13, 1000, true)}},
};

class ConnectionQuotaCases : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(ConnectionQuotaCases, AdmitsWithinTheLimitsOfEachUidAndOfAll) {
    PipeRouter::ConnectionQuota quota(kPerUid, kInAll);
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(++stepNumber));
        if (step.admit) {
            EXPECT_EQ(quota.Admit(step.s, step.uid), step.admitted);
        } else {
            quota.Release(step.s);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionQuotaCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
