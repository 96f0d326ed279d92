// varnholt-report: every run of one or more bench folders summarised, as a
// table, as JSON, as a PDF report or as chart images. Needs no display.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "charts/run_charts.h"
#include "charts/weibull_plot.h"
#include "reliability/weibull.h"
#include "report/plan.h"
#include "report/report.h"
#include "report_program/assign_unit.h"
#include "report_program/pdf_report.h"
#include "report_program/png_file.h"
#include "report_program/terminal.h"
#include "runlog/json.h"
#include "runlog/log_format.h"
#include "runlog/run_record.h"
#include "runlog/utf8_text.h"

namespace {

using namespace varnholt;
namespace fs = std::filesystem;

// The text Parse prints to standard output for --help or -h, after which main exits 0 without
// reading any log.
constexpr char kHelp[] =
    "Usage: varnholt-report [--json] [--beta B] [--png DIR] [PATH...]\n"
    "       varnholt-report --pdf FILE [--runs] [--since TIME] [--target T\n"
    "                       [--reliability R] [--confidence C] [--beta B]] [PATH...]\n"
    "       varnholt-report --plan --target T [--reliability R] [--confidence C]\n"
    "                       [--beta B] (--units N | --cycles T) [--json]\n"
    "       varnholt-report --assign-unit SERIAL [--lot LOT] FILE...\n"
    "Summarises Varnholt's test logs: cycles, failures, mean cycles between failures\n"
    "with its 90 % lower bound, cycle and move times, the Laplace trend and the\n"
    "failure modes of each run, and the total of each folder; the units (shutters)\n"
    "over their runs and each lot's Weibull life with its bounds.\n"
    "  PATH        a bench folder (its cycle_log<N>.txt and powercut_log<N>.txt) or\n"
    "              one log file; the current folder when none is given\n"
    "  --json      print the figures as JSON instead of the table\n"
    "  --pdf FILE  also write a report: a summary page (each lot's life in words and a\n"
    "              small plot, each folder's recent runs and failures), a page or\n"
    "              more per lot (its plot and all its units), and the run table\n"
    "  --runs      with --pdf: a page of charts and failure modes for each run too\n"
    "  --since TIME  with --pdf: the runs the summary lists, those with rows since\n"
    "              TIME (local, 2026-12-09 or \"2026-12-09 08:00\"); the last 24 h of\n"
    "              the newest run when not given\n"
    "  --target T  with --pdf: judge each lot by the zero-failure plan --plan works\n"
    "              out for its units (with --reliability, --confidence and --beta)\n"
    "  --png DIR   also write each run's charts as PNG images into DIR\n"
    "  --beta B    the Weibull shape the Weibayes bound assumes (default 2.0)\n"
    "  --plan      how many cycles each of N units (--units) must pass without a\n"
    "              shutter failure, or how many units must pass T cycles (--cycles),\n"
    "              to show reliability R (default 0.90) at the target T cycles with\n"
    "              confidence C (default 0.90), the shape B assumed\n"
    "  --assign-unit SERIAL [--lot LOT] FILE...\n"
    "              give old logs without a run record one naming their unit\n"
    "  --help, --version\n"
    "Exit status: 0 when something could be reported (even with problem files),\n"
    "1 when nothing could, 2 for a bad argument. See varnholt-report(1).\n";

struct Arguments {
    bool json = false, runs = false;
    std::optional<int64_t> since;
    std::string pdf, png;
    std::vector<std::string> paths;
    double beta = 2.0;
    bool plan = false;
    bool targetGiven = false;
    double target = 0, reliability = 0.90, confidence = 0.90, units = 0, cycles = 0;
    bool assign = false;
    std::string unit, lot;
};

// A number for an option, whole text read: "1e6" and "1000000" alike.
bool Number(const char* text, double& value) {
    // strtod accepts leading blanks and forms such as "1e6". A read of "" or "x" leaves end at
    // text. "3x" leaves end on 'x'. "inf", "nan" and an overflow to infinity fail isfinite.
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// 0: go on; otherwise the exit status.
int Parse(int argc, char* argv[], Arguments& a) {
    bool onlyPaths = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument, a lone "-" or anything after "--" is taken as a path, never as an
        // option.
        if (onlyPaths || arg.empty() || arg[0] != '-' || arg == "-") {
            a.paths.push_back(arg);
        } else if (arg == "--") {
            onlyPaths = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return -1;
        } else if (arg == "--version") {
            std::printf("varnholt-report %s\n", VARNHOLT_VERSION);
            return -1;
        } else if (arg == "--json") {
            a.json = true;
        } else if (arg == "--plan") {
            a.plan = true;
        } else if (arg == "--runs") {
            a.runs = true;
        } else if (arg == "--since") {
            int64_t when = 0;
            if (i + 1 >= argc || !ParseIsoLocalText(argv[i + 1], when)) {
                std::fputs(
                    "varnholt-report: --since needs a local time after it, such as "
                    "2026-12-09 or \"2026-12-09 08:00\".\n",
                    stderr);
                return 2;
            }
            a.since = when;
            ++i;
        } else if (arg == "--beta" || arg == "--target" || arg == "--reliability" ||
                   arg == "--confidence" || arg == "--units" || arg == "--cycles") {
            // All six numeric options share one read and one message; the pointer only picks which
            // field receives the value.
            double* value = arg == "--beta"          ? &a.beta
                            : arg == "--target"      ? &a.target
                            : arg == "--reliability" ? &a.reliability
                            : arg == "--confidence"  ? &a.confidence
                            : arg == "--units"       ? &a.units
                                                     : &a.cycles;
            if (i + 1 >= argc || !Number(argv[i + 1], *value)) {
                std::fprintf(stderr,
                             "varnholt-report: %s needs a number after it; see "
                             "varnholt-report --help.\n",
                             arg.c_str());
                return 2;
            }
            // Only --target needs this flag, since a target of 0 could not otherwise be told from
            // no target at all.
            if (arg == "--target") a.targetGiven = true;
            ++i;
        } else if (arg == "--assign-unit" || arg == "--lot") {
            if (i + 1 >= argc) {
                std::fprintf(stderr,
                             "varnholt-report: %s needs a name after it; see "
                             "varnholt-report --help.\n",
                             arg.c_str());
                return 2;
            }
            // The name is consumed before it is checked, so a refused name still ends the parse
            // with 2. An empty --lot passes whenever UnitNameProblem accepts it and leaves the lot
            // empty. An empty serial is always refused.
            const std::string name = argv[++i];
            const std::string problem = UnitNameProblem(name, arg == "--lot" ? "lot" : "unit");
            if (!problem.empty() || (arg == "--assign-unit" && name.empty())) {
                std::fprintf(stderr, "varnholt-report: %s\n",
                             problem.empty() ? "--assign-unit needs a serial number that is not "
                                               "empty."
                                             : problem.c_str());
                return 2;
            }
            if (arg == "--lot") {
                a.lot = name;
            } else {
                a.assign = true;
                a.unit = name;
            }
        } else if (arg == "--pdf" || arg == "--png") {
            // An empty string after --pdf or --png is refused here, so OutputProblem never sees an
            // empty name for an option that was given.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr,
                             "varnholt-report: %s needs a %s name after it; see "
                             "varnholt-report --help.\n",
                             arg.c_str(), arg == "--pdf" ? "file" : "folder");
                return 2;
            }
            (arg == "--pdf" ? a.pdf : a.png) = argv[++i];
        } else {
            std::fprintf(stderr,
                         "varnholt-report: '%s' is not an option of varnholt-report; "
                         "see varnholt-report --help.\n",
                         arg.c_str());
            return 2;
        }
    }
    // Returns 2, so each check below can be written as return refuse(...).
    const auto refuse = [](const std::string& wrong) {
        std::fprintf(stderr, "varnholt-report: %s; see varnholt-report --help.\n", wrong.c_str());
        return 2;
    };
    // The plan's numbers, for --plan and for --pdf --target alike; the shape
    // also for the Weibayes bound, by the same rule.
    const std::string planProblem =
        a.plan || a.targetGiven
            ? PlanProblem({a.targetGiven ? a.target : 1, a.reliability, a.confidence, a.beta})
            : PlanProblem({1, 0.90, 0.90, a.beta});
    if (!planProblem.empty()) return refuse(planProblem);
    if (a.plan) {
        if (!a.targetGiven)
            return refuse("--plan needs --target, the cycles to show reliability at");
        // Worked cases. "--units 3" passes. "--units 2.5" is refused as not whole. "--cycles 0.5"
        // or "--cycles -5" trips the first test. Giving both, or neither, makes
        // (units>0)==(cycles>0) true and is refused. "--units -2" with no --cycles counts as
        // neither.
        const char* wrong = a.cycles != 0 && !(a.cycles >= 1 && std::isfinite(a.cycles))
                                ? "--cycles must be a number of cycles, 1 or more"
                            : (a.units > 0) == (a.cycles > 0)
                                ? "give either --units (above 0) or --cycles (above 0)"
                            : a.units > 0 && a.units != std::floor(a.units)
                                ? "--units must be a whole number"
                                : nullptr;
        // The checks below are skipped for --plan; main goes to Plan before looking at any path or
        // output option.
        return wrong != nullptr ? refuse(wrong) : 0;
    }
    // since is an optional, so it counts here only when --since was given.
    if (a.pdf.empty() && (a.runs || a.since || a.targetGiven)) {
        std::fputs(
            "varnholt-report: --runs, --since and --target (without --plan) go with "
            "--pdf FILE.\n",
            stderr);
        return 2;
    }
    if (a.assign && a.paths.empty()) {
        std::fputs("varnholt-report: --assign-unit needs one or more log files after it.\n",
                   stderr);
        return 2;
    }
    if (!a.assign && !a.lot.empty()) {
        std::fputs("varnholt-report: --lot goes with --assign-unit.\n", stderr);
        return 2;
    }
    if (a.paths.empty()) a.paths.push_back(".");
    return 0;
}

// Counts and cycles as every page writes them: "2,090,663".
std::string Whole(double value) { return CyclesText(value); }

// %g keeps at most six significant digits. A reliability of 0.9 times 100 prints as "90", not
// "90.00000000000001".
std::string Plain(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A count in JSON: a whole number while one is exact, null when there is none.
Json Count(double value) {
    if (!std::isfinite(value)) return nullptr;
    if (std::abs(value) < 9e15) return static_cast<int64_t>(value);
    return value;
}

// With --units, ZeroFailureCycles gives the cycles each unit must pass. Otherwise ZeroFailureUnits
// gives the units that must pass --cycles. Either way the result is rounded up to a whole count
// and goes into both the JSON and a sentence. An infinite result replaces the sentence with a
// note. Only one of the two forms is printed, and the exit status is always 0.
int Plan(const Arguments& a) {
    Json json = {{"target", Count(a.target)},
                 {"reliability", a.reliability},
                 {"confidence", a.confidence},
                 {"beta", a.beta}};
    std::string text;
    const std::string shown = "reliability " + Plain(a.reliability * 100) + " % at " +
                              Whole(a.target) + " cycles with " + Plain(a.confidence * 100) +
                              " % confidence (Weibull shape " + Plain(a.beta) + " assumed)";
    // Past what a double holds the demonstration asks the impossible: said,
    // and null in JSON, never "inf".
    std::string note;
    if (a.units > 0) {
        // ceil rounds toward the larger count, so a demonstration run to the printed number is
        // never shorter than the computed one.
        const double each =
            std::ceil(ZeroFailureCycles(a.target, a.reliability, a.confidence, a.beta, a.units));
        json["units"] = Count(a.units);
        json["cycles_each"] = Count(each);
        if (std::isfinite(each)) {
            text = (a.units == 1 ? std::string("The shutter must pass ")
                                 : "Each of " + Whole(a.units) + " shutters must pass ") +
                   Whole(each) + " cycles without a shutter failure to show " + shown + ".\n";
        } else {
            note = "no number of cycles each of " + Whole(a.units) + " shutters can pass shows " +
                   shown +
                   ": the cycles needed are beyond any count; assume a larger --beta or "
                   "test more units";
        }
    } else {
        // A computed count of 0 or less still asks for one shutter.
        const double units = std::max(
            1.0,
            std::ceil(ZeroFailureUnits(a.target, a.reliability, a.confidence, a.beta, a.cycles)));
        json["cycles_each"] = Count(a.cycles);
        json["units_needed"] = Count(units);
        if (std::isfinite(units)) {
            text = Whole(units) +
                   (units == 1 ? " shutter must pass " : " shutters must each pass ") +
                   Whole(a.cycles) + " cycles without a shutter failure to show " + shown + ".\n";
        } else {
            note = "no number of shutters passing " + Whole(a.cycles) + " cycles each shows " +
                   shown + ": the units needed are beyond any count; test each for more cycles";
        }
    }
    // The JSON keeps the note as built, starting in lower case. The text capitalises its first
    // letter and ends it with a full stop: "No number of cycles …".
    if (!note.empty()) {
        json["note"] = note;
        note[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(note[0])));
        text = note + ".\n";
    }
    const std::string out = a.json ? JsonText(json) + "\n" : text;
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// Each file is tried on its own, so one failure does not stop the rest. AssignUnit fills sentence
// in both cases: it is printed to stdout on success and to stderr on failure. The status is 1 if
// any file failed.
int Assign(const Arguments& a) {
    int status = 0;
    for (const std::string& path : a.paths) {
        std::string sentence;
        if (AssignUnit(path, a.unit, a.lot, sentence)) {
            std::printf("Wrote %s\n", sentence.c_str());
        } else {
            std::fprintf(stderr, "varnholt-report: %s\n", sentence.c_str());
            status = 1;
        }
    }
    return status;
}

// Every log-derived name reaching Qt here (file, folder, lot) goes through ValidUtf8 first.
QString Q(const std::string& text) { return QString::fromStdString(ValidUtf8(text)); }

// Eight hex digits of FNV-1a over the text's bytes: a file name part that
// tells two texts apart where their cleaned names are alike.
QString ShortHash(const std::string& text) {
    // These are FNV's 32-bit offset basis and prime; the product wraps modulo 2^32 in uint32_t.
    // QString::number drops leading zeros, so rightJustified pads back to eight digits, e.g.
    // "abc1234" becomes "0abc1234".
    uint32_t hash = 2166136261u;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return QString::number(hash, 16).rightJustified(8, QLatin1Char('0'));
}

// A folder as a part of an image's name: its own name as the disk has it
// ("./x" and "../x" are "x"), never hidden, never a path; two folders of one
// name told apart by a short hash of where they are.
std::map<std::string, QString> FolderTags(const std::vector<std::string>& folders) {
    std::map<std::string, QString> tags;
    std::map<QString, int> uses;
    std::map<std::string, std::string> where;
    for (const std::string& folder : folders) {
        std::error_code error;
        // weakly_canonical makes "./x" and "../x" real paths. If that fails, lexically_normal is
        // used instead, which can leave "." or ".." as the last part.
        fs::path real = fs::weakly_canonical(fs::absolute(folder, error), error);
        if (error) real = fs::path(folder).lexically_normal();
        std::string name = real.filename().string();
        // A path ending in a separator, or the "." or ".." left by lexically_normal, has no usable
        // last part, so the parent's name is taken.
        if (name.empty() || name == "." || name == "..")
            name = real.parent_path().filename().string();
        QString tag;
        // Only the first 40 characters are kept. Anything but a letter, digit, '-' or '_' becomes
        // '_', so a leading '.' turns into '_'. Stripping leading '_' then keeps the tag from
        // naming a hidden file.
        for (const QChar c : Q(name).left(40)) {
            tag += c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')
                       ? c
                       : QLatin1Char('_');
        }
        while (tag.startsWith(QLatin1Char('_'))) tag.remove(0, 1);
        if (tag.isEmpty()) tag = QStringLiteral("folder");
        tags[folder] = tag;
        where[folder] = real.string();
        ++uses[tag];
    }
    // This second pass runs only after every tag is counted. For example, "a/data" and "b/data"
    // both clean to "data" and become "data-" plus a hash of each resolved path.
    for (auto& [folder, tag] : tags) {
        if (uses[tag] < 2) continue;
        tag += QLatin1Char('-') + ShortHash(where[folder]);
    }
    return tags;
}

// chop(4) drops the ".txt" ending of a log name. The folder tag is prefixed only when several
// folders are reported, so one folder gives "cycle_log3-<chart>.png".
QString ImageName(const Report& report, const std::map<std::string, QString>& tags, size_t run,
                  RunChart chart) {
    const RunFigures& r = report.runs[run];
    QString base = Q(r.file);
    base.chop(4);  // .txt
    if (report.folders.size() > 1) base = tags.at(r.folder) + QLatin1Char('-') + base;
    return base + QLatin1Char('-') + RunChartFileTag(chart) + QStringLiteral(".png");
}

// A file name for a lot's plot: the lot's letters and digits alone, so no
// lot name becomes a path; where that changed the name (SAME? and SAME*, or
// two names alike in their first 40 characters) a short hash of the whole
// name keeps each lot's file its own.
QString LotImageName(const LotFigures& lot) {
    const QString given = Q(lot.lot);
    QString name;
    // Unlike a folder tag, '_' is also replaced here. Only letters, digits and '-' survive, and
    // then only in the first 40 characters.
    for (const QChar c : given.left(40)) {
        name += c.isLetterOrNumber() || c == QLatin1Char('-') ? c : QLatin1Char('_');
    }
    const bool unnamed = given.isEmpty();
    if (unnamed) name = QStringLiteral("unnamed");
    // A hash is added when cleaning or truncating changed a named lot, and also when a lot is
    // itself called "unnamed" in any case. That keeps its file apart from the empty lot's
    // "lot-unnamed-…".
    if ((name != given && !unnamed) ||
        (!unnamed && name.compare(QLatin1String("unnamed"), Qt::CaseInsensitive) == 0)) {
        name += QLatin1Char('-') + ShortHash(lot.lot);
    }
    // The kind's JSON name keeps two kinds of the same lot in separate files.
    return QStringLiteral("lot-") + name + QLatin1Char('-') +
           QString::fromLatin1(NamesOf(lot.kind).json) + QStringLiteral("-weibull.png");
}

// Adds the path and WritePngFile's reason to a sentence on stderr. The caller only sees true or
// false.
bool WritePng(const QImage& image, const QString& path) {
    std::string why;
    if (WritePngFile(image, path, why)) return true;
    std::fprintf(stderr,
                 "varnholt-report: cannot write %s (%s); check that the folder can be written "
                 "and the disk is not full.\n",
                 path.toLocal8Bit().constData(), why.c_str());
    return false;
}

// Builds one job per run per chart in kRunCharts, plus one per lot with named units. It then runs
// the jobs on a pool and returns false if any job failed. The jobs hold references to report, dir
// and tags; these stay alive because every thread is joined before the function returns.
bool WritePngs(const Report& report, const std::string& folder) {
    QDir dir(Q(folder));
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr,
                     "varnholt-report: cannot make the folder %s for the images; give "
                     "--png a folder that can be written.\n",
                     folder.c_str());
        return false;
    }
    // Each image is drawn and compressed on its own, on every core: QPainter
    // on a QImage and the PNG writer are reentrant.
    const std::map<std::string, QString> tags = FolderTags(report.folders);
    std::vector<std::function<bool()>> jobs;
    for (size_t i = 0; i < report.runs.size(); ++i) {
        for (const RunChart chart : kRunCharts) {
            jobs.emplace_back([&report, &dir, &tags, i, chart] {
                // One canvas a thread: a fresh 2 MB image each time costs its
                // page faults again.
                thread_local QImage image(1200, 600, QImage::Format_RGB888);
                // The thread_local image keeps the previous chart's pixels, so it is filled white
                // before each drawing.
                image.fill(Qt::white);
                QPainter painter(&image);
                painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 6));
                DrawRunChart(painter, QRectF(0, 0, 1200, 600), chart, report.series[i]);
                painter.end();
                return WritePng(image, dir.filePath(ImageName(report, tags, i, chart)));
            });
        }
    }
    for (const LotFigures& lot : report.unitsAndLots.lots) {
        // Old logs without records are no lot a lab has named.
        if (lot.namedUnits == 0) continue;
        jobs.emplace_back([&lot, &dir] {
            // Lot plots are fewer and of another size, so each gets a fresh image rather than the
            // per-thread canvas.
            QImage image(1000, 800, QImage::Format_RGB888);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 6));
            DrawWeibullPlot(painter, QRectF(0, 0, 1000, 800), lot);
            painter.end();
            return WritePng(image, dir.filePath(LotImageName(lot)));
        });
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        // next++ is atomic, so each index goes to exactly one worker. Once a job fails, no worker
        // takes another job, but jobs already running finish.
        for (size_t i; !failed && (i = next++) < jobs.size();) {
            if (!jobs[i]()) failed = true;
        }
    };
    // Four workers a core (16 at most, a 2 MB canvas each): each image is
    // flushed to the disk before it takes its name, and while workers wait on
    // that (milliseconds each when the disk is busy) the others draw and
    // compress. 120 charts: 0.45 s on one worker a core here, 0.33 s.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>({jobs.size(), 4 * cores, 16});
    std::vector<std::thread> threads;
    // The calling thread is itself one of the workers, so only workers−1 threads are started. With
    // no jobs none are started, and work() finds nothing to do.
    for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    return !failed;
}

// Where the PDF and the images go, looked at before any log is read: a
// sentence when they cannot go there, empty when they can.
std::string OutputProblem(const Arguments& a) {
    std::error_code error;
    if (!a.pdf.empty()) {
        // A missing PDF is not an error: the status error is ignored, and not-found is neither a
        // folder nor an existing file. For "report.pdf" the parent part is empty and is read as
        // ".".
        const fs::file_status status = fs::status(a.pdf, error);
        fs::path folder = fs::path(a.pdf).parent_path();
        if (folder.empty()) folder = ".";
        if (fs::is_directory(status)) {
            return "--pdf " + a.pdf + " is a folder; give the name of the PDF file to write.";
        }
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            return "--pdf " + a.pdf +
                   " is not a plain file; give the name of the PDF file to write.";
        }
        if (!fs::is_directory(folder, error)) {
            return "the folder " + folder.string() + " of --pdf " + a.pdf +
                   " does not exist; make it, or give a file in a folder that does.";
        }
    }
    if (!a.png.empty()) {
        // A missing --png folder passes, since WritePngs makes it; only an existing non-folder is
        // refused.
        const fs::file_status status = fs::status(a.png, error);
        if (fs::exists(status) && !fs::is_directory(status)) {
            return "--png " + a.png + " is a file, not a folder; give a folder for the images.";
        }
    }
    return {};
}

}  // namespace

// The order of work is: parse, then --plan or --assign-unit, which read no logs. Next the output
// places are checked, and only then are the logs read and the figures printed. Drawing comes last.
// The exit status is 1 when no run was found or an image or PDF could not be written, and 2 for a
// bad argument.
int main(int argc, char* argv[]) {
    Arguments arguments;
    if (const int status = Parse(argc, argv, arguments); status != 0)
        return status < 0 ? 0 : status;
    if (arguments.plan) return Plan(arguments);
    if (arguments.assign) return Assign(arguments);
    if (const std::string problem = OutputProblem(arguments); !problem.empty()) {
        std::fprintf(stderr, "varnholt-report: %s\n", problem.c_str());
        return 2;
    }
    const bool drawing = !arguments.pdf.empty() || !arguments.png.empty();
    // drawing tells BuildReport whether any chart or PDF will be drawn from it.
    const Report report = BuildReport(arguments.paths, drawing, arguments.beta);
    // The figures on standard output; what went wrong in the text's case on
    // standard error, where a reader who sends the table to a file still
    // sees it (the JSON holds its problems).
    const std::string out =
        arguments.json
            ? ReportJson(report)
            : ReportTable(report, TerminalIsUtf8() ? kUnicode : kAscii, ProblemLines::LeftOut);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // stdout is flushed here so the figures are out before the problem lines written to stderr
    // below.
    std::fflush(stdout);
    if (!arguments.json) {
        for (const ReportProblem& p : report.problems) {
            std::fprintf(stderr, "varnholt-report: %s\n", ValidUtf8(p.problem).c_str());
        }
        if (report.runs.empty()) {
            std::fputs(
                "varnholt-report: no logs were found; give the bench folders (or logs) to "
                "report on.\n",
                stderr);
        }
    }
    // Nothing is drawn for a report without runs, so --pdf and --png write no file in that case.
    if (drawing && !report.runs.empty()) {
        // Charts are drawn without a display (cron, a server), where Qt's
        // remark on a missing XDG_RUNTIME_DIR would only be noise in a mail.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Debug messages and QStandardPaths remarks are dropped; every other Qt message goes to
        // stderr with the program's prefix.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtDebugMsg || text.startsWith(QStringLiteral("QStandardPaths:"))) return;
            std::fprintf(stderr, "varnholt-report: %s\n", text.toLocal8Bit().constData());
        });
        // QFont needs a QGuiApplication to exist. Creating it only here means a run without
        // drawing starts no Qt platform.
        QGuiApplication app(argc, argv);
        // The images are written before the PDF, so a failed image ends the run with 1 and no PDF
        // is written.
        if (!arguments.png.empty() && !WritePngs(report, arguments.png)) return 1;
        PdfOptions options;
        options.runPages = arguments.runs;
        options.since = arguments.since;
        if (arguments.targetGiven) {
            options.plan = PlanNumbers{arguments.target, arguments.reliability,
                                       arguments.confidence, arguments.beta};
        }
        if (!arguments.pdf.empty() && !WritePdf(report, arguments.pdf, options)) return 1;
    }
    // Problem files alone do not make the status 1; only a report with no runs does.
    return report.runs.empty() ? 1 : 0;
}
