#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace onboarding {

// The titles and subtitles of the three onboarding pages, in page order; the pages show these
// very texts ("\n" is a line break of its own).
struct PageText {
    QString title;
    QString subtitle;
};
const QList<PageText> &onboardingPageTexts();

// The one text scale (1.00 down to 0.80 in steps of 0.01) at which every line of every page's
// title and subtitle fits `width`; so the text size does not change while paging. Widths are
// rounded to half a point and each one is measured once per process.
double fitScale(double width);
// Whether every line fits `width` at `scale` (title bold 28 with tracking -0.3, subtitle 16, both
// times the scale, in the application font).
bool textFits(double width, double scale);

// Tests only: counts the calls of textFits() made by fitScale(), and empties the cache.
void setTextFitProbeForTesting(std::function<void()> probe);
void clearFitScaleCacheForTesting();

} // namespace onboarding
