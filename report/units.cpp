/*
 * Groups runs into units and units into lots, then works out each lot's life figures. Runs are
 * keyed by test kind, by whether they name a unit, and by the unit's name; an unnamed run stands
 * alone under its folder and file. Each unit's runs are sorted by their UTC start and walked in
 * order, adding cycles up to the first shutter failure. Units are then keyed by kind and lot, and
 * their failures and suspensions go to the Weibull fit, its B-life band and the Weibayes bound.
 * Overlapping runs, look-alike names and changing lots are added to the problems as text, and
 * counting goes on.
 */
#include "report/units.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <tuple>

#include "runlog/run_record.h"
#include "runlog/utf8_text.h"

namespace varnholt {
namespace {

// A log's start in UTC: from its record, or its header's local time read in
// this machine's zone.
int64_t StartUtc(const RunFigures& run) {
    return run.startedUtc ? *run.startedUtc : UtcOfLocalSeconds(run.started);
}

std::string Shown(const std::string& name) { return PrintableName(name, 80); }

std::string RunName(const RunFigures& run) {
    // A log in the top folder "." is named by its file alone, else as "folder/file". Unnamed runs
    // use this as their unit name.
    return run.folder == "." ? run.file : run.folder + "/" + run.file;
}

// Two runs of one unit at one time (two benches, or two logs of one folder)
// cannot both be its life: said, naming both; both stay counted.
void SayOverlaps(const std::string& unit,
                 const std::vector<std::pair<int64_t, const RunFigures*>>& runs,
                 std::vector<std::string>& problems) {
    // The runs arrive sorted by start. latest is the run, of those seen so far, that ends last, so
    // each run is checked only against it, and an overlap is said with that run, not with every
    // run it overlaps.
    const RunFigures* latest = nullptr;
    int64_t latestEnd = 0;
    for (const auto& [start, run] : runs) {
        // A run's end is its start plus the span from its header to its last row; a run with no
        // row ends where it starts. Example: start 1,000, header 500 and last row 800 give an end
        // of 1,300. A run starting at 1,200 is then said, but one starting at 1,300 is not, since
        // the test is strict.
        const int64_t end = start + (run->lastRow ? *run->lastRow - run->started : 0);
        if (latest != nullptr && start < latestEnd) {
            problems.push_back("Unit " + Shown(unit) + " ran in " + Shown(RunName(*latest)) +
                               " and in " + Shown(RunName(*run)) +
                               " at the same time; one shutter cannot run twice at once, yet "
                               "both runs were counted in its life: correct the unit in one of "
                               "their run records.");
        }
        // Updated even after an overlap, so the longest-reaching run stays the one later runs are
        // measured against.
        if (latest == nullptr || end > latestEnd) {
            latest = run;
            latestEnd = end;
        }
    }
}

// Names that differ only by case or by spaces around them are most likely
// one shutter typed twice; they stay apart, but are said.
void SayLookAlikes(const std::vector<UnitFigures>& units, std::vector<std::string>& problems) {
    std::map<std::pair<int, std::string>, std::vector<std::string>> alike;
    for (const UnitFigures& u : units) {
        if (!u.named) continue;
        // Only spaces are trimmed, and case is lowered with std::tolower on each byte. An
        // all-space name becomes an empty key.
        const size_t first = u.unit.find_first_not_of(' ');
        const size_t last = u.unit.find_last_not_of(' ');
        std::string key = first == std::string::npos ? "" : u.unit.substr(first, last - first + 1);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The kind is part of the key, so alike names in different test kinds are not said. Names
        // within one group are distinct, because units were keyed by their exact name.
        alike[{static_cast<int>(u.kind), key}].push_back(u.unit);
    }
    for (const auto& [key, names] : alike) {
        if (names.size() < 2) continue;
        std::string list;
        // Joined as "a and b", or "a, b and c" for three.
        for (size_t i = 0; i < names.size(); ++i) {
            list += (i == 0                  ? ""
                     : i + 1 == names.size() ? " and "
                                             : ", ") +
                    ("\"" + Shown(names[i]) + "\"");
        }
        problems.push_back("Units " + list +
                           " look like one shutter (they differ only by case or spaces); they "
                           "were counted apart: if they are one, correct their run records.");
    }
}

}  // namespace

UnitsAndLots BuildUnitsAndLots(const std::vector<RunFigures>& runs, double assumedBeta) {
    std::vector<const RunFigures*> all;
    all.reserve(runs.size());
    // Only pointers are taken and the runs are not copied; the other overload does the work.
    for (const RunFigures& run : runs) all.push_back(&run);
    return BuildUnitsAndLots(all, assumedBeta);
}

UnitsAndLots BuildUnitsAndLots(const std::vector<const RunFigures*>& runs, double assumedBeta) {
    UnitsAndLots out;
    // Unnamed runs never merge with a named unit of the same text.
    using Key = std::tuple<int, bool, std::string>;
    // Each run with its start in UTC, worked out once.
    using Started = std::pair<int64_t, const RunFigures*>;
    // The middle flag is true for unnamed runs. In the map's order, each kind therefore lists its
    // named units first, then its unnamed ones, each by name, and out.units follows that order.
    std::map<Key, std::vector<Started>> byUnit;
    for (const RunFigures* each : runs) {
        const RunFigures& run = *each;
        const bool named = !run.unit.empty();
        const std::string name = named ? run.unit : RunName(run);
        // An unnamed run's name is its folder and file, so it becomes a unit of its own unless two
        // runs share both.
        byUnit[{static_cast<int>(run.kind), !named, name}].emplace_back(StartUtc(run), &run);
    }
    out.units.reserve(byUnit.size());
    for (auto& [key, started] : byUnit) {
        // Stable, so runs starting in the same second keep the order they were given in.
        std::stable_sort(started.begin(), started.end(),
                         [](const Started& a, const Started& b) { return a.first < b.first; });
        std::vector<const RunFigures*> unitRuns;
        for (const Started& s : started) unitRuns.push_back(s.second);
        // Overlaps are said only for named units; an unnamed unit is a single log.
        if (!std::get<1>(key)) SayOverlaps(std::get<2>(key), started, out.problems);
        UnitFigures u;
        u.kind = static_cast<TestLogKind>(std::get<0>(key));
        u.named = !std::get<1>(key);
        u.unit = std::get<2>(key);
        std::string otherLot;
        for (const RunFigures* run : unitRuns) {
            u.runs.push_back({run->folder, run->file});
            if (!run->lot.empty()) {
                // otherLot keeps the lot that held before the latest change, so with lots A then B
                // the note names A and B.
                if (!u.lot.empty() && run->lot != u.lot) otherLot = u.lot;
                u.lot = run->lot;  // the newest that names one
            }
            // Runs after the first failure still name their lot and are listed, but add no cycles
            // or bench faults.
            if (u.failed) continue;  // its life ended before this run
            if (run->firstFailureCycle) {
                u.failed = true;
                // Example: a first run of 10,000 cycles with no failure, then a run whose first
                // shutter failure is at Count 2,500, gives 12,500 cycles to failure. Only the
                // bench faults before that failure are added.
                u.cyclesToFailure = u.cycles + *run->firstFailureCycle;
                u.cycles = *u.cyclesToFailure;
                u.benchFaults += run->benchFaultsBeforeFirstFailure;
            } else {
                u.cycles += run->cycles;
                u.benchFaults += run->benchFaults;
            }
        }
        if (!otherLot.empty()) {
            out.problems.push_back("The runs of unit " + Shown(u.unit) + " name different lots (" +
                                   Shown(otherLot) + " and " + Shown(u.lot) +
                                   "); it was counted in lot " + Shown(u.lot) +
                                   ", named by its newest run.");
        }
        const RunFigures& newest = *unitRuns.back();
        // The newest run by start decides whether the unit still runs: it needs a record that is
        // not marked ended and not taken as killed.
        u.running = newest.hasRecord && !newest.recordEnded && !newest.killed;
        out.units.push_back(std::move(u));
    }
    // Said once all units are built, since it compares names across them.
    SayLookAlikes(out.units, out.problems);
    std::map<std::pair<int, std::string>, LotFigures> lots;
    for (const UnitFigures& u : out.units) {
        // Keyed by kind and lot text, so units without a lot, named or not, share one lot of their
        // kind with no name.
        LotFigures& lot = lots[{static_cast<int>(u.kind), u.lot}];
        lot.lot = u.lot;
        lot.kind = u.kind;
        ++lot.units;
        if (u.named) ++lot.namedUnits;
        if (u.failed) {
            ++lot.failures;
            lot.life.failures.push_back(static_cast<double>(*u.cyclesToFailure));
        } else {
            ++lot.suspensions;
            if (u.running) ++lot.running;
            // A unit that ran no cycle tells the fit nothing.
            if (u.cycles > 0) lot.life.suspensions.push_back(static_cast<double>(u.cycles));
        }
    }
    for (auto& [key, lot] : lots) {
        // Without a fit there is no band, and weibullNote holds the reason; the Weibayes bound
        // below is still worked out.
        lot.weibull = FitWeibull(lot.life, lot.weibullNote);
        // The band is drawn only for lots a lab named.
        if (lot.weibull && lot.namedUnits > 0) {
            for (const double percent : kBandPercents) {
                lot.band90.push_back(BLifeInterval(lot.life, *lot.weibull, percent, 0.90));
            }
        }
        // Weibayes takes every unit's cycles, failed and suspended, together with the failure
        // count. Suspensions of zero cycles were already left out above.
        std::vector<double> cycles = lot.life.failures;
        cycles.insert(cycles.end(), lot.life.suspensions.begin(), lot.life.suspensions.end());
        lot.weibayes = WeibayesBound(lot.failures, cycles, assumedBeta);
        // No bound means no cycles were run at all. An infinite bound gets its own note.
        if (!lot.weibayes) {
            lot.weibayesNote = "no unit of the lot has run a cycle";
        } else if (!std::isfinite(lot.weibayes->etaLower90) ||
                   !std::isfinite(lot.weibayes->b10Lower90)) {
            lot.weibayesNote = "with the shape assumed the bound is beyond any count of cycles";
        }
        // Lots are listed in the map's order: by kind, then by lot text.
        out.lots.push_back(std::move(lot));
    }
    return out;
}

}  // namespace varnholt
