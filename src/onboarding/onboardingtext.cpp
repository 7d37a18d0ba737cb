/*
 * Holds the page texts and finds the one scale at which they all fit a given width. fitScale()
 * tries scales from large to small through textFits(), which measures every line in both fonts,
 * and keeps the answer in a process-wide cache. The cache and the test probe are function-local
 * statics, created on first use.
 */
#include "onboarding/onboardingtext.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>

#include <cmath>

namespace onboarding {

namespace {

QHash<double, double> &fitScaleCache()
{
    static QHash<double, double> cache;
    return cache;
}

std::function<void()> &probe()
{
    static std::function<void()> fn;
    return fn;
}

bool linesFit(const QString &text, const QFont &font, double width)
{
    const QFontMetricsF metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Lines are measured one by one against the width less a margin of 2, so text never counts as
    // fitting when it only just touches the edge.
    for (const QString &line : lines)
        if (metrics.horizontalAdvance(line) > width - 2) return false;
    return true;
}

} // namespace

const QList<PageText> &onboardingPageTexts()
{
    static const QList<PageText> texts{
        {QStringLiteral("Включили — и всё работает"),
         QStringLiteral("Ничего настраивать не нужно. Одна кнопка на\nГлавной — включили и пользуетесь как обычно.")},
        {QStringLiteral("VPN включён — банки\nработают"),
         QStringLiteral("Российские сайты и банки открываются как\nобычно, остальное идёт через VPN. Умный\nрежим уже "
                        "включён — настраивать ничего не\nнужно.")},
        {QStringLiteral("Если что — мы рядом"),
         QStringLiteral("Напишите в чат прямо в приложении — ответим\nтам же. Без почты, тикетов и поиска контактов.")},
    };
    return texts;
}

bool textFits(double width, double scale)
{
    // Runs once per call, before any measuring, so a test can tell a cached answer from a measured
    // one.
    if (probe()) probe()();
    QFont title = QGuiApplication::font();
    // The views size their text in whole pixels (a point is a pixel here), rounded the same way.
    title.setPixelSize(qRound(28 * scale));
    title.setWeight(QFont::Bold);
    title.setLetterSpacing(QFont::AbsoluteSpacing, -0.3 * scale);
    QFont subtitle = QGuiApplication::font();
    subtitle.setPixelSize(qRound(16 * scale));
    subtitle.setWeight(QFont::Normal);
    for (const PageText &page : onboardingPageTexts()) {
        if (!linesFit(page.title, title, width)) return false;
        if (!linesFit(page.subtitle, subtitle, width)) return false;
    }
    return true;
}

double fitScale(double width)
{
    // The rounded width is both the key and the width measured, so the result doesn't depend on
    // which nearby width came first: 320.3 becomes 320.5.
    const double key = std::round(2 * width) / 2;
    auto &cache = fitScaleCache();
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    // The fallback is returned without being measured, so text may still be too wide at 0.80.
    double scale = 0.80;
    // Going downwards makes the first fit the largest one. Counting in whole steps keeps rounding
    // errors from adding up.
    for (int step = 100; step >= 81; --step) {
        if (textFits(key, step / 100.0)) {
            scale = step / 100.0;
            break;
        }
    }
    cache.insert(key, scale);
    return scale;
}

void setTextFitProbeForTesting(std::function<void()> fn)
{
    probe() = std::move(fn);
}

void clearFitScaleCacheForTesting()
{
    fitScaleCache().clear();
}

} // namespace onboarding
