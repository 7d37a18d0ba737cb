#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace onboarding {

// The onboarding's layout and motion arithmetic for its views (see onboardingmath.h and
// onboardingtext.h); evaluated per animation frame, so each call returns one number.
class OnbMath : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The entrance curve's value for an element revealed over [start, start + length].
    Q_INVOKABLE double reveal(double progress, double start, double length) const;
    Q_INVOKABLE double fitScale(double width) const;
    Q_INVOKABLE double fitHeightScale(double natural, double maxHeight) const;
    Q_INVOKABLE bool heightChangeCounts(double stored, double measured) const;
    Q_INVOKABLE double dotWidth(double progress, int index) const;
    Q_INVOKABLE double dotOpacity(double progress, int index) const;
    Q_INVOKABLE double skipVisibility(double progress, bool finishing) const;
    Q_INVOKABLE bool skipEnabled(double progress, bool finishing) const;
    Q_INVOKABLE bool skipAccessible(double progress) const;
    Q_INVOKABLE double cardFadeOpacity(double progress, bool incoming) const;
    Q_INVOKABLE double cardFadeScale(double progress, bool incoming) const;
    Q_INVOKABLE double chipX(double t, double fromX, double toX) const;
    Q_INVOKABLE double chipY(double t, double fromY, double toY) const;
    Q_INVOKABLE double chipScale(double t) const;
    Q_INVOKABLE double chipOpacity(double t, double vanish, int index) const;
};

} // namespace onboarding
