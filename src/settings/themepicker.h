#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace settings {

// The pointer handling of the three-way theme control: where the thumb rests, which segment is
// highlighted while it is dragged, and which theme a press or drag selects when it ends. The
// control stores "appTheme" (the standard store) only when a press or drag ends and follows the
// stored value otherwise. Main thread.
class ThemePicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY changed)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY changed)
    Q_PROPERTY(QStringList tags READ tags CONSTANT)
    Q_PROPERTY(QStringList titles READ titles CONSTANT)
    Q_PROPERTY(double segmentWidth READ segmentWidth NOTIFY changed)
    Q_PROPERTY(double thumbOffset READ thumbOffset NOTIFY changed)
    Q_PROPERTY(int highlightedIndex READ highlightedIndex NOTIFY changed)
    Q_PROPERTY(bool thumbLifted READ thumbLifted NOTIFY changed)
public:
    explicit ThemePicker(QObject *parent = nullptr);
    static constexpr const char *settingKey = "appTheme";

    QString selection() const { return m_selection; }
    void setSelection(const QString &selection);
    double width() const { return m_width; }
    void setWidth(double width);
    QStringList tags() const;
    QStringList titles() const;

    double segmentWidth() const;
    // The option of the stored value; 0 ("Авто") for any value outside the table.
    int selectedIndex() const;
    double thumbOffset() const;
    int highlightedIndex() const;
    bool thumbLifted() const { return m_startedOnThumb && m_dragX.has_value(); }

    // A drag (a click is a drag of length 0) that began at `startX` is now at `x`.
    Q_INVOKABLE void dragChanged(double startX, double x);
    // The drag ended at `endX`: the selection becomes the target option's tag. True when that
    // changed the selection (the moment a tick is due).
    Q_INVOKABLE bool dragEnded(double endX);

signals:
    void changed();
    // The user chose another theme.
    void selected(const QString &tag);

private:
    int clampIndex(double position) const;

    QString m_selection = QStringLiteral("system");
    double m_width = 0;
    std::optional<double> m_dragX;
    bool m_startedOnThumb = false;
};

} // namespace settings
