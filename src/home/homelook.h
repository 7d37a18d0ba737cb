#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// How the service styles the home screen's cards, and the server-change chip's texts. Pure.
namespace home {

// A colour from the service: trimmed, one optional "#", then exactly 3 (RGB), 6 (RRGGBB) or 8
// (AARRGGBB) hexadecimal digits; none for anything else.
std::optional<QColor> homeCardColor(const std::optional<QString> &hex);
// The symbol of an icon key of the service (exact keys only); none for any other key.
std::optional<QString> symbolForIconKey(const std::optional<QString> &key);
// The alert card's symbol: its icon key's, else by its type.
QString alertSymbol(const std::optional<QString> &iconKey, const std::optional<QString> &type);
// The five-digit display number of a server address (10000-99999; the same address, the same
// number); none without an address.
std::optional<QString> serverNumber(const std::optional<QString> &ip);
// The chip after a change: "Сервер #<number>", or "Сервер сменён" without an address.
QString serverChangeSuccessLabel(const std::optional<QString> &ip);

// The connection-delay sheet's staged checks: check `index` is pending (0) until 0.5 + 2.5 x index
// seconds after the sheet appeared, checking (1) for the next 2 seconds, then completed (2).
int delayCheckStatus(int index, qint64 elapsedMs);
// Its tip: the next of four every 4 seconds, changed 0.3 s into the fade.
int delayTipIndex(qint64 elapsedMs);

// The same for the views.
class HomeLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // The colour, or undefined.
    Q_INVOKABLE QVariant cardColor(const QVariant &hex) const;
    Q_INVOKABLE QString alertSymbol(const QVariant &iconKey, const QVariant &type) const;
    Q_INVOKABLE QString successLabel(const QString &ip) const;
    Q_INVOKABLE int delayCheckStatus(int index, double elapsedMs) const
    {
        return home::delayCheckStatus(index, qint64(elapsedMs));
    }
    Q_INVOKABLE int delayTipIndex(double elapsedMs) const { return home::delayTipIndex(qint64(elapsedMs)); }
};

} // namespace home
