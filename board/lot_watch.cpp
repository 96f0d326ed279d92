/*
 * Keeps the board's lot summary current on a watcher thread. Run alternates Refresh, which rescans
 * each folder's logs and notes whether any run's version moved, with Build, which turns the
 * figures of all readable runs into page HTML, JSON, per-lot plan verdicts and PNG Weibull plots.
 * The finished LotsView is swapped in under the mutex, and View hands out that shared pointer, so
 * a reader keeps a whole, unchanging view while the next one is built. files_ and versions_ are
 * touched only from the watcher thread.
 */
#include "board/lot_watch.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "board/board_page.h"
#include "charts/weibull_plot.h"

namespace varnholt {
namespace {

using namespace std::chrono_literals;

// Renders one lot's plot at the 900×700 size the page's img tag declares. The painter's scope
// closes before saving so that all drawing is finished. The 6-point font is only a floor, which
// WeibullPlotFont raises with the area.
std::string Png(const LotFigures& lot) {
    QImage image(900, 700, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 6));
        DrawWeibullPlot(painter, QRectF(0, 0, 900, 700), lot);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 10);
    return bytes.toStdString();
}

std::string Cycles(double value) { return CountText(value).toStdString(); }

}  // namespace

LotWatch::LotWatch(std::vector<std::string> folders, BoardPlan plan, double assumedBeta)
    : folders_(std::move(folders)), plan_(plan), assumedBeta_(assumedBeta) {
    // With no folders no thread starts, and View keeps returning the header's initial empty view,
    // whose JSON is "[]\n".
    if (!folders_.empty()) thread_ = std::thread([this] { Run(); });
}

// stopping_ is set under the mutex before notifying, so Run's wait cannot miss it between checking
// its predicate and sleeping. join then waits out any Refresh or Build in progress; Refresh gives
// up at its next file.
LotWatch::~LotWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const LotsView> LotWatch::View() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return view_;
}

void LotWatch::Run() {
    bool first = true;
    for (;;) {
        // The first pass builds even when nothing changed, so an empty folder still yields a view;
        // later passes rebuild only when some run's version moved. Each pass then sleeps five
        // seconds or until stopping.
        if (Refresh() || first) Build();
        first = false;
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, 5s, [this] { return stopping_; })) return;
    }
}

bool LotWatch::Refresh() {
    bool changed = false;
    for (const std::string& folder : folders_) {
        std::vector<ReportProblem> problems;
        for (const std::string& path : LogFilesIn(folder, problems)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Checked for each file, so shutdown does not wait out a whole folder scan.
                if (stopping_) return false;
            }
            // Each log path keeps one RunFile for the watcher's life, so Refresh reads only what
            // is new.
            auto& file = files_[path];
            if (!file) file = std::make_unique<RunFile>(folder, path);
            file->Refresh();
            // A log that did not grow on this pass and is not already compacted is compacted,
            // once.
            if (!file->Grew() && !file->Compacted()) file->Compact();
            uint64_t& seen = versions_[path];
            // A path seen for the first time is compared against 0, the value versions_ starts it
            // at.
            if (file->Version() != seen) {
                seen = file->Version();
                changed = true;
            }
        }
    }
    return changed;
}

void LotWatch::Build() {
    // held owns the figures while runs lends raw pointers to BuildUnitsAndLots, so held must
    // outlive that call. Files reporting a problem are left out.
    std::vector<std::shared_ptr<const RunFigures>> held;
    std::vector<const RunFigures*> runs;
    for (const auto& [path, file] : files_) {
        if (!file->problem.empty()) continue;
        held.push_back(file->SharedFigures());
        runs.push_back(held.back().get());
    }
    const UnitsAndLots ul = BuildUnitsAndLots(runs, assumedBeta_);
    auto view = std::make_shared<LotsView>();
    // For lots a and b the JSON comes out as "[\n a,\n b\n]\n", and as "[]\n" for none, like the
    // header's default.
    view->json = "[";
    for (size_t i = 0; i < ul.lots.size(); ++i) {
        const LotFigures& lot = ul.lots[i];
        view->json += (i ? ",\n " : "\n ") + LotJsonText(lot);
        const std::string kind =
            lot.kind == TestLogKind::CycleTest ? "cycle test" : "power-cut test";
        const std::string name = lot.lot.empty() ? "(no lot)" : lot.lot;
        std::string& h = view->html;
        h += "<div class=\"lot\"><h2>Lot " + HtmlText(name) + ", " + kind + "</h2>\n<p>" +
             Thousands(lot.units) + (lot.units == 1 ? " unit, " : " units, ") +
             Thousands(lot.failures) + (lot.failures == 1 ? " failure, " : " failures, ") +
             Thousands(lot.suspensions) + (lot.suspensions == 1 ? " suspension" : " suspensions") +
             "</p>\n";
        if (lot.weibull) {
            const WeibullFit& w = *lot.weibull;
            char beta[64];
            std::snprintf(beta, sizeof beta, "%.2f (90 %%: %.2f to %.2f)", w.beta, w.betaLow90,
                          w.betaHigh90);
            h += "<p>β " + std::string(beta) + "; η " + Cycles(w.eta) +
                 " cycles (90 %: " + Cycles(w.etaLow90) + " to " + Cycles(w.etaHigh90) +
                 "); B10 life " + Cycles(w.b10) + " cycles, with 90 % confidence at least " +
                 Cycles(w.b10Lower90) + ".</p>\n";
        } else {
            h += "<p>No Weibull fit: " + HtmlText(lot.weibullNote) + "</p>\n";
        }
        // The plan is judged only when a target above 0 was given. The verdict is keyed "kind
        // lot", such as "cycle test " followed by the lot name; an empty lot name leaves the
        // trailing space.
        if (plan_.target > 0) {
            const LotPlan judged = PlanFor(lot, ul.units, plan_);
            const std::string verdict = judged.Verdict();
            view->verdicts[kind + " " + lot.lot] = verdict;
            h += "<p>Plan: each unit " + Cycles(judged.cyclesEach) + " cycles without a failure; " +
                 Thousands(judged.passed) + " passed, " + Thousands(judged.onTheWay) +
                 " on the way, " + Thousands(judged.stoppedShort) + " stopped short, " +
                 Thousands(judged.failed) + " failed: " +
                 (verdict == "met"      ? "demonstration met"
                  : verdict == "broken" ? "demonstration broken"
                                        : "still open") +
                 ".</p>\n";
        }
        h += "<table><tr><th>Unit</th><th>Cycles</th><th>State</th><th>Bench folder</th></tr>\n";
        for (const UnitFigures& u : ul.units) {
            if (u.lot != lot.lot || u.kind != lot.kind) continue;
            h += "<tr><td>" + HtmlText(u.unit) + "</td><td>" + Thousands(u.cycles) + "</td><td>" +
                 HtmlText(UnitStateText(u)) + "</td><td>" +
                 HtmlText(u.runs.empty() ? "" : u.runs.back().folder) + "</td></tr>\n";
        }
        // i is the plot's index in plots. The v= value hashes the JSON built so far, this lot
        // included, so the image URL changes whenever those figures change.
        h += "</table>\n<img alt=\"Weibull plot of lot " + HtmlText(name) + "\" src=\"/lot/" +
             std::to_string(i) + ".png?v=" + std::to_string(std::hash<std::string>()(view->json)) +
             "\" width=\"900\" height=\"700\"></div>\n";
        view->plots.push_back(Png(lot));
    }
    view->json += ul.lots.empty() ? "]\n" : "\n]\n";
    // Only the swap is locked; the build above runs without the mutex, so View is never held up by
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    view_ = std::move(view);
}

}  // namespace varnholt
