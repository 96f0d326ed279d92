/*
 * Checks the numbers of a zero-failure demonstration, sorts one lot's units against them, and
 * words the outcome. PlanFor takes the cycles each unit must pass from ZeroFailureCycles and
 * rounds them up. It then classifies each unit of the lot's name and kind, checking in a fixed
 * order. PlanText turns the resulting LotPlan into one sentence. The checks in PlanProblem use the
 * same option names as the command line.
 */
#include "report/plan.h"

#include <cmath>

#include "reliability/weibull.h"
#include "report/words.h"

namespace varnholt {

// Each test is written as !(in range), so a NaN fails it as well, because every comparison with
// NaN is false. Only the first problem found is returned, in the order target, reliability,
// confidence, beta.
std::string PlanProblem(const PlanNumbers& n) {
    // Below one cycle no count can show anything; past a shape of 100 the
    // Weibull is a step, no wear a bench measures.
    if (!(n.target >= 1 && n.target < 1e15))
        return "--target must be a number of cycles, 1 or more";
    if (!(n.reliability > 0 && n.reliability < 1)) {
        return "--reliability must lie between 0 and 1 (0.90 for 90 %)";
    }
    if (!(n.confidence > 0 && n.confidence < 1)) {
        return "--confidence must lie between 0 and 1 (0.90 for 90 %)";
    }
    if (!(n.beta > 0 && n.beta < 100)) {
        return "--beta must be a Weibull shape above 0 and below 100, such as 2";
    }
    return {};
}

LotPlan PlanFor(const LotFigures& lot, const std::vector<UnitFigures>& units,
                const PlanNumbers& n) {
    LotPlan plan;
    // The unit count given to ZeroFailureCycles is lot.units, not the number matched below.
    // Rounding up keeps a fractional requirement from being passed one cycle short. The result may
    // be infinite, a case PlanText words separately.
    plan.cyclesEach = std::ceil(ZeroFailureCycles(n.target, n.reliability, n.confidence, n.beta,
                                                  static_cast<double>(lot.units)));
    for (const UnitFigures& u : units) {
        // Only units of this lot and of this lot's kind are counted.
        if (u.lot != lot.lot || u.kind != lot.kind) continue;
        ++plan.units;
        // A failure at Count c leaves c - 1 cycles passed.
        const double passedCycles =
            u.failed ? static_cast<double>(*u.cyclesToFailure) - 1 : static_cast<double>(u.cycles);
        // Passing is tested first, so a failure after the target still counts as passed. With a
        // target of 1,000, a failure at Count 1,001 leaves 1,000 passed and counts as passed; a
        // failure at Count 1,000 leaves 999 and counts as failed.
        if (passedCycles >= plan.cyclesEach) {
            ++plan.passed;
        } else if (u.failed) {
            ++plan.failed;
        } else if (u.running) {
            ++plan.onTheWay;
            // least starts at -1 and keeps the lowest cycle count among running units.
            if (plan.least < 0 || u.cycles < plan.least) plan.least = u.cycles;
        } else {
            ++plan.stoppedShort;
        }
    }
    return plan;
}

std::string PlanText(const LotPlan& plan) {
    if (!std::isfinite(plan.cyclesEach)) {
        return "Plan: no number of cycles each of " + Counted(plan.units, "unit", "units") +
               " can pass shows it; assume a larger shape or test more units.";
    }
    std::string text = "Plan: " +
                       (plan.units == 1 ? std::string("its 1 unit")
                                        : "each of its " + Counted(plan.units, "unit", "units")) +
                       " must pass " + CyclesText(plan.cyclesEach) +
                       " cycles without a shutter failure; " + Thousands(plan.passed) +
                       " passed, " + Thousands(plan.onTheWay) + " on the way";
    if (plan.least >= 0) text += " (the least at " + Thousands(plan.least) + ")";
    text += ", " + Thousands(plan.stoppedShort) + " stopped short, " + Thousands(plan.failed) +
            " failed: ";
    // Broken is tested before Met, so a single failure outweighs any number of passes.
    text += plan.Broken() ? "broken, a failure before the target breaks a zero-failure plan."
            : plan.Met()  ? "met."
            : plan.stoppedShort > 0
                ? "still open (a unit stopped short passes if it is run on to the target)."
                : "still open.";
    return text;
}

}  // namespace varnholt
