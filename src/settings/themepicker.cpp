/*
 * Turns pointer positions along a three-segment control into a theme tag and keeps that tag in the
 * key-value store. Offsets and indices are derived on demand from the width, the selection and the
 * dragged thumb position, so they need no updating of their own. dragChanged() moves the thumb;
 * dragEnded() settles the choice, clears the drag and writes the store if the tag differs.
 */
#include "settings/themepicker.h"

#include "platform/defaults/keyvaluestore.h"

#include <algorithm>
#include <cmath>

namespace settings {

namespace {

struct Option {
    const char16_t *tag;
    const char *title;
};
// Table order is segment order: an index here, in tags() and from clampIndex() means the same
// option.
constexpr Option kOptions[] = {{u"system", QT_TRANSLATE_NOOP("ThemePicker", "Авто")},
                               {u"light", QT_TRANSLATE_NOOP("ThemePicker", "Светлое")},
                               {u"dark", QT_TRANSLATE_NOOP("ThemePicker", "Темное")}};
constexpr int kCount = int(std::size(kOptions));

} // namespace

ThemePicker::ThemePicker(QObject *parent) : QObject(parent)
{
    auto &store = platform::KeyValueStore::standard();
    const QString key = QString::fromLatin1(settingKey);
    m_selection = store.stringValue(key).value_or(QStringLiteral("system"));
    connect(&store, &platform::KeyValueStore::changed, this, [this, key](const QString &changed) {
        if (changed == key && !m_dragX)
            setSelection(platform::KeyValueStore::standard().stringValue(key).value_or(QStringLiteral("system")));
    });
}

void ThemePicker::setSelection(const QString &selection)
{
    if (selection == m_selection) return;
    m_selection = selection;
    emit changed();
}

void ThemePicker::setWidth(double width)
{
    // NaN compares unequal even to itself, so letting it through would emit changed() at every
    // call.
    width = std::isfinite(width) ? std::max(0.0, width) : 0.0;
    if (width == m_width) return;
    m_width = width;
    emit changed();
}

QStringList ThemePicker::tags() const
{
    QStringList out;
    for (const Option &o : kOptions)
        out.append(QString::fromUtf16(o.tag));
    return out;
}

QStringList ThemePicker::titles() const
{
    QStringList out;
    for (const Option &o : kOptions)
        out.append(tr(o.title));
    return out;
}

double ThemePicker::segmentWidth() const
{
    return m_width / kCount;
}

int ThemePicker::selectedIndex() const
{
    const int index = int(tags().indexOf(m_selection));
    return index < 0 ? 0 : index;
}

double ThemePicker::thumbOffset() const
{
    return m_dragX.value_or(segmentWidth() * selectedIndex());
}

int ThemePicker::clampIndex(double position) const
{
    // With no width there are no segments to point at: the selection stays where it is.
    const double s = segmentWidth();
    if (s <= 0) return selectedIndex();
    return std::clamp(int(std::floor(position / s)), 0, kCount - 1);
}

int ThemePicker::highlightedIndex() const
{
    return clampIndex(thumbOffset() + segmentWidth() / 2);
}

void ThemePicker::dragChanged(double startX, double x)
{
    const double s = segmentWidth();
    if (!m_dragX && !m_startedOnThumb) {
        const double rest = s * selectedIndex();
        m_startedOnThumb = s > 0 && startX >= rest && startX <= rest + s;
    }
    if (!m_startedOnThumb) return;
    // The thumb centres on the pointer but stays inside the control: with width 300 and segments
    // of 100, x = 170 puts it at 120, and x = 290 at 200, not 240.
    m_dragX = std::min(m_width - s, std::max(0.0, x - s / 2));
    emit changed();
}

bool ThemePicker::dragEnded(double endX)
{
    const double s = segmentWidth();
    // A dragged thumb picks the segment under its centre and endX is ignored; a press elsewhere
    // has not moved the thumb, so endX decides.
    const int target = m_startedOnThumb && m_dragX ? clampIndex(*m_dragX + s / 2) : clampIndex(endX);
    const QString tag = tags().at(target);
    const bool differs = tag != m_selection;
    m_selection = tag;
    m_dragX.reset();
    m_startedOnThumb = false;
    emit changed();
    if (differs) {
        // m_selection already holds the tag, so when the store reports this write, setSelection()
        // finds it equal and emits nothing more.
        platform::KeyValueStore::standard().setString(QString::fromLatin1(settingKey), tag);
        emit selected(tag);
    }
    return differs;
}

} // namespace settings
