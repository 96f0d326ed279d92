// One way of writing figures, the text report's shape and per-kind totals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "report/report.h"
#include "runlog/run_record.h"
#include "tests/support/temp_dir.h"

namespace varnholt {
namespace {

using testing::WorkingFolder;

// Each case pairs a formatter's output with the exact text wanted, so one table pins the singular
// and plural choice, thousands grouping, rounding and the switch to exponent form.
TEST(Words, CountsCyclesShapesAndDatesAreWrittenOneWay) {
    // The int64 minimum is a case because its magnitude does not fit in int64. 9.3e18 is past the
    // int64 maximum of about 9.22e18, so it must stay in exponent form. CyclesWords(1.2) wants the
    // singular, so the word follows the rounded figure.
    const std::pair<std::string, std::string> cases[] = {
        {Counted(0, "unit", "units"), "0 units"},
        {Counted(1, "unit", "units"), "1 unit"},
        {Counted(2, "unit", "units"), "2 units"},
        {Counted(12000, "cycle", "cycles"), "12,000 cycles"},
        {Counted(1, "shutter failure", "shutter failures"), "1 shutter failure"},
        {Thousands(999), "999"},
        {Thousands(-1234567), "-1,234,567"},
        {Thousands(std::numeric_limits<int64_t>::min()), "-9,223,372,036,854,775,808"},
        {CyclesText(15584.9), "15,585"},
        {CyclesText(std::numeric_limits<double>::infinity()), "not finite"},
        {CyclesText(std::nan("")), "not finite"},
        {CyclesText(9.3e18), "9.3e+18"},  // never a wrapped integer
        {CyclesText(0.0435), "0.0435"},   // a bound below one cycle is no "0"
        {CyclesText(0.5), "0.5"},
        {CyclesText(0), "0"},
        {CyclesText(0.996), "1"},
        {CyclesWords(1), "1 cycle"},
        {CyclesWords(1.2), "1 cycle"},
        {CyclesWords(2), "2 cycles"},
        {ShapeText(1.67742), "1.68"},
        {ShapeText(16.181), "16.18"},
        {ShapeText(0.001234), "0.00123"},
        {ShapeText(2500), "2.5e+03"},
        {DateText(LocalSeconds(2026, 12, 8, 15 * 3600 + 7 * 60 + 9)), "2026-12-08 15:07"},
        {Utf8Prefix("\u03b2\u03b7ab", 3), "\u03b2\u03b7a"},
        {std::to_string(Utf8Length("MCBF\u2265")), "5"},
    };
    // EXPECT_EQ goes on after a mismatch, so one run reports every wrong case.
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// A cycle log of rows rows (its last a failure when failing) with a record
// naming its unit in lot L, or a power-cut log without one.
void WriteLog(const WorkingFolder& folder, TestLogKind kind, int number, int rows, bool failing,
              const std::string& unit) {
    // For cycle test number 1 this gives "cycle_log1.txt", the name the table test looks for.
    const std::string name = NamesOf(kind).prefix + std::to_string(number) + ".txt";
    // Lines end in CRLF, and a blank line separates the start line from the column header.
    std::string log = std::string(NamesOf(kind).title) +
                      "\r\nStarted on 12/1/2026 at 8:00:00 AM\r\n\r\n" + kLogColumns + "\r\n";
    // Rows are numbered from 1, so the last row's number equals rows, the count the record keeps.
    for (int i = 1; i <= rows; ++i) {
        // A passing cycle-test row ends in "NONE", but a passing power-cut row ends in an empty
        // field; only a failing log's last row is a failure.
        log += std::to_string(i) +
               (failing && i == rows             ? "\tFAILURE\t9:00:00 AM\tOpenShutter Error: JAM"
                : kind == TestLogKind::CycleTest ? "\tSUCCESS\t9:00:00 AM\tNONE"
                                                 : "\tSUCCESS\t9:00:00 AM\t") +
               "\r\n";
    }
    folder.Write(name, log);
    // With no unit, no record is written, so the log belongs to no lot.
    if (unit.empty()) return;
    RunRecord record;
    record.log = name;
    record.kind = NamesOf(kind).json;
    record.unit = unit;
    record.lot = "L";
    record.startedUtc = LocalSeconds(2026, 12, 1, 7 * 3600);
    record.ended = failing ? "failure" : "stopped";
    record.lastCount = rows;
    // The record is named after its log, which is how the report pairs the two.
    folder.Write(RunRecordName(name), RunRecordJson(record));
}

TEST(ReportTable, LotsFirstWithinAHundredColumnsAndTotalsPerKind) {
    WorkingFolder folder;
    // The runs sum to 9,400 cycles; the first three (i < 3) fail, giving 3 shutter failures.
    const int cycles[] = {1200, 1800, 2500, 900, 3000};
    for (int i = 0; i < 5; ++i) {
        WriteLog(folder, TestLogKind::CycleTest, i + 1, cycles[i], i < 3,
                 "SN-" + std::to_string(i + 1));
    }
    WriteLog(folder, TestLogKind::PowerCutTest, 1, 500, false, "");
    const Report report = BuildReport({"."});
    // Five cycle-test runs plus the one power-cut run.
    ASSERT_EQ(report.runs.size(), 6u);

    const std::string table = ReportTable(report);
    // rfind from position 0 checks that the table starts with the lot's heading.
    EXPECT_EQ(table.rfind("Lot L, cycle test\n", 0), 0u) << table;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        // Width is counted in code points, so a two-byte Greek letter takes one column.
        EXPECT_LE(Utf8Length(line), 100u) << line;
    }
    EXPECT_NE(table.find("\u03b2 "), std::string::npos);
    EXPECT_NE(table.find("cycle_log1.txt     SN-1 "), std::string::npos) << table;
    // Each kind apart: 9,400 cycle-test cycles, 500 power-cut ones, never 9,900.
    EXPECT_NE(table.find("Total, cycle test: 5 runs, 9,400 cycles, 3 shutter failures, 0 bench "
                         "faults;"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("Total, power cut test: 1 run, 500 cycles, 0 shutter failures"),
              std::string::npos)
        << table;
    // 9,900 would be the cycle-test and power-cut cycles added together.
    EXPECT_EQ(table.find("9,900"), std::string::npos);

    const std::string ascii = ReportTable(report, kAscii);
    EXPECT_NE(ascii.find("Weibull beta "), std::string::npos) << ascii;
    EXPECT_NE(ascii.find(", eta "), std::string::npos);
    // 0xCE is the first byte of the UTF-8 form of the Greek beta.
    EXPECT_EQ(ascii.find('\xce'), std::string::npos) << "a Greek letter in the ASCII table";
}

}  // namespace
}  // namespace varnholt
