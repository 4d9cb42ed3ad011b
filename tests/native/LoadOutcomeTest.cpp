// The table of outcomes: each outcome's words and status tell it apart from
// every other, so that a script, a log collector or the user can tell how a
// load ended from any one of them.
#include "protocol/LoadOutcome.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<LoadOutcome> AllOutcomes() {
    std::vector<LoadOutcome> all;
    for (std::size_t i = 0; i < kLoadOutcomeCount; ++i)
        all.push_back(static_cast<LoadOutcome>(i));
    return all;
}

TEST(LoadOutcomes, EachIsToldApartByItsStatusAndEveryWord) {
    std::set<int> statuses;
    std::set<std::string> jsonNames, reasons, shortForms;
    for (const LoadOutcome outcome : AllOutcomes()) {
        const int i = static_cast<int>(outcome);
        EXPECT_TRUE(statuses.insert(ExitStatusOf(outcome)).second) << i;
        EXPECT_TRUE(jsonNames.insert(JsonOutcomeName(outcome)).second) << i;
        EXPECT_TRUE(reasons.insert(OutcomeReason(outcome)).second) << i;
        EXPECT_TRUE(shortForms.insert(OutcomeShort(outcome)).second) << i;
    }
}

// 1 and 2 are a failed command or a wrong command line, 126 and up a
// program that could not run or was killed by a signal.
TEST(LoadOutcomes, OnlyCompletionSucceedsAndFailuresKeepClearOfOtherStatuses) {
    for (const LoadOutcome outcome : AllOutcomes()) {
        const int status = ExitStatusOf(outcome);
        const bool completed = outcome == LoadOutcome::Completed;
        EXPECT_EQ(status == 0, completed) << status;
        if (!completed) {
            EXPECT_GE(status, 3);
            EXPECT_LE(status, 125);
            EXPECT_NE(EndTextOf(outcome), TextId::TransferSucceeded) << status;
        }
    }
}

} // namespace
