/*
 * Draws the report as a PDF with Qt, in memory, and then writes it to the named file in one piece.
 * A Document keeps the page's rectangle and room_, the part still free below what was drawn. Every
 * paragraph, heading and table moves room_'s top down and starts a new page when the next piece
 * does not fit. WritePdf calls the parts in a fixed order: the front page, the summary on a new
 * page, a page per named lot, the run table and, when asked for, a page per run. The front page
 * and the summary share the window start given by SummarySince.
 */
#include "report_program/pdf_report.h"

#include <QBuffer>
#include <QDateTime>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "charts/run_charts.h"
#include "charts/weibull_plot.h"
#include "reliability/weibull.h"
#include "runlog/log_file.h"
#include "runlog/log_format.h"
#include "runlog/log_writer.h"
#include "runlog/utf8_text.h"

namespace varnholt {
namespace {

// Text passes through ValidUtf8 before it becomes a QString; counts are formed by Thousands.
QString Q(const std::string& text) { return QString::fromStdString(ValidUtf8(text)); }
QString Q(int64_t count) { return QString::fromStdString(Thousands(count)); }

struct Column {
    QString name;
    // The shares of a table need not add to 1: the lots table without its Plan column uses 0.90 of
    // the width.
    double share;  // of the page's width
    bool right;    // figures stand right-aligned
    // Where a cell too long is cut: a folder's path keeps its own name.
    Qt::TextElideMode elide = Qt::ElideRight;
};

// Pages filled from the top: whatever does not fit goes on to the next page,
// so nothing is ever drawn past the bottom.
class Document {
public:
    // page_ is the writer's whole paintable area in its device units, and room_ starts as all of
    // it.
    Document(QPdfWriter& pdf, QPainter& p)
        : pdf_(pdf), p_(p), page_(0, 0, pdf.width(), pdf.height()), room_(page_) {
        heading_ = QFont(QStringLiteral("DejaVu Sans"), 14, QFont::Bold);
        subheading_ = QFont(QStringLiteral("DejaVu Sans"), 11, QFont::Bold);
        body_ = QFont(QStringLiteral("DejaVu Sans"), 9);
        small_ = QFont(QStringLiteral("DejaVu Sans"), 7);
        least_ = QFont(QStringLiteral("DejaVu Sans"), 6);
    }

    void NewPage() {
        pdf_.newPage();
        room_ = page_;
    }
    double LineOf(const QFont& font) const {
        // Measured on the page's own resolution: the screen's would elide
        // nothing and let a wide heading run into its neighbour.
        return QFontMetricsF(font, p_.device()).height();
    }
    // Room for height below the current line, or a new page.
    void Need(double height) {
        // No new page is started when already at the top. Something taller than a page is then
        // drawn anyway, so pages are not added without end.
        if (room_.top() + height > page_.bottom() && room_.top() > page_.top()) NewPage();
    }
    void Skip(double height) { room_.setTop(room_.top() + height); }

    // A heading kept with the lines after it.
    void Heading(const QString& text, const QFont& font, double keepWith = 4) {
        // 1.4 heading lines cover the heading and its gap. keepWith body lines after it must fit
        // as well, or the heading goes to the next page.
        Need(LineOf(font) * 1.4 + LineOf(body_) * keepWith);
        Paragraph(text, font, room_.width());
        Skip(LineOf(font) * 0.3);
    }
    // Lines of text, wrapped at width; each wrapped line goes to the next
    // page when it does not fit on this one.
    void Paragraph(const QString& text, const QFont& font, double width) {
        p_.setFont(font);
        // "90 %" never broken between its number and its sign.
        QString kept = text;
        kept.replace(QStringLiteral(" %"), QStringLiteral("\u00a0%"));
        for (const QString& line : kept.split(QLatin1Char('\n'))) {
            // Measured in a box one page tall, so the wrapped height is known before a new page is
            // chosen. Each newline-separated line is measured and moved on its own.
            const QRectF box(room_.left(), room_.top(), width, page_.height());
            const QRectF used = p_.boundingRect(box, Qt::TextWordWrap, line);
            Need(used.height());
            p_.drawText(QRectF(room_.left(), room_.top(), width, used.height()), Qt::TextWordWrap,
                        line);
            Skip(used.height());
        }
    }
    // A ruled table, its header repeated on each page it goes on to, with
    // the title and "continued" said there.
    void Table(const QString& title, const std::vector<Column>& columns,
               const std::vector<QStringList>& rows) {
        // Rows are 1.35 body lines tall.
        const double line = LineOf(body_) * 1.35;
        const auto header = [&] {
            QStringList names;
            for (const Column& c : columns) names << c.name;
            Row(columns, names, true, line);
        };
        // Room for the header and two rows, so a header is not left alone at the bottom of a page.
        Need(line * 3);
        header();
        for (const QStringList& row : rows) {
            // A row that would pass the bottom starts a new page, repeating the title marked
            // continued and the header.
            if (room_.top() + line > page_.bottom()) {
                NewPage();
                Paragraph(title + QStringLiteral(" (continued)"), subheading_, room_.width());
                Skip(LineOf(subheading_) * 0.3);
                header();
            }
            Row(columns, row, false, line);
        }
        Skip(line * 0.3);
    }

    QRectF& room() { return room_; }
    QPainter& painter() { return p_; }
    const QRectF& page() const { return page_; }
    QFont heading_, subheading_, body_, small_;
    QFont least_;  // the smallest text in a chart

private:
    void Row(const std::vector<Column>& columns, const QStringList& cells, bool bold, double line) {
        QFont f = body_;
        f.setBold(bold);
        p_.setFont(f);
        const QFontMetricsF metrics(f, p_.device());
        double x = room_.left();
        // Cells beyond the columns are dropped, and missing cells leave their columns empty.
        for (int i = 0; i < cells.size() && i < static_cast<int>(columns.size()); ++i) {
            const Column& c = columns[static_cast<size_t>(i)];
            const double w = room_.width() * c.share;
            // Text after a column of figures keeps its distance from them.
            const double pad = i > 0 && !c.right && columns[static_cast<size_t>(i) - 1].right
                                   ? metrics.horizontalAdvance(QStringLiteral("  "))
                                   : 0;
            // 4 units are left between columns. The text is elided to the same width it is drawn
            // in, less any padding.
            p_.drawText(QRectF(x + pad, room_.top(), w - 4 - pad, line),
                        (c.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                        metrics.elidedText(cells[i], c.elide, w - 4 - pad));
            x += w;
        }
        // The grey rule goes under the row just written, at the new top. A pen of width 0 is Qt's
        // cosmetic line, one device pixel wide.
        Skip(line);
        p_.setPen(QPen(QColor(200, 200, 200), 0));
        p_.drawLine(QPointF(room_.left(), room_.top()), QPointF(room_.right(), room_.top()));
        p_.setPen(Qt::black);
    }

    QPdfWriter& pdf_;
    QPainter& p_;
    QRectF page_, room_;
};

QString LotTitle(const LotFigures& lot) {
    // An empty lot shows as "(none)", and long names are cut to 60 QString characters.
    return QStringLiteral("Lot %1, %2")
        .arg(lot.lot.empty() ? QStringLiteral("(none)") : Q(lot.lot).left(60),
             QString::fromLatin1(NamesOf(lot.kind).description));
}

QString UnitCell(const RunFigures& r) { return r.unit.empty() ? QStringLiteral("-") : Q(r.unit); }

// A run with no row yet is placed at its start.
int64_t LastSeen(const RunFigures& r) { return r.lastRow ? *r.lastRow : r.started; }

int64_t LocalNow() { return LocalSecondsOf(LocalTimeNow()); }

QString EndedWord(const RunFigures& r) {
    return Q(EndedText(r, QDateTime::currentSecsSinceEpoch()));
}

// A missing MCBF shows as "-"; the lower bound is always shown.
QString TotalText(TestLogKind kind, const TotalFigures& t) {
    return QStringLiteral("%1: %2, %3, %4, %5; MCBF %6 cycles, at least %7 (90 %).")
        .arg(QString::fromLatin1(NamesOf(kind).description))
        .arg(Q(Counted(t.runs, "run", "runs")), Q(Counted(t.cycles, "cycle", "cycles")),
             Q(Counted(t.shutterFailures, "shutter failure", "shutter failures")),
             Q(Counted(t.benchFaults, "bench fault", "bench faults")),
             t.mcbf ? Q(CyclesText(*t.mcbf)) : QStringLiteral("-"), Q(CyclesText(t.mcbfLower90)));
}

std::vector<const LotFigures*> NamedLots(const Report& report) {
    std::vector<const LotFigures*> lots;
    // Old logs without records are no lot a lab has named.
    for (const LotFigures& lot : report.unitsAndLots.lots) {
        // Lots keep the order of unitsAndLots.lots.
        if (lot.namedUnits > 0) lots.push_back(&lot);
    }
    return lots;
}

// Page 1, one page whatever the lab's size: a line for each lot and test
// kind, then one for each folder with runs in the summary's window, the
// folders without any in one line.
void FrontPage(Document& d, const Report& report, const PdfOptions& options) {
    QStringList folders;
    // At most four folders are named, then "and N more": six folders give four names and "and 2
    // more".
    for (size_t i = 0; i < report.folders.size() && i < 4; ++i) folders << Q(report.folders[i]);
    if (report.folders.size() > 4) {
        folders << QStringLiteral("and %1 more")
                       .arg(Q(static_cast<int64_t>(report.folders.size() - 4)));
    }
    d.Paragraph(QStringLiteral("Varnholt report"), d.heading_, d.room().width());
    // One folder reads "Folder: name"; more read, for example, "3 folders: ...".
    d.Paragraph(
        QStringLiteral("%1: %2. Written %3.")
            .arg(report.folders.size() == 1
                     ? QStringLiteral("Folder")
                     : Q(Counted(static_cast<int64_t>(report.folders.size()), "folder", "folders")),
                 folders.join(QStringLiteral(", ")), Q(DateText(LocalNow()))),
        d.body_, d.room().width());
    d.Skip(d.LineOf(d.body_));
    // Each table holds what leaves the page room for the other.
    constexpr size_t kLotLines = 18, kFolderLines = 18;
    const std::vector<const LotFigures*> lots = NamedLots(report);
    std::vector<QStringList> rows;
    // At most kLotLines lots go in this table; the rest are on the lot pages that follow.
    for (size_t i = 0; i < lots.size() && i < kLotLines; ++i) {
        const LotFigures& lot = *lots[i];
        QStringList row{lot.lot.empty() ? QStringLiteral("(none)") : Q(lot.lot),
                        QString::fromLatin1(NamesOf(lot.kind).json),
                        Q(lot.units),
                        Q(lot.failures),
                        Q(lot.suspensions),
                        Q(lot.running)};
        // With a fit, the row shows the shape, the scale, and B10 with its 90 % lower bound.
        // Without one, only the Weibayes B10 bound is shown, if there is one.
        if (lot.weibull) {
            row << Q(ShapeText(lot.weibull->beta)) << Q(CyclesText(lot.weibull->eta))
                << Q(CyclesText(lot.weibull->b10) + " (≥ " + CyclesText(lot.weibull->b10Lower90) +
                     ")");
        } else {
            row << QStringLiteral("-") << QStringLiteral("-")
                << (lot.weibayes ? Q("≥ " + CyclesText(lot.weibayes->b10Lower90))
                                 : QStringLiteral("-"));
        }
        // The plan is judged against all units, and only its verdict word is shown here.
        if (options.plan) {
            const LotPlan plan = PlanFor(lot, report.unitsAndLots.units, *options.plan);
            row << QString::fromLatin1(plan.Verdict());
        }
        rows.push_back(row);
    }
    if (!lots.empty()) {
        std::vector<Column> columns = {{QStringLiteral("Lot"), 0.16, false},
                                       {QStringLiteral("Kind"), 0.09, false},
                                       {QStringLiteral("Units"), 0.07, true},
                                       {QStringLiteral("Failed"), 0.07, true},
                                       {QStringLiteral("Susp."), 0.07, true},
                                       {QStringLiteral("Running"), 0.08, true},
                                       {QStringLiteral("β"), 0.07, true},
                                       {QStringLiteral("η"), 0.10, true},
                                       {QStringLiteral("B10 (90 % bound)"), 0.19, true}};
        // The lot columns share 0.90 of the width, and the Plan column brings them to 1.00.
        if (options.plan) columns.push_back({QStringLiteral("Plan"), 0.10, false});
        d.Heading(QStringLiteral("Lots"), d.subheading_);
        d.Table(QStringLiteral("Lots"), columns, rows);
        if (lots.size() > kLotLines) {
            d.Paragraph(
                QStringLiteral("%1 more on the pages that follow.")
                    .arg(Q(Counted(static_cast<int64_t>(lots.size() - kLotLines), "lot", "lots"))),
                d.body_, d.room().width());
        }
    }
    const int64_t since = SummarySince(report, options);
    rows.clear();
    int64_t quiet = 0, beyond = 0;
    for (const std::string& folder : report.folders) {
        int64_t runs = 0, shutter = 0, bench = 0;
        std::map<QString, int64_t> ended;
        for (const RunFigures& r : report.runs) {
            // A run counts in the window when its last row, or its start if it has no row, is at
            // or after since.
            if (r.folder != folder || LastSeen(r) < since) continue;
            ++runs;
            shutter += r.shutterFailures;
            bench += r.benchFaults;
            // Runs are grouped by their ended word. The map orders the words, and each is written
            // as "count word".
            ++ended[EndedWord(r)];
        }
        // Folders with no run in the window are only counted.
        if (runs == 0) {
            ++quiet;
            continue;
        }
        // Once kFolderLines rows are listed, further folders with runs are only counted too.
        if (rows.size() == kFolderLines) {
            ++beyond;
            continue;
        }
        QStringList how;
        for (const auto& [word, count] : ended) how << Q(count) + QLatin1Char(' ') + word;
        rows.push_back({Q(folder), Q(runs), how.join(QStringLiteral(", ")), Q(shutter), Q(bench)});
    }
    // The heading is drawn even when no folder had a run in the window.
    d.Heading(QStringLiteral("Folders, runs with rows since %1").arg(Q(DateText(since))),
              d.subheading_);
    if (!rows.empty()) {
        d.Table(QStringLiteral("Folders"),
                {{QStringLiteral("Folder"), 0.30, false, Qt::ElideMiddle},
                 {QStringLiteral("Runs"), 0.07, true},
                 {QStringLiteral("How they ended"), 0.39, false},
                 {QStringLiteral("Shutter"), 0.12, true},
                 {QStringLiteral("Bench"), 0.12, true}},
                rows);
    }
    QStringList rest;
    if (beyond > 0) {
        rest << QStringLiteral("%1 with runs on the pages that follow")
                    .arg(Q(Counted(beyond, "more folder", "more folders")));
    }
    if (quiet > 0) {
        rest << QStringLiteral("%1 no run since then")
                    .arg(Q(Counted(quiet, "folder had", "folders had")));
    }
    // Only the number of problems is said here; the summary lists them.
    if (!report.problems.empty()) {
        rest << QStringLiteral("%1 said at the end of the summary")
                    .arg(Q(Counted(static_cast<int64_t>(report.problems.size()), "problem",
                                   "problems")));
    }
    if (!rest.empty())
        d.Paragraph(rest.join(QStringLiteral("; ")) + QLatin1Char('.'), d.body_, d.room().width());
}

void Summary(Document& d, const Report& report, const PdfOptions& options) {
    QPainter& p = d.painter();
    d.Paragraph(QStringLiteral("Summary"), d.heading_, d.room().width());
    d.Skip(d.LineOf(d.body_));
    for (const LotFigures* lot : NamedLots(report)) {
        // The plot takes 46 % of the width on the right and is 0.78 as tall as it is wide. Need
        // keeps the whole plot height on one page.
        const double plotWidth = d.room().width() * 0.46, plotHeight = plotWidth * 0.78;
        d.Need(plotHeight);
        // top is kept so the plot is drawn beside the text, level with the lot's title.
        const double top = d.room().top();
        QRectF& room = d.room();
        // The text column is what is left beside the plot, less one body line as a gap.
        const double textWidth = room.width() - plotWidth - d.LineOf(d.body_);
        d.Paragraph(LotTitle(*lot), d.subheading_, textWidth);
        QString words = Q(LotSummary(*lot));
        if (options.plan) {
            const PlanNumbers& plan = *options.plan;
            // Shares are written as percents with up to four significant digits: 0.9 becomes "90".
            words += QLatin1Char('\n') +
                     Q(PlanText(PlanFor(*lot, report.unitsAndLots.units, plan))) +
                     QStringLiteral(
                         " (Reliability %1 % at %2 cycles, %3 % confidence, %4 %5 "
                         "assumed.)")
                         .arg(plan.reliability * 100, 0, 'g', 4)
                         .arg(Q(CyclesText(plan.target)))
                         .arg(plan.confidence * 100, 0, 'g', 4)
                         .arg(QStringLiteral("\u03b2"), Q(ShapeText(plan.beta)));
        }
        for (const QString& line : words.split(QLatin1Char('\n'))) {
            d.Paragraph(line, d.body_, textWidth);
            d.Skip(d.LineOf(d.body_) * 0.25);
        }
        p.setFont(d.least_);
        // The compact plot draws its labels in the smallest font, set here on the painter.
        DrawWeibullPlot(p, QRectF(room.right() - plotWidth, top, plotWidth, plotHeight), *lot,
                        WeibullPlotStyle::Compact);
        // Moves below whichever ends lower, the text or the plot, plus one line.
        room.setTop(std::max(room.top(), top + plotHeight) + d.LineOf(d.body_));
    }
    const int64_t since = SummarySince(report, options);
    for (const std::string& folder : report.folders) {
        std::vector<const RunFigures*> all, recent;
        for (const RunFigures& r : report.runs) {
            if (r.folder != folder) continue;
            all.push_back(&r);
            // all feeds the totals at the end; recent feeds the table and the failure lines.
            if (LastSeen(r) >= since) recent.push_back(&r);
        }
        const QString title = QStringLiteral("Folder %1").arg(Q(folder));
        d.Heading(title + QStringLiteral(": %1 since %2")
                              .arg(Q(Counted(static_cast<int64_t>(recent.size()), "run", "runs")),
                                   Q(DateText(since))),
                  d.subheading_);
        if (!recent.empty()) {
            std::vector<QStringList> rows;
            std::map<FailureClass, std::map<std::string, int64_t>> modes;
            int64_t shutter = 0, bench = 0;
            // The summary stays a page a manager reads: the newest runs, the
            // rest in the run table.
            constexpr size_t kListed = 12;
            for (const RunFigures* r : recent) {
                shutter += r->shutterFailures;
                bench += r->benchFaults;
                // The failure modes of the recent runs are merged by class and error text, with
                // their counts summed.
                for (const FailureMode& m : r->failureModes) modes[m.kind][m.error] += m.count;
            }
            std::vector<const RunFigures*> newest = recent;
            // Newest first by last row. The sort is stable, so equal times keep the runs' order.
            std::stable_sort(newest.begin(), newest.end(),
                             [](const RunFigures* a, const RunFigures* b) {
                                 return LastSeen(*a) > LastSeen(*b);
                             });
            // Example: 30 recent runs list 12 here, and the note below says 12 of 30.
            if (newest.size() > kListed) newest.resize(kListed);
            for (const RunFigures* r : newest) {
                rows.push_back({Q(r->file), UnitCell(*r), Q(DateText(r->started)),
                                r->lastRow ? Q(DateText(*r->lastRow)) : QStringLiteral("-"),
                                Q(r->cycles), Q(r->shutterFailures), Q(r->benchFaults),
                                EndedWord(*r)});
            }
            d.Table(title,
                    {{QStringLiteral("Log"), 0.17, false},
                     {QStringLiteral("Unit"), 0.11, false},
                     {QStringLiteral("Started"), 0.17, false},
                     {QStringLiteral("Last row"), 0.17, false},
                     {QStringLiteral("Cycles"), 0.10, true},
                     {QStringLiteral("Shutter"), 0.08, true},
                     {QStringLiteral("Bench"), 0.07, true},
                     {QStringLiteral("Ended"), 0.13, false}},
                    rows);
            if (recent.size() > newest.size()) {
                d.Paragraph(QStringLiteral("The %1 newest are listed; all %2 are in the run table.")
                                .arg(Q(static_cast<int64_t>(newest.size())),
                                     Q(static_cast<int64_t>(recent.size()))),
                            d.body_, d.room().width());
            }
            QString failures = QStringLiteral("Failures in these runs: %1, %2.")
                                   .arg(Q(Counted(shutter, "shutter failure", "shutter failures")),
                                        Q(Counted(bench, "bench fault", "bench faults")));
            for (const auto& [kind, errors] : modes) {
                std::vector<std::pair<int64_t, std::string>> ranked;
                for (const auto& [error, count] : errors) ranked.emplace_back(count, error);
                // Sorted in reverse on (count, error): the most common errors come first, and
                // equal counts fall in descending error text.
                std::sort(ranked.rbegin(), ranked.rend());
                // At most five errors per class are named and the rest only counted: eight errors
                // give five lines and "3 other errors".
                for (size_t i = 0; i < ranked.size() && i < 5; ++i) {
                    failures += QStringLiteral("\n%1, %2 \u00d7 %3")
                                    .arg(QString::fromLatin1(FailureClassName(kind)))
                                    .arg(Q(ranked[i].first))
                                    .arg(Q(ranked[i].second).left(80));
                }
                if (ranked.size() > 5) {
                    failures += QStringLiteral("\n%1, and %2")
                                    .arg(QString::fromLatin1(FailureClassName(kind)),
                                         Q(Counted(static_cast<int64_t>(ranked.size() - 5),
                                                   "other error", "other errors")));
                }
            }
            d.Paragraph(failures, d.body_, d.room().width());
            d.Skip(d.LineOf(d.body_) * 0.5);
        }
        QString totals = QStringLiteral("All its runs, each test kind apart:");
        // Totals are kept apart by test kind over every run of the folder, not only the recent
        // ones.
        for (const auto& [kind, total] : TotalsByKind(all)) {
            totals += QLatin1Char('\n') + TotalText(kind, total);
        }
        d.Paragraph(totals, d.body_, d.room().width());
        d.Skip(d.LineOf(d.body_));
    }
    if (!report.problems.empty()) {
        QString problems = QStringLiteral("Problems (%1):")
                               .arg(Q(Counted(static_cast<int64_t>(report.problems.size()),
                                              "problem", "problems")));
        size_t shown = 0;
        for (const ReportProblem& problem : report.problems) {
            // At most 40 problems are listed. The 41st ends the list with the count of those not
            // shown.
            if (++shown > 40) {
                problems += QStringLiteral("\n... and %1 more; see varnholt-report")
                                .arg(report.problems.size() - 40);
                break;
            }
            problems += QStringLiteral("\n") + Q(problem.problem);
        }
        // The problems are set in the small font to keep the summary short.
        d.Paragraph(problems, d.small_, d.room().width());
    }
}

void LotPages(Document& d, const Report& report) {
    for (const LotFigures* lot : NamedLots(report)) {
        d.NewPage();
        const QString title = LotTitle(*lot);
        d.Heading(title, d.heading_);
        d.Paragraph(Q(LotSummary(*lot)), d.body_, d.room().width());
        d.Skip(d.LineOf(d.body_));
        QRectF& room = d.room();
        // The plot is at most half a page tall and at most three quarters as tall as it is wide.
        const double height = std::min(d.page().height() * 0.5, room.width() * 0.75);
        d.painter().setFont(d.least_);
        DrawWeibullPlot(d.painter(), QRectF(room.left(), room.top(), room.width(), height), *lot);
        d.Skip(height + d.LineOf(d.body_));
        std::vector<QStringList> rows;
        // Units are matched by lot text and kind, the same way the lots were keyed.
        for (const UnitFigures& u : report.unitsAndLots.units) {
            if (u.lot != lot->lot || u.kind != lot->kind) continue;
            // The last entry of u.runs is the newest by start, because each unit's runs were
            // sorted. Every unit has at least one run.
            const UnitRun& last = u.runs.back();
            rows.push_back({Q(u.unit).left(60), Q(static_cast<int64_t>(u.runs.size())), Q(u.cycles),
                            Q(UnitStateText(u)), Q(u.benchFaults),
                            Q(last.folder + "/" + last.file)});
        }
        d.Table(title + QStringLiteral(", units"),
                {{QStringLiteral("Unit"), 0.18, false},
                 {QStringLiteral("Runs"), 0.07, true},
                 {QStringLiteral("Cycles"), 0.12, true},
                 {QStringLiteral("State"), 0.22, false},
                 {QStringLiteral("Bench faults"), 0.12, true},
                 {QStringLiteral("Newest run"), 0.29, false}},
                rows);
    }
}

void RunTable(Document& d, const Report& report) {
    d.NewPage();
    d.Heading(QStringLiteral("Runs"), d.heading_);
    for (const std::string& folder : report.folders) {
        std::vector<const RunFigures*> runs;
        std::vector<QStringList> rows;
        for (const RunFigures& r : report.runs) {
            if (r.folder != folder) continue;
            runs.push_back(&r);
            // Every run of the folder is listed, however many there are.
            rows.push_back({Q(r.file), UnitCell(r), Q(DateText(r.started)), Q(r.cycles),
                            Q(r.shutterFailures), Q(r.benchFaults),
                            r.mcbf ? CountText(*r.mcbf) : QStringLiteral("-"),
                            CountText(r.mcbfLower90), EndedWord(r)});
        }
        const QString title = QStringLiteral("Folder ") + Q(folder);
        d.Heading(title, d.subheading_);
        d.Table(title,
                {{QStringLiteral("Log"), 0.16, false},
                 {QStringLiteral("Unit"), 0.10, false},
                 {QStringLiteral("Started"), 0.16, false},
                 {QStringLiteral("Cycles"), 0.10, true},
                 {QStringLiteral("Shutter"), 0.08, true},
                 {QStringLiteral("Bench"), 0.07, true},
                 {QStringLiteral("MCBF"), 0.09, true},
                 {QStringLiteral("MCBF \u2265 (90 %)"), 0.12, true},
                 {QStringLiteral("Ended"), 0.12, false}},
                rows);
        QString totals;
        // One line per test kind, joined by newlines with none before the first.
        for (const auto& [kind, total] : TotalsByKind(runs)) {
            totals +=
                (totals.isEmpty() ? QString() : QStringLiteral("\n")) + TotalText(kind, total);
        }
        d.Paragraph(totals, d.body_, d.room().width());
        d.Skip(d.LineOf(d.body_));
    }
}

void RunPages(Document& d, const Report& report) {
    for (size_t i = 0; i < report.runs.size(); ++i) {
        // series is indexed like runs: series[i] holds the chart data of runs[i].
        const RunFigures& r = report.runs[i];
        d.NewPage();
        d.Heading(Q(r.folder + "/" + r.file), d.heading_);
        QString summary =
            QStringLiteral("%1, started %2: %3, %4, %5")
                .arg(QString::fromLatin1(NamesOf(r.kind).description), Q(DateText(r.started)),
                     Q(Counted(r.cycles, "cycle", "cycles")),
                     Q(Counted(r.shutterFailures, "shutter failure", "shutter failures")),
                     Q(Counted(r.benchFaults, "bench fault", "bench faults")));
        if (r.mcbf) summary += QStringLiteral("; MCBF %1 cycles").arg(CountText(*r.mcbf));
        summary += QStringLiteral(", at least %1 (90 %)").arg(CountText(r.mcbfLower90));
        if (r.laplace) summary += QStringLiteral("; Laplace %1").arg(*r.laplace, 0, 'f', 2);
        d.Paragraph(summary + QLatin1Char('.'), d.body_, d.room().width());
        d.Skip(d.LineOf(d.body_) * 0.5);
        QRectF& room = d.room();
        // Each chart gets the remaining height divided by 4.2 and steps down by 1.05 of its
        // height. Four charts and their gaps would fill exactly what remains.
        const double height = (d.page().height() - room.top()) / 4.2;
        d.painter().setFont(d.least_);
        for (const RunChart chart : kRunCharts) {
            DrawRunChart(d.painter(), QRectF(room.left(), room.top(), room.width(), height), chart,
                         report.series[i]);
            d.Skip(height * 1.05);
        }
        QString modes = QStringLiteral("Failure modes:");
        for (const FailureMode& m : r.failureModes) {
            modes += QStringLiteral("\n%1 \u00d7 %2 (cycles %3 to %4)")
                         .arg(Q(m.count), Q(m.error).left(100), Q(m.firstCycle), Q(m.lastCycle));
            // The list stops once its text has passed 2,000 characters, after the mode that
            // crossed that length.
            if (modes.size() > 2000) break;
        }
        // A run with no failure modes reads "Failure modes: none".
        if (r.failureModes.empty()) modes += QStringLiteral(" none");
        d.Paragraph(modes, d.body_, d.room().width());
    }
}

}  // namespace

int64_t SummarySince(const Report& report, const PdfOptions& options) {
    // An explicit start wins over the one worked out from the runs.
    if (options.since) return *options.since;
    int64_t newest = 0;
    bool any = false;
    for (const RunFigures& r : report.runs) {
        // The first run sets newest; each later run can only raise it.
        newest = any ? std::max(newest, LastSeen(r)) : LastSeen(r);
        any = true;
    }
    // The window is the day before the newest row: a newest of 1,000,000 gives 913,600. With no
    // runs, newest stays 0 and the result is -86,400.
    return newest - 24 * 3600;
}

bool WritePdf(const Report& report, const std::string& file, const PdfOptions& options) {
    // Made in memory and written whole through a temporary file: a full disk
    // or a size limit leaves yesterday's PDF as it was, never half of one.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    // 150 dots per inch: page_ and every font measure are in these device units.
    pdf.setResolution(150);
    pdf.setTitle(QStringLiteral("Varnholt report"));
    pdf.setCreator(QStringLiteral("varnholt-report " VARNHOLT_VERSION));
    QPainter p;
    // Nothing has been drawn or written yet, so the file there is untouched.
    if (!p.begin(&pdf)) {
        std::fprintf(stderr, "varnholt-report: the PDF %s could not be drawn.\n", file.c_str());
        return false;
    }
    Document d(pdf, p);
    FrontPage(d, report, options);
    // The summary always starts on page 2.
    d.NewPage();
    Summary(d, report, options);
    LotPages(d, report);
    RunTable(d, report);
    if (options.runPages) RunPages(d, report);
    FileFault fault;
    // p.end() finishes the PDF in the buffer, and an empty buffer also counts as a failure. If
    // drawing failed, fault was never filled, so its message is empty and "drawing failed" is said
    // instead.
    if (!p.end() || buffer.size() == 0 ||
        !WriteFileWhole(file, std::string(bytes.constData(), static_cast<size_t>(bytes.size())),
                        true, fault)) {
        // The advice depends on fault.diskFull: free disk space, or check that the folder can be
        // written.
        std::fprintf(stderr,
                     "varnholt-report: the PDF %s could not be written (%s); the file there "
                     "before was left as it was: %s.\n",
                     file.c_str(), fault.message.empty() ? "drawing failed" : fault.message.c_str(),
                     fault.diskFull ? "free some space on its disk and run the report again"
                                    : "check that its folder can be written and run the report "
                                      "again");
        return false;
    }
    return true;
}

}  // namespace varnholt
