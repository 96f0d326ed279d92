#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/units.h"

namespace varnholt {

// The numbers of a zero-failure demonstration: reliability at the target
// cycles with the confidence, the Weibull shape assumed.
struct PlanNumbers {
    double target = 0, reliability = 0.90, confidence = 0.90, beta = 2.0;
};
// Why the numbers make no plan ("--target must be a number of cycles, 1 or
// more"), in the words of the options that give them; empty when they do.
// One rule for the report's --plan and --target and for the board.
std::string PlanProblem(const PlanNumbers& numbers);

// A zero-failure demonstration over one lot: each unit must pass cyclesEach
// without a shutter failure. A unit has passed once its life reached that
// without a shutter failure, whatever came after; failed when a shutter
// failure came at or before it; is on the way while its run goes on short
// of it; stopped short when its last run ended short of it (it may still
// pass if it is run on).
struct LotPlan {
    double cyclesEach = 0;
    int64_t units = 0;
    int64_t passed = 0, onTheWay = 0, stoppedShort = 0, failed = 0;
    int64_t least = -1;  // the fewest cycles of a unit on the way, -1 for none
    bool Met() const { return units > 0 && passed == units; }
    bool Broken() const { return failed > 0; }
    // "met", "broken" or "open".
    const char* Verdict() const { return Broken() ? "broken" : Met() ? "met" : "open"; }
};
LotPlan PlanFor(const LotFigures& lot, const std::vector<UnitFigures>& units,
                const PlanNumbers& numbers);
// "Plan: each of its 8 units must pass 24,793 cycles without a shutter
// failure; 8 passed, 0 on the way, 0 stopped short, 0 failed: met."
std::string PlanText(const LotPlan& plan);

}  // namespace varnholt
