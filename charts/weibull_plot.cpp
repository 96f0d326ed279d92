/*
 * Lays out and paints a Weibull probability plot of one lot. Cycles run along a log10 axis and
 * unreliability F along y = ln(−ln(1−F)), on which a Weibull life is a straight line.
 * LayOutWeibullPlot first fixes the frame, the cycle span (the data, plus B10 when it fits), the
 * ticks and the percent span, and for the full style the legend text and its place. The Draw
 * functions then paint from that WeibullLayout in a fixed order (axes, lines, points, B10,
 * legend), each later layer over the earlier ones. The layout's X and Y are the one mapping from
 * data to pixels that all the pieces share.
 */
#include "charts/weibull_plot.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>

#include "report/words.h"

namespace varnholt {
namespace {

// F = 0.632 maps to about 0, F = 0.10 to about −2.25 and F = 0.01 to about −4.60; log1p keeps
// small F accurate. F of 0 or 1 gives an infinity.
double WeibullY(double unreliability) { return std::log(-std::log1p(-unreliability)); }

QString Count(double value) { return CountText(value); }

// The percent lines the unreliability axis may stop at.
constexpr double kPercents[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05,  0.1,   0.2,    0.5,
                                1,     2,     5,     10,   20,   30,    50,    63.2,   80,
                                90,    95,    99,    99.5, 99.9, 99.95, 99.99, 99.995, 99.999};

const QColor kFit(30, 90, 200), kBound(120, 150, 220), kFailure(200, 30, 30), kB10(0, 130, 80);

// A tick's label in the digits its step needs: 10,050 for a step of 50,
// 0.25 for one of 0.05.
QString TickText(double value, double step) {
    // Steps of 1 or more, and zero, use the plain count text. Otherwise the decimals follow the
    // step: 0.5 gives one, 0.05 two. The 1e-9 keeps step 0.1 at one decimal where rounding could
    // push ceil to two; the result is clamped to 1..12.
    if (step >= 1 || value == 0) return Count(value);
    const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 1, 12);
    return QString::number(value, 'f', decimals);
}

// Ticks of one kind: the mantissas of each decade, or every multiple of a
// step (step > 0).
std::vector<AxisTick> TicksOf(double low, double high, const std::vector<double>& mantissas,
                              double step) {
    std::vector<AxisTick> ticks;
    const double slack = 1e-9;
    if (step > 0) {
        // k runs over the integer multiples of the step inside [low, high], with a relative slack
        // so that a bound which is itself a multiple is kept. Every tenth multiple is major. The
        // loop stops after 201 ticks so a tiny step cannot run away.
        for (double k = std::ceil(low / step - slack); k * step <= high * (1 + slack); ++k) {
            const double v = k * step;
            ticks.push_back({v, TickText(v, step), std::fmod(std::round(k), 10.0) == 0});
            if (ticks.size() > 200) break;
        }
        return ticks;
    }
    // Mantissas times each power of ten, kept within [low, high]; only mantissa 1 is major. For
    // low 300, high 20000 and mantissas 1, 2, 5 this gives 500, 1000, 2000, 5000, 10000 and 20000,
    // with 1000 and 10000 major.
    for (double decade = std::floor(std::log10(low)) - 1; decade <= std::ceil(std::log10(high));
         ++decade) {
        for (const double m : mantissas) {
            const double v = m * std::pow(10.0, decade);
            if (v < low * (1 - slack) || v > high * (1 + slack)) continue;
            ticks.push_back({v, Count(v), m == 1});
        }
    }
    std::sort(ticks.begin(), ticks.end(),
              [](const AxisTick& a, const AxisTick& b) { return a.value < b.value; });
    return ticks;
}

}  // namespace

void CyclesAxis(double lowT, double highT, double& logLow, double& logHigh) {
    // Non-positive, reversed or infinite input falls back to 1–10 cycles. The span widens by a
    // tenth of itself at each end, or by log10(1.01) when low equals high: 100 to 100000 cycles
    // gives logs 1.7 to 5.3.
    if (!(lowT > 0) || !(highT >= lowT) || !std::isfinite(highT)) {
        lowT = 1;
        highT = 10;
    }
    const double low = std::log10(lowT), high = std::log10(highT);
    const double margin = high > low ? (high - low) / 10 : std::log10(1.01);
    logLow = low - margin;
    logHigh = high + margin;
}

std::vector<AxisTick> CycleTicks(double logLow, double logHigh, double dataLow, double dataHigh) {
    const double low = std::pow(10.0, logLow), high = std::pow(10.0, logHigh);
    // With a single cycle count in the data every tick counts as within, so the first candidate
    // set is taken.
    const bool oneCount = !(dataHigh > dataLow);
    const auto within = [&](const std::vector<AxisTick>& ticks) {
        return std::count_if(ticks.begin(), ticks.end(), [&](const AxisTick& t) {
            return oneCount ||
                   (t.value >= dataLow * (1 - 1e-9) && t.value <= dataHigh * (1 + 1e-9));
        });
    };
    std::vector<AxisTick> best;
    // Within half a decade a log axis is all but even: even steps read better.
    for (const std::vector<double>& m :
         {std::vector<double>{1}, {1, 2, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        // Decade ticks are tried coarsest first (1 only, then 1-2-5, then every mantissa) and
        // taken once three fall within the data. Spans under half a decade go straight to even
        // steps.
        if (logHigh - logLow < 0.5) break;
        best = TicksOf(low, high, m, 0);
        if (within(best) >= 3) return best;
    }
    // Closer than a decade's steps: even steps, ever finer.
    for (double e = std::floor(std::log10(high)); e > std::log10(high) - 15; --e) {
        for (const double m : {5.0, 2.0, 1.0}) {
            std::vector<AxisTick> ticks = TicksOf(low, high, {}, m * std::pow(10.0, e));
            if (within(ticks) >= 3 && ticks.size() <= 40) return ticks;
            if (ticks.size() <= 40) best = std::move(ticks);
        }
    }
    return best;
}

void UnreliabilityAxis(const std::vector<double>& unreliabilities, bool withB10, double& lowF,
                       double& highF) {
    // When B10 is drawn, 10 % is seeded into the span so its marker is always inside. Without
    // points and without B10, least 1 stays above most 0, which signals nothing to show.
    double least = withB10 ? 0.10 : 1, most = withB10 ? 0.10 : 0;
    for (const double f : unreliabilities) {
        least = std::min(least, f);
        most = std::max(most, f);
    }
    if (most < least) {  // nothing to show: the usual span
        lowF = 0.01;
        highF = 0.99;
        return;
    }
    // A step beyond by a little on the Weibull scale, so that no point
    // stands on the frame's edge.
    constexpr double kRoom = 0.1;
    lowF = kPercents[0] / 100;
    highF = kPercents[std::size(kPercents) - 1] / 100;
    // lowF ends as the largest table percent more than kRoom below the least point on the Weibull
    // scale, and highF as the smallest more than kRoom above the most. Points from 10 % to 50 %
    // give 5 % and 63.2 %. When no entry qualifies, the table's end stays.
    for (const double p : kPercents) {
        if (WeibullY(p / 100) < WeibullY(least) - kRoom) lowF = p / 100;
    }
    for (auto it = std::rbegin(kPercents); it != std::rend(kPercents); ++it) {
        if (WeibullY(*it / 100) > WeibullY(most) + kRoom) highF = *it / 100;
    }
}

bool LifeLineInFrame(double beta, double eta, double logLow, double logHigh, double yLow,
                     double yHigh, LifeLine& line) {
    if (!(beta > 0) || !(eta > 0) || !std::isfinite(beta) || !std::isfinite(eta)) return false;
    // y = beta (ln t - ln eta) = beta ln 10 (log10 t - log10 eta): a straight line.
    const double slope = beta * std::log(10.0), logEta = std::log10(eta);
    const auto yAt = [&](double logT) { return slope * (logT - logEta); };
    const auto logAt = [&](double y) { return logEta + y / slope; };
    // The segment is cut to both spans. For β 2 and η 1000 the slope is about 4.61, and y = −4.60
    // (F = 1 %) is met at log t ≈ 2, that is 100 cycles, so fromLog is the larger of that and
    // logLow. Returns false when the cut leaves nothing, and callers then draw nothing.
    double fromLog = std::max(logLow, logAt(yLow)), toLog = std::min(logHigh, logAt(yHigh));
    if (!(fromLog < toLog)) return false;
    line = {fromLog, yAt(fromLog), toLog, yAt(toLog)};
    return true;
}

QString CountText(double value) { return QString::fromStdString(CyclesText(value)); }

double WeibullLayout::X(double cycles) const {
    // Linear in log10 cycles, with x0 at the frame's left and x1 at its right; cycles must be
    // above 0.
    return frame.left() + (std::log10(cycles) - x0) / (x1 - x0) * frame.width();
}

double WeibullLayout::Y(double unreliability) const {
    // lowF sits on the frame's bottom edge and highF on its top.
    const double y0 = WeibullY(lowF), y1 = WeibullY(highF);
    return frame.bottom() - (WeibullY(unreliability) - y0) / (y1 - y0) * frame.height();
}

namespace {

QString LotName(const LotFigures& lot) {
    // Names longer than 40 characters are cut to 40.
    return lot.lot.empty() ? QStringLiteral("(no lot)") : QString::fromStdString(lot.lot).left(40);
}

QString Plural(int64_t n, const char* one, const char* many) {
    return Count(static_cast<double>(n)) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// The legend box's lines, and the caption that says what is drawn.
void Words(const LotFigures& lot, WeibullLayout& l) {
    // The legend's size later decides where PlaceLegend puts it, so these lines must be set first.
    QStringList& lines = l.legend;
    lines << QStringLiteral("Lot %1, %2")
                 .arg(LotName(lot), QString::fromLatin1(NamesOf(lot.kind).description));
    lines << QStringLiteral("n = %1: r = %2, s = %3")
                 .arg(Plural(lot.units, "unit", "units"),
                      Plural(lot.failures, "failure", "failures"),
                      Plural(lot.suspensions, "suspension", "suspensions"));
    QString note;
    QStringList drawn;
    if (lot.weibull) {
        const WeibullFit& w = *lot.weibull;
        lines << QStringLiteral("\u03b2 %1 (90 %: %2 to %3)")
                     .arg(QString::fromStdString(ShapeText(w.beta)),
                          QString::fromStdString(ShapeText(w.betaLow90)),
                          QString::fromStdString(ShapeText(w.betaHigh90)));
        lines << QStringLiteral("\u03b7 %1 cycles (90 %: %2 to %3)")
                     .arg(Count(w.eta), Count(w.etaLow90), Count(w.etaHigh90));
        lines << QStringLiteral("B10 %1 cycles, at least %2 (90 %, one-sided)")
                     .arg(Count(w.b10), Count(w.b10Lower90));
        lines << QStringLiteral("Maximum likelihood, likelihood-ratio bounds");
        drawn << QStringLiteral("blue: the fit");
        if (!lot.band90.empty()) {
            lines << QStringLiteral("Band: 90 % two-sided, pointwise");
            drawn << QStringLiteral("dashed: its band");
        }
        // The note names whichever upper bounds are infinite, and it comes before the list of what
        // is drawn in the caption.
        if (!std::isfinite(w.etaHigh90) || !std::isfinite(w.betaHigh90)) {
            note =
                std::isfinite(w.betaHigh90)
                    ? QStringLiteral("The upper bound of \u03b7 is not finite: too few failures. ")
                : std::isfinite(w.etaHigh90)
                    ? QStringLiteral("The upper bound of \u03b2 is not finite: too few failures. ")
                    : QStringLiteral(
                          "The upper bounds of \u03b2 and \u03b7 are not finite: too few "
                          "failures. ");
        }
    } else {
        // Without a fit, the lot's own note leads the caption, capitalised and followed by ". ".
        note = QString::fromStdString(lot.weibullNote) + QStringLiteral(". ");
        note[0] = note[0].toUpper();
        if (lot.weibayes) {
            lines << QStringLiteral("Weibayes, \u03b2 %1 assumed (dash-dot)")
                         .arg(QString::fromStdString(ShapeText(lot.weibayes->betaAssumed)));
            lines << QStringLiteral("\u03b7 at least %1 cycles (90 %)")
                         .arg(Count(lot.weibayes->etaLower90));
            lines << QStringLiteral("B10 at least %1 cycles (90 %)")
                         .arg(Count(lot.weibayes->b10Lower90));
            if (lot.weibayes->etaLower90 > 0) {
                drawn << QStringLiteral("dash-dot: the Weibayes line at \u03b7's lower bound");
            }
        }
    }
    if (!lot.life.failures.empty()) drawn << QStringLiteral("red: failures at median ranks");
    if (!lot.life.suspensions.empty()) drawn << QStringLiteral("triangles: suspensions");
    // b10Drawn is set only from a positive, finite B10 of lot.weibull, so weibull is present here.
    // The lower bound counts as on the axis only when it is positive and not left of x0.
    if (l.b10Drawn) {
        const double bound = lot.weibull->b10Lower90;
        drawn << (bound > 0 && std::log10(bound) >= l.x0
                      ? QStringLiteral("green: B10 and its lower bound")
                      : QStringLiteral("green: B10 (its lower bound is off the axis)"));
    }
    QString said = drawn.join(QStringLiteral("; "));
    if (!said.isEmpty()) said[0] = said[0].toUpper();
    // The caption ends with a full stop only when something is listed, as in "Blue: the fit; red:
    // failures at median ranks."
    l.caption = note + said + (said.isEmpty() ? QString() : QStringLiteral("."));
}

// What the legend must not hide: each point's box, and the fit's line
// within the data, as small boxes along it.
std::vector<QRectF> Marks(const LotFigures& lot, const WeibullLayout& l,
                          const std::vector<PlotPoint>& ranks) {
    std::vector<QRectF> marks;
    // Each failure point gets a 10 px box, and each suspension a box over its triangle and the
    // count text above it.
    for (const PlotPoint& point : ranks) {
        marks.emplace_back(l.X(point.cycles) - 5, l.Y(point.unreliability) - 5, 10, 10);
    }
    for (const double t : lot.life.suspensions) {
        marks.emplace_back(l.X(t) - 6, l.frame.bottom() - 14 - l.line, 12, 14 + l.line);
    }
    double beta = 0, eta = 0;
    if (lot.weibull) {
        beta = lot.weibull->beta;
        eta = lot.weibull->eta;
    } else if (lot.weibayes) {
        beta = lot.weibayes->betaAssumed;
        eta = lot.weibayes->etaLower90;
    }
    double low = HUGE_VAL, high = 0;
    for (const double t : lot.life.failures) low = std::min(low, t), high = std::max(high, t);
    for (const double t : lot.life.suspensions) low = std::min(low, t), high = std::max(high, t);
    if (beta > 0 && eta > 0 && high >= low) {
        // The fit, or the Weibayes line at η's lower bound, sampled at 65 log-spaced counts from
        // the shortest to the longest recorded cycles; each sample inside the F span gets a 4 px
        // box. With nothing recorded, low stays HUGE_VAL and no samples are made.
        for (int i = 0; i <= 64; ++i) {
            const double t = low * std::pow(high / low, i / 64.0);
            const double f = -std::expm1(-std::pow(t / eta, beta));
            if (!(f > l.lowF && f < l.highF)) continue;
            marks.emplace_back(l.X(t) - 2, l.Y(f) - 2, 4, 4);
        }
    }
    return marks;
}

// The legend in the frame's corner it hides nothing in, the emptiest first
// tried where a rising line leaves room; beside the frame when every corner
// hides something.
void PlaceLegend(const LotFigures& lot, const QFontMetricsF& metrics,
                 const std::vector<PlotPoint>& ranks, WeibullLayout& l) {
    double width = 0;
    for (const QString& text : l.legend) width = std::max(width, metrics.horizontalAdvance(text));
    // The width is the widest line plus one line height of padding; the height adds half a line
    // below the lines.
    const QSizeF size(width + l.line, l.line * (static_cast<double>(l.legend.size()) + 0.5));
    const std::vector<QRectF> marks = Marks(lot, l, ranks);
    const QRectF inner = l.frame.adjusted(6, 6, -6, -6);
    // Corners are tried in the order top-left, bottom-right, top-right, bottom-left, inside a 6 px
    // inset, and the first box that overlaps no mark wins.
    const QPointF corners[] = {inner.topLeft(),
                               {inner.right() - size.width(), inner.bottom() - size.height()},
                               {inner.right() - size.width(), inner.top()},
                               {inner.left(), inner.bottom() - size.height()}};
    for (const QPointF& corner : corners) {
        const QRectF box(corner, size);
        if (!inner.contains(box)) continue;
        if (std::none_of(marks.begin(), marks.end(),
                         [&](const QRectF& m) { return m.intersects(box); })) {
            l.legendBox = box;
            return;
        }
    }
    // Beside: the frame gives up the box's width on its right.
    l.frame.setRight(l.frame.right() - size.width() - l.line);
    l.legendBox = QRectF(QPointF(l.frame.right() + l.line * 0.6, l.frame.top()), size);
}

}  // namespace

WeibullLayout LayOutWeibullPlot(const QRectF& area, const QFont& font, const LotFigures& lot,
                                WeibullPlotStyle style) {
    WeibullLayout l;
    l.area = area;
    const QFontMetricsF metrics(font);
    l.line = metrics.height();
    // The frame's left leaves room for the widest percent label, "99.99 %", plus the rotated axis
    // title; its top leaves 1.8 lines for the title.
    l.frame =
        QRectF(area.left() + metrics.horizontalAdvance(QStringLiteral("99.99 %")) + l.line * 1.6,
               area.top() + l.line * 1.8, 0, 0);
    // Room for half the last label, which stands centred on the frame's edge.
    l.frame.setRight(area.right() - metrics.horizontalAdvance(QStringLiteral("0,000,000")) / 2 -
                     l.line * 0.4);
    // Below the frame the full style needs 5.8 lines: the tick labels, the axis title at 1.2
    // lines, and a 3.4-line caption starting at 2.4. The plain style keeps room for the first two
    // only.
    l.frame.setBottom(area.bottom() - l.line * (style == WeibullPlotStyle::Full ? 5.8 : 2.6));

    const std::vector<PlotPoint> ranks = MedianRanks(lot.life);
    double low = HUGE_VAL, high = 0;
    for (const double t : lot.life.failures) low = std::min(low, t), high = std::max(high, t);
    for (const double t : lot.life.suspensions) low = std::min(low, t), high = std::max(high, t);
    // With no cycles recorded, the axis runs from the Weibayes B10 bound (or 1) to ten times that,
    // or further to η's lower bound when that is larger.
    if (!(high > 0)) {  // no unit ran: the Weibayes bound or a decade to show
        low = lot.weibayes && lot.weibayes->b10Lower90 > 0 ? lot.weibayes->b10Lower90 : 1;
        high = std::max(low * 10, lot.weibayes ? lot.weibayes->etaLower90 : 0);
    }
    // B10 joins the axis where the points still fill most of it.
    const double b10 = lot.weibull ? lot.weibull->b10 : 0;
    if (b10 > 0 && std::isfinite(b10) && high > low) {
        const double lowWith = std::min(low, b10), highWith = std::max(high, b10);
        // B10 widens the axis only if the log span grows by at most 60 %. Data from 1000 to 10000
        // take a B10 of 300 (ln 33 ≈ 3.51 against a limit of 3.68) but not one of 100.
        if (std::log(highWith / lowWith) <= std::log(high / low) * 1.6) {
            low = lowWith;
            high = highWith;
        }
    }
    // These keep the span before CyclesAxis pads it, so CycleTicks counts only ticks inside the
    // data.
    const double dataLow = low, dataHigh = high;
    CyclesAxis(low, high, l.x0, l.x1);
    l.cycleTicks = CycleTicks(l.x0, l.x1, dataLow, dataHigh);
    std::vector<double> fs;
    for (const PlotPoint& point : ranks) fs.push_back(point.unreliability);
    // B10 is marked only when it falls inside the padded axis; UnreliabilityAxis then keeps 10 %
    // in view for it.
    l.b10Drawn =
        b10 > 0 && std::isfinite(b10) && std::log10(b10) >= l.x0 && std::log10(b10) <= l.x1;
    UnreliabilityAxis(fs, l.b10Drawn, l.lowF, l.highF);
    // PlaceLegend must follow Words and the axis setup, because it measures the legend and maps
    // its marks through X and Y.
    if (style == WeibullPlotStyle::Full) {
        Words(lot, l);
        PlaceLegend(lot, metrics, ranks, l);
    }
    return l;
}

namespace {

void DrawAxes(QPainter& p, const QFontMetricsF& metrics, const WeibullLayout& l) {
    const QRectF& frame = l.frame;
    for (const double percent : kPercents) {
        // Only table percents inside the span get a line and a label. The 63.2 % line, where a
        // Weibull life reaches t = η, is tinted.
        if (percent / 100 < l.lowF * (1 - 1e-9) || percent / 100 > l.highF * (1 + 1e-9)) continue;
        const double y = l.Y(percent / 100);
        p.setPen(QPen(percent == 63.2 ? QColor(200, 200, 240) : QColor(225, 225, 225), 0));
        p.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
        p.setPen(Qt::black);
        p.drawText(QRectF(l.area.left(), y - l.line / 2, frame.left() - l.area.left() - 4, l.line),
                   Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(percent) + QStringLiteral(" %"));
    }
    // A label only where it clears those before; the major ticks first.
    std::vector<std::pair<double, double>> taken;
    // Grid lines and tick marks are drawn for every tick. A label is drawn only if it stays inside
    // the area and clears every label already placed; majors go first, so they win the space.
    for (const bool major : {true, false}) {
        for (const AxisTick& tick : l.cycleTicks) {
            if (tick.major != major) continue;
            const double x = l.X(tick.value);
            p.setPen(QPen(QColor(225, 225, 225), 0));
            p.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
            p.setPen(Qt::black);
            p.drawLine(QPointF(x, frame.bottom()), QPointF(x, frame.bottom() + 3));
            const double half = metrics.horizontalAdvance(tick.text) / 2 + l.line * 0.4;
            const double left = x - half;
            if (left + 2 * half > l.area.right() + l.line * 0.4 || left < l.area.left()) continue;
            const bool clear = std::none_of(taken.begin(), taken.end(), [&](const auto& e) {
                return left + 2 * half > e.first && left < e.second;
            });
            if (!clear) continue;
            taken.emplace_back(left, left + 2 * half);
            p.drawText(QRectF(left, frame.bottom() + 3, 2 * half, l.line), Qt::AlignHCenter,
                       tick.text);
        }
    }
    p.setPen(Qt::black);
    p.drawRect(frame);
    p.drawText(QRectF(frame.left(), frame.bottom() + l.line * 1.2, frame.width(), l.line),
               Qt::AlignHCenter, QStringLiteral("Cycles (log scale)"));
    p.save();
    // Moved to the frame's vertical centre at the area's left, then turned a quarter so the title
    // reads from bottom to top.
    p.translate(l.area.left() + l.line * 0.1, frame.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-frame.height() / 2, 0, frame.height(), l.line), Qt::AlignHCenter,
               QStringLiteral("Unreliability (failed)"));
    p.restore();
}

// The fit and its band, or the Weibayes line, cut at the frame.
void DrawLines(QPainter& p, const LotFigures& lot, const WeibullLayout& l) {
    const double y0 = WeibullY(l.lowF), y1 = WeibullY(l.highF);
    // Maps with the same formulas as X and Y, but takes log10 cycles and Weibull y directly, since
    // LifeLineInFrame returns those.
    const auto drawLife = [&](double beta, double eta) {
        LifeLine life;
        if (!LifeLineInFrame(beta, eta, l.x0, l.x1, y0, y1, life)) return;
        const auto at = [&](double logT, double y) {
            return QPointF(l.frame.left() + (logT - l.x0) / (l.x1 - l.x0) * l.frame.width(),
                           l.frame.bottom() - (y - y0) / (y1 - y0) * l.frame.height());
        };
        p.drawLine(at(life.fromLog, life.fromY), at(life.toLog, life.toY));
    };
    p.save();
    p.setClipRect(l.frame);
    if (lot.weibull) {
        const WeibullFit& w = *lot.weibull;
        p.setPen(QPen(kFit, 1.6));
        drawLife(w.beta, w.eta);
        for (const bool upper : {false, true}) {
            QPainterPath bound;
            bool started = false;
            // band90[i] pairs with kBandPercents[i], stopping at the shorter of the two.
            // Non-finite or non-positive cycles are skipped, and the path joins the points on
            // either side.
            for (size_t i = 0; i < lot.band90.size() && i < std::size(kBandPercents); ++i) {
                const double t = upper ? lot.band90[i].high : lot.band90[i].low;
                if (!std::isfinite(t) || t <= 0) continue;
                // Far off the axis a point would only bend the path's clipping.
                const double x = std::clamp(l.X(t), l.area.left() - 1e4, l.area.right() + 1e4);
                const QPointF point(x, l.Y(kBandPercents[i] / 100));
                started ? bound.lineTo(point) : bound.moveTo(point);
                started = true;
            }
            p.setPen(QPen(kBound, 1.0, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            p.drawPath(bound);
        }
    } else if (lot.weibayes && lot.weibayes->etaLower90 > 0) {
        p.setPen(QPen(kFit, 1.4, Qt::DashDotLine));
        drawLife(lot.weibayes->betaAssumed, lot.weibayes->etaLower90);
    }
    p.restore();
}

void DrawPoints(QPainter& p, const LotFigures& lot, const WeibullLayout& l) {
    p.save();
    // The clip is widened by 6 px so a point or triangle on the frame's edge is not cut in half.
    p.setClipRect(l.frame.adjusted(-6, -6, 6, 6));
    p.setPen(QPen(kFailure, 1.5));
    p.setBrush(kFailure);
    for (const PlotPoint& point : MedianRanks(lot.life)) {
        p.drawEllipse(QPointF(l.X(point.cycles), l.Y(point.unreliability)), 3.0, 3.0);
    }
    // Suspensions: a triangle each along the bottom, at the cycles survived;
    // those at one count drawn once, with their number.
    p.setPen(QPen(QColor(60, 60, 60), 1.0));
    p.setBrush(Qt::NoBrush);
    // Suspensions at exactly equal cycles share one triangle, with "×n" above it when n is more
    // than 1.
    std::map<double, int> suspended;
    for (const double t : lot.life.suspensions) ++suspended[t];
    for (const auto& [t, count] : suspended) {
        const double x = l.X(t), y = l.frame.bottom() - 2;
        const QPointF triangle[] = {{x, y - 10}, {x - 5, y}, {x + 5, y}};
        p.drawPolygon(triangle, 3);
        if (count > 1) {
            p.drawText(QRectF(x - 40, y - 10 - l.line, 80, l.line),
                       Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("×%1").arg(count));
        }
    }
    p.restore();
}

// B10 marked: across at 10 % to the fit, down to the axis; its one-sided
// lower bound as a tick on the axis.
void DrawB10(QPainter& p, const LotFigures& lot, const WeibullLayout& l) {
    if (!l.b10Drawn || !lot.weibull) return;
    const WeibullFit& w = *lot.weibull;
    // Dotted from the frame's left at 10 % across to B10, then down to the bottom edge; the clip
    // hides any part outside the frame.
    const double y10 = l.Y(0.10), x10 = l.X(w.b10);
    p.save();
    p.setClipRect(l.frame);
    p.setPen(QPen(kB10, 1.0, Qt::DotLine));
    p.drawLine(QPointF(l.frame.left(), y10), QPointF(x10, y10));
    p.drawLine(QPointF(x10, y10), QPointF(x10, l.frame.bottom()));
    // The lower bound's tick is drawn only when the bound is positive and not left of the frame.
    if (w.b10Lower90 > 0 && l.X(w.b10Lower90) >= l.frame.left()) {
        const double xLow = l.X(w.b10Lower90);
        p.setPen(QPen(kB10, 2.0));
        p.drawLine(QPointF(xLow, y10 - 6), QPointF(xLow, y10 + 6));
    }
    p.restore();
}

void DrawLegend(QPainter& p, const WeibullLayout& l) {
    p.setPen(QPen(QColor(150, 150, 150), 0.8));
    // White at alpha 235 of 255, so what lies under the legend still shows faintly.
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRect(l.legendBox);
    p.setPen(Qt::black);
    for (int i = 0; i < l.legend.size(); ++i) {
        // The lines start a quarter line below the box's top, sharing out the half line of padding
        // PlaceLegend added.
        p.drawText(QRectF(l.legendBox.left() + l.line / 2,
                          l.legendBox.top() + l.line * (0.25 + static_cast<double>(i)),
                          l.legendBox.width() - l.line / 2, l.line),
                   Qt::AlignLeft | Qt::AlignVCenter, l.legend[i]);
    }
    p.setBrush(Qt::NoBrush);
    p.drawText(QRectF(l.frame.left(), l.frame.bottom() + l.line * 2.4,
                      l.area.right() - l.frame.left(), l.line * 3.4),
               Qt::TextWordWrap | Qt::AlignHCenter, l.caption);
}

}  // namespace

QFont WeibullPlotFont(const QPainter& p, const QRectF& area) {
    // The painter's font is the least: the window's small font there. Grown
    // with the area in the device's own pixels, so a PDF page at 150 dpi
    // gets the proportions of a PNG at 96.
    QFont font = p.font();
    // A painter with no device is taken as 96 dpi.
    const int dpi = p.device() != nullptr ? p.device()->logicalDpiY() : 96;
    const double scale = dpi > 0 ? 96.0 / dpi : 1.0;
    // Scaling by 96/dpi keeps the text's pixel size a fixed fraction of the area. A 700 px short
    // side gives 10 pt at 96 dpi and 6.4 pt at 150 dpi, both about 13.3 px; the painter's own size
    // is never undercut.
    font.setPointSizeF(
        std::max(font.pointSizeF(), std::min(area.height(), area.width()) / 70.0 * scale));
    return font;
}

void DrawWeibullPlot(QPainter& p, const QRectF& area, const LotFigures& lot,
                     WeibullPlotStyle style) {
    // Saved and restored around the whole plot, so the caller's font, pen and clip come back
    // unchanged.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(area, Qt::white);
    const QFont font = WeibullPlotFont(p, area);
    const QFontMetricsF metrics(font);
    const WeibullLayout l = LayOutWeibullPlot(area, font, lot, style);
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    // The bold title fills the top 1.4 lines, which the frame's 1.8-line top margin keeps clear.
    p.drawText(
        QRectF(area.left(), area.top(), area.width(), l.line * 1.4), Qt::AlignCenter,
        QStringLiteral("Weibull plot, lot %1, %2: %3, %4 failed")
            .arg(LotName(lot), QString::fromLatin1(NamesOf(lot.kind).description),
                 Plural(lot.units, "unit", "units"), Count(static_cast<double>(lot.failures))));
    p.setFont(font);
    // Each layer paints over those before it, so points lie over the fit and the legend box over
    // anything beneath it.
    DrawAxes(p, metrics, l);
    DrawLines(p, lot, l);
    DrawPoints(p, lot, l);
    DrawB10(p, lot, l);
    if (style == WeibullPlotStyle::Full) DrawLegend(p, l);
    p.restore();
}

}  // namespace varnholt
