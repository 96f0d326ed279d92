// A zero-failure plan judged by its own rule: each unit must pass t cycles
// without a shutter failure; what it does after t does not matter.
#include "report/plan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnholt {
namespace {

// cycles is the Count the unit reached, or for a failed unit the Count of the failing row. running
// marks a unit still under test.
struct Unit {
    int64_t cycles;
    bool failed, running;
};

std::vector<Unit> Many(int n, Unit u) { return std::vector<Unit>(static_cast<size_t>(n), u); }
// a is taken by value and returned with b's units appended.
std::vector<Unit> operator+(std::vector<Unit> a, const std::vector<Unit>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LotPlan, EachUnitIsJudgedAtTheTargetAndTheLotByAllOfThem) {
    // t = T (ln(1 - C) / (n ln R))^(1/beta), worked by hand (Python's math)
    // for T 15,000, R and C 0.90, beta 2: n 8 gives 24,792.2 and n 100
    // 7,012.3, rounded up to whole cycles. A failure at Count c passed c - 1.
    const struct {
        const char* what;
        std::vector<Unit> units;
        double cyclesEach;
        // In every case the four counts add up to the lot's size: 8, or 100 in the last case.
        int64_t passed, onTheWay, stoppedShort, failed;
        const char* verdict;
        const char* words;
    } cases[] = {
        {"8 late failures", Many(8, {50'000, true, false}), 24'793, 8, 0, 0, 0, "met",
         "8 passed, 0 on the way, 0 stopped short, 0 failed: met."},
        {"one early failure", Many(7, {30'000, false, false}) + Many(1, {10'000, true, false}),
         24'793, 7, 0, 0, 1, "broken", "1 failed: broken"},
        {"a failure on the target's own cycle",
         Many(7, {30'000, false, false}) + Many(1, {24'793, true, false}), 24'793, 7, 0, 0, 1,
         "broken", "broken"},
        {"a failure on the cycle after it",
         Many(7, {30'000, false, false}) + Many(1, {24'794, true, false}), 24'793, 8, 0, 0, 0,
         "met", "met."},
        {"one stopped short", Many(7, {30'000, false, false}) + Many(1, {20'000, false, false}),
         24'793, 7, 0, 1, 0, "open", "1 stopped short, 0 failed: still open (a unit stopped"},
        {"one still running short",
         Many(6, {30'000, false, false}) + Many(1, {20'000, false, true}) +
             Many(1, {24'793, false, true}),
         24'793, 7, 1, 0, 0, "open", "1 on the way (the least at 20,000)"},
        {"100 units, 24 suspended past t, 7 failures before it, 69 after",
         Many(24, {23'100, false, false}) + Many(7, {5'000, true, false}) +
             Many(69, {40'000, true, false}),
         7'013, 93, 0, 0, 7, "broken", "93 passed, 0 on the way, 0 stopped short, 7 failed"},
    };
    // t is 24,793 here. A failure at 24,793 passed only 24,792 and breaks the plan, while one at
    // 24,794 passed 24,793 and counts as passed. In the 100-unit case t is 7,013: the 24 suspended
    // at 23,100 and the 69 failing at 40,000 pass, and the 7 failing at 5,000 fail.
    for (const auto& c : cases) {
        LotFigures lot;
        lot.lot = "L";
        lot.units = static_cast<int64_t>(c.units.size());
        std::vector<UnitFigures> units;
        for (const Unit& each : c.units) {
            UnitFigures u;
            u.lot = "L";
            u.cycles = each.cycles;
            u.failed = each.failed;
            if (each.failed) u.cyclesToFailure = each.cycles;
            // A unit short of t counts as on the way while running and as stopped short once
            // stopped. A running unit already at t counts as passed.
            u.running = each.running;
            units.push_back(u);
        }
        UnitFigures elsewhere;  // another lot's unit is no part of this plan
        elsewhere.lot = "M";
        elsewhere.failed = true;
        elsewhere.cyclesToFailure = 1;
        units.push_back(elsewhere);
        // The numbers are target, reliability, confidence and beta, in the order the next test's
        // problems name them.
        const LotPlan plan = PlanFor(lot, units, {15'000, 0.90, 0.90, 2.0});
        EXPECT_EQ(plan.cyclesEach, c.cyclesEach) << c.what;
        // The plan's unit count comes from lot.units, not from the vector, which also holds the
        // other lot's unit.
        EXPECT_EQ(plan.units, lot.units) << c.what;
        EXPECT_EQ(plan.passed, c.passed) << c.what;
        EXPECT_EQ(plan.onTheWay, c.onTheWay) << c.what;
        EXPECT_EQ(plan.stoppedShort, c.stoppedShort) << c.what;
        EXPECT_EQ(plan.failed, c.failed) << c.what;
        EXPECT_STREQ(plan.Verdict(), c.verdict) << c.what;
        const std::string text = PlanText(plan);
        EXPECT_NE(text.find(c.words), std::string::npos) << c.what << ": " << text;
    }
}

// PlanProblem returns an empty string for sound numbers, or a sentence naming the first option at
// fault. Target 0, 0.5 and 1e300 are refused while 1 is taken; reliability 1.0, confidence 0, and
// beta 0, 100 or NaN are refused.
TEST(LotPlan, OneRuleForThePlansNumbers) {
    const struct {
        PlanNumbers numbers;
        const char* problem;  // the start of the sentence, empty when sound
    } cases[] = {
        {{15'000, 0.90, 0.90, 2.0}, ""},          {{1, 0.5, 0.99, 0.001}, ""},
        {{0, 0.90, 0.90, 2.0}, "--target"},       {{0.5, 0.90, 0.90, 2.0}, "--target"},
        {{1e300, 0.90, 0.90, 2.0}, "--target"},   {{1000, 1.0, 0.90, 2.0}, "--reliability"},
        {{1000, 0.90, 0.0, 2.0}, "--confidence"}, {{1000, 0.90, 0.90, 0.0}, "--beta"},
        {{1000, 0.90, 0.90, 100.0}, "--beta"},    {{1000, 0.90, 0.90, std::nan("")}, "--beta"},
    };
    for (const auto& c : cases) {
        const std::string problem = PlanProblem(c.numbers);
        EXPECT_EQ(problem.substr(0, std::string(c.problem).size()), c.problem) << problem;
        // An empty expected prefix matches any text, so this line is what makes a sound case
        // require no problem at all.
        EXPECT_EQ(problem.empty(), *c.problem == '\0') << problem;
    }
}

}  // namespace
}  // namespace varnholt
