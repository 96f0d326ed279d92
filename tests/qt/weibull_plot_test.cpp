// The Weibull plot as a dedicated tool draws it: the line is the fit, the
// axes are ranged to the points, the legend hides none of them, and what is
// drawn is what the figures say (measured on the picture's pixels).
#include "charts/weibull_plot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "reliability/weibull.h"

namespace varnholt {
namespace {

// The fitted and the Weibayes lines are the lives they stand for, whatever
// the frame cuts off: slope beta, and B1, B10, B50 where the fit puts them.
TEST(WeibullPlot, TheDrawnLineIsTheFit) {
    const struct {
        double beta, eta, logLow, logHigh;
    } cases[] = {
        {2.1021, 15585 / 0.3425, 3, 6},  // a lot's fit, on a frame a little wider than the data
        {2.0, 5000, 3.5, 3.9},           // a narrow spread: both ends cut by the cycles axis
        {0.05, 1e6, -10, 20},            // beta near 0: cut by the unreliability axis
        {40, 800000, 5.8, 6.0},
    };
    const double yLow = std::log(-std::log1p(-0.001)), yHigh = std::log(-std::log1p(-0.999));
    for (const auto& c : cases) {
        LifeLine l;
        ASSERT_TRUE(LifeLineInFrame(c.beta, c.eta, c.logLow, c.logHigh, yLow, yHigh, l)) << c.beta;
        const double slope = (l.toY - l.fromY) / (l.toLog - l.fromLog);
        EXPECT_NEAR(slope / (c.beta * std::log(10.0)), 1.0, 0.005) << c.beta;
        for (const double percent : {1.0, 10.0, 50.0}) {
            const double y = std::log(-std::log1p(-percent / 100));
            const double drawn = std::pow(10.0, l.fromLog + (y - l.fromY) / slope);
            EXPECT_NEAR(drawn / BLife(c.beta, c.eta, percent), 1.0, 0.005)
                << c.beta << " " << percent;
        }
        for (const double logT : {l.fromLog, l.toLog}) {
            EXPECT_GE(logT, c.logLow - 1e-9);
            EXPECT_LE(logT, c.logHigh + 1e-9);
        }
        for (const double y : {l.fromY, l.toY}) {
            EXPECT_GE(y, yLow - 1e-9);
            EXPECT_LE(y, yHigh + 1e-9);
        }
    }
    LifeLine l;
    EXPECT_FALSE(LifeLineInFrame(2.0, 1e9, 3, 4, yLow, yHigh, l));  // wholly right of the frame
    EXPECT_FALSE(LifeLineInFrame(0, 1000, 3, 4, yLow, yHigh, l));
}

// Counts as the plots, the PDF and the window print them: separators, and
// never a wrapped integer for a bound that is open or beyond any count.
TEST(CountText, SeparatorsAndNoWrappedIntegers) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {15584.9, "15,585"},
        {-1234567, "-1,234,567"},
        {std::numeric_limits<double>::infinity(), "not finite"},
        {std::nan(""), "not finite"},
        {1e300, "1e+300"},
        {9.3e18, "9.3e+18"},
        {0.02, "0.02"},  // a shallow lot's axis
        {0.0435, "0.0435"},
    };
    for (const auto& [value, shown] : cases) EXPECT_EQ(CountText(value), shown) << value;
}

// Ticks and range for data close together, far apart, below one cycle and
// at one count: the data fill at least 40 % of the axis, at least three
// ticks stand within them, and no two labels read alike.
TEST(WeibullPlot, TheCyclesAxisIsRangedToTheDataWithThreeLabelsWithin) {
    const struct {
        const char* what;
        double low, high;
        std::vector<const char*> labels;  // some of the ticks' labels
    } cases[] = {
        {"failures within 1 %", 10'000, 10'090, {"10,000", "10,020", "10,080"}},
        {"lot L7 and its B10", 12'000, 70'000, {"20,000", "30,000", "70,000"}},
        {"a shallow lot", 1.5, 104'000, {"1", "10", "100", "1,000", "100,000"}},
        {"below one cycle", 0.03, 0.9, {"0.05", "0.1", "0.2", "0.5"}},
        {"one count", 5'000, 5'000, {"4,960", "5,000", "5,040"}},
        {"two close failures", 8'000, 12'000, {"8,000", "10,000", "12,000"}},
        {"six decades", 1, 1e6, {"1", "10", "1,000,000"}},
    };
    for (const auto& c : cases) {
        double x0 = 0, x1 = 0;
        CyclesAxis(c.low, c.high, x0, x1);
        EXPECT_LE(x0, std::log10(c.low)) << c.what;
        EXPECT_GE(x1, std::log10(c.high)) << c.what;
        if (c.high > c.low) {
            EXPECT_GE(std::log10(c.high / c.low) / (x1 - x0), 0.4) << c.what;
        }
        const std::vector<AxisTick> ticks = CycleTicks(x0, x1, c.low, c.high);
        int within = 0;
        std::set<QString> texts;
        for (const AxisTick& t : ticks) {
            within += c.high == c.low || (t.value >= c.low && t.value <= c.high);
            EXPECT_TRUE(texts.insert(t.text).second) << c.what << ": " << t.text.toStdString();
            EXPECT_GE(std::log10(t.value), x0 - 1e-9) << c.what;
            EXPECT_LE(std::log10(t.value), x1 + 1e-9) << c.what;
        }
        EXPECT_GE(within, 3) << c.what;
        for (const char* label : c.labels) {
            EXPECT_TRUE(texts.count(QString::fromLatin1(label))) << c.what << ": no " << label;
        }
    }
}

TEST(WeibullPlot, TheUnreliabilityAxisReachesAStepBeyondThePoints) {
    const struct {
        std::vector<double> points;
        bool b10;
        double low, high;
    } cases[] = {
        {{0.067, 0.5, 0.93}, true, 0.05, 0.95},
        {{0.3, 0.7}, true, 0.05, 0.80},  // B10 marked: 10 % stays on the axis
        {{0.3, 0.7}, false, 0.20, 0.80},
        {{0.00007, 0.9999}, false, 0.00005, 0.99999},
        {{}, false, 0.01, 0.99},
    };
    for (const auto& c : cases) {
        double low = 0, high = 0;
        UnreliabilityAxis(c.points, c.b10, low, high);
        EXPECT_NEAR(low, c.low, 1e-12) << c.points.size();
        EXPECT_NEAR(high, c.high, 1e-12) << c.points.size();
    }
}

LotFigures Lot(const char* name, std::vector<double> failures, std::vector<double> suspensions,
               TestLogKind kind = TestLogKind::CycleTest) {
    LotFigures lot;
    lot.lot = name;
    lot.kind = kind;
    lot.failures = static_cast<int64_t>(failures.size());
    lot.suspensions = static_cast<int64_t>(suspensions.size());
    lot.units = lot.namedUnits = lot.failures + lot.suspensions;
    lot.life = {failures, suspensions};
    lot.weibull = FitWeibull(lot.life, lot.weibullNote);
    if (lot.weibull) {
        for (const double p : kBandPercents) {
            lot.band90.push_back(BLifeInterval(lot.life, *lot.weibull, p, 0.90));
        }
    }
    failures.insert(failures.end(), suspensions.begin(), suspensions.end());
    lot.weibayes = WeibayesBound(lot.failures, failures, 2.0);
    return lot;
}

// n lives at the median ranks of a Weibull (beta, eta): the first failed.
std::vector<double> Quantiles(int n, int failed, double beta, double eta) {
    std::vector<double> t;
    for (int i = 1; i <= failed; ++i) {
        const double f = (i - 0.3) / (n + 0.4);
        t.push_back(std::round(eta * std::pow(-std::log1p(-f), 1 / beta)));
    }
    return t;
}

// Pixels of one colour as drawn over white, by how much of it each holds:
// the line's pixels, antialiased, weighted.
struct Ink {
    double weight = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    void Add(double w, double px, double py) {
        weight += w, x += w * px, y += w * py, xx += w * px * px, yy += w * py * py,
            xy += w * px * py;
    }
    // The slope dy/dx of the principal axis.
    double Slope() const {
        const double mx = x / weight, my = y / weight;
        const double sxx = xx / weight - mx * mx, syy = yy / weight - my * my,
                     sxy = xy / weight - mx * my;
        const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
        return std::tan(angle);
    }
};
double Share(QRgb pixel, QColor ink, double least) {
    const double a = (255.0 - qGreen(pixel)) / (255.0 - ink.green());
    const double r = 255 - a * (255 - ink.red()), b = 255 - a * (255 - ink.blue());
    if (a < least || a > 1.05) return 0;
    return std::abs(qRed(pixel) - r) + std::abs(qBlue(pixel) - b) < 30 ? std::min(a, 1.0) : 0;
}

TEST(WeibullPlot, WhatIsDrawnIsWhatTheFiguresSayAndNoPointIsHidden) {
    const LotFigures lots[] = {
        Lot("L7", {12'000, 25'500, 31'000, 44'000, 61'000}, {70'000, 70'000, 15'000}),
        Lot("steep", {10'000, 10'010, 10'025, 10'040, 10'050, 10'065, 10'080, 10'090}, {}),
        Lot("shallow", Quantiles(8, 8, 0.28, 5'000), {}),
        Lot("two", {8'000, 12'000}, std::vector<double>(6, 15'000)),
        Lot("hundred", Quantiles(100, 76, 2.0, 15'000), std::vector<double>(24, 23'100)),
        Lot("P", {2'500, 2'700, 2'934, 3'000}, {3'000}, TestLogKind::PowerCutTest),
        Lot("W", {}, {4'000, 5'000, 6'000}),
        // Seven early failures and one late: the top left corner is taken.
        Lot("mixed", {1'000, 1'010, 1'020, 1'030, 1'040, 1'050, 1'060, 100'000}, {}),
    };
    for (const QSize size : {QSize(1000, 800), QSize(700, 540), QSize(460, 360)}) {
        for (const LotFigures& lot : lots) {
            const std::string what = lot.lot + " at " + std::to_string(size.width());
            QImage image(size, QImage::Format_RGB32);
            QPainter p(&image);
            p.setFont(QFont(QStringLiteral("DejaVu Sans"), 6));
            DrawWeibullPlot(p, QRectF(QPointF(0, 0), size), lot);
            // The layout the drawing used.
            const QFont used = WeibullPlotFont(p, QRectF(QPointF(0, 0), size));
            p.end();
            const WeibullLayout l =
                LayOutWeibullPlot(QRectF(QPointF(0, 0), size), used, lot, WeibullPlotStyle::Full);
            ASSERT_FALSE(l.legendBox.isEmpty()) << what;
            const std::vector<PlotPoint> ranks = MedianRanks(lot.life);
            double left = HUGE_VAL, right = -HUGE_VAL;
            for (const PlotPoint& point : ranks) {
                const QPointF at(l.X(point.cycles), l.Y(point.unreliability));
                EXPECT_FALSE(l.legendBox.adjusted(-3, -3, 3, 3).contains(at)) << what;
                const QRgb pixel = image.pixel(at.toPoint());
                EXPECT_TRUE(qRed(pixel) > 150 && qGreen(pixel) < 110)
                    << what << ": the failure at " << point.cycles << " is hidden";
                left = std::min(left, at.x()), right = std::max(right, at.x());
            }
            for (const double t : lot.life.suspensions) {
                EXPECT_FALSE(l.legendBox.contains(QPointF(l.X(t), l.frame.bottom() - 6))) << what;
                left = std::min(left, l.X(t)), right = std::max(right, l.X(t));
            }
            EXPECT_GE((right - left) / l.frame.width(), 0.4) << what;
            if (!lot.weibull) {
                EXPECT_TRUE(l.caption.contains(QStringLiteral("Weibayes line"))) << what;
                EXPECT_FALSE(l.caption.contains(QStringLiteral("B10"))) << what;
                continue;
            }
            // The fit's blue pixels inside the frame give the drawn shape;
            // the green line down from 10 % the drawn B10.
            Ink fit, b10;
            const double y10 = l.Y(0.10);
            for (int y = static_cast<int>(l.frame.top()) + 2; y < l.frame.bottom() - 1; ++y) {
                for (int x = static_cast<int>(l.frame.left()) + 2; x < l.frame.right() - 1; ++x) {
                    if (l.legendBox.adjusted(-2, -2, 2, 2).contains(QPointF(x, y))) continue;
                    const QRgb pixel = image.pixel(x, y);
                    // The band is the fit's colour at 60 %: only the line's core counts.
                    fit.Add(Share(pixel, QColor(30, 90, 200), 0.8), x + 0.5, y + 0.5);
                    if (y > y10 + 8) {
                        b10.Add(Share(pixel, QColor(0, 130, 80), 0.2), x + 0.5, y + 0.5);
                    }
                }
            }
            ASSERT_GT(fit.weight, 20) << what;
            const double y0 = std::log(-std::log1p(-l.lowF)), y1 = std::log(-std::log1p(-l.highF));
            const double drawnBeta = -fit.Slope() * (y1 - y0) / l.frame.height() /
                                     ((l.x1 - l.x0) / l.frame.width()) / std::log(10.0);
            EXPECT_NEAR(drawnBeta / lot.weibull->beta, 1.0, 0.005) << what;
            // B10 far off the data is left off the axis rather than squeeze
            // the points; the caption then names no green mark.
            EXPECT_EQ(l.b10Drawn, lot.lot != "mixed") << what;
            if (!l.b10Drawn) {
                EXPECT_FALSE(l.caption.contains(QStringLiteral("green"))) << what;
                continue;
            }
            ASSERT_GT(b10.weight, 5) << what;
            const double drawnB10 = std::pow(10.0, l.x0 + (b10.x / b10.weight - l.frame.left()) /
                                                              l.frame.width() * (l.x1 - l.x0));
            EXPECT_NEAR(drawnB10 / lot.weibull->b10, 1.0, 0.005) << what;
        }
    }
}

}  // namespace
}  // namespace varnholt
