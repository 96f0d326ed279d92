#pragma once

#include <QPainter>
#include <QRectF>
#include <QStringList>
#include <vector>

#include "report/units.h"

namespace varnholt {

// A lot's Weibull probability plot: cycles on a log axis, unreliability on
// the Weibull scale with percent labels, failures at their median ranks
// (Bernard's approximation on Johnson's adjusted ranks, so suspensions count),
// suspensions marked along the bottom, the fitted line and its 90 % bounds;
// without a fit, the Weibayes line at its assumed shape. Both axes are ranged
// to the plotted points, and the legend stands where it hides none of them.
// Text is drawn in the painter's font or larger, as the area allows.
// Compact: without the legend box and the caption, for a small plot beside
// the same figures in words.
enum class WeibullPlotStyle { Full, Compact };
void DrawWeibullPlot(QPainter& painter, const QRectF& area, const LotFigures& lot,
                     WeibullPlotStyle style = WeibullPlotStyle::Full);

// The cycles axis around the data from low to high, as log10 of its ends: a
// tenth of the data's span beyond either end (a hundredth of the value for a
// single count), so the points fill most of the width however close they lie.
void CyclesAxis(double lowT, double highT, double& logLow, double& logHigh);

// The ticks of a cycles axis from 10^logLow to 10^logHigh: the coarsest of
// decades, 1-2-5 steps, every step of a decade, then ever finer even steps,
// that puts at least three within the data (dataLow to dataHigh), each with
// its label in the digits its value needs ("0.02", "10,050").
struct AxisTick {
    double value = 0;
    QString text;
    bool major = false;  // labelled first where labels crowd
};
std::vector<AxisTick> CycleTicks(double logLow, double logHigh, double dataLow, double dataHigh);

// The unreliability axis: from the percent step below the lowest plotted
// point to the one above the highest, reaching
// 10 % when B10 is to be marked. Fractions, 0.001 % to 99.999 % at most.
void UnreliabilityAxis(const std::vector<double>& unreliabilities, bool withB10, double& lowF,
                       double& highF);

// The font a plot of that area is drawn in: the painter's, or larger.
QFont WeibullPlotFont(const QPainter& painter, const QRectF& area);

// Where everything of a plot goes, worked out before anything is drawn.
struct WeibullLayout {
    QRectF area, frame, legendBox;  // legendBox empty for the compact style
    double x0 = 0, x1 = 1;          // log10 of the cycles at the frame's left and right
    double lowF = 0.01, highF = 0.99;
    std::vector<AxisTick> cycleTicks;
    QStringList legend;  // the box's lines
    QString caption;     // what is drawn, below the frame
    double line = 10;    // the font's line height
    bool b10Drawn = false;
    double X(double cycles) const;
    double Y(double unreliability) const;
};
WeibullLayout LayOutWeibullPlot(const QRectF& area, const QFont& font, const LotFigures& lot,
                                WeibullPlotStyle style);

// The straight line of a Weibull life (shape beta, scale eta) on the plot's
// axes, cut to the frame: from and to (log10 of cycles, ln(-ln(1 - F))),
// the frame spanning logLow..logHigh and yLow..yHigh. False when the line
// misses the frame. Drawn from these ends, the line passes through B1, B10
// and B50 exactly: no end is pulled onto the frame's edge.
struct LifeLine {
    double fromLog = 0, fromY = 0, toLog = 0, toY = 0;
};
bool LifeLineInFrame(double beta, double eta, double logLow, double logHigh, double yLow,
                     double yHigh, LifeLine& line);

// A count of cycles as people read it, with thousands separators: "15,585";
// "not finite" for a bound the likelihood does not close, never a wrapped
// integer; past 10^15, in powers of ten; below 1 with its digits.
QString CountText(double value);

}  // namespace varnholt
