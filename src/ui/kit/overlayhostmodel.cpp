#include "ui/kit/overlayhostmodel.h"

namespace ui {

namespace {

QString roleName(OverlayDialogRole role)
{
    switch (role) {
    case OverlayDialogRole::Destructive:
        return QStringLiteral("destructive");
    case OverlayDialogRole::Cancel:
        return QStringLiteral("cancel");
    case OverlayDialogRole::Normal:
        break;
    }
    return QStringLiteral("normal");
}

} // namespace

OverlayHostModel::OverlayHostModel(QObject *parent) : QObject(parent)
{
    setCenter(&OverlayCenter::shared());
}

OverlayHostModel::~OverlayHostModel()
{
    if (m_workingLimitTask) scheduler().cancel(m_workingLimitTask);
}

platform::Scheduler &OverlayHostModel::scheduler() const
{
    return m_scheduler ? *m_scheduler : platform::Scheduler::shared();
}

void OverlayHostModel::setCenter(OverlayCenter *center)
{
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_center = center;
    if (center) {
        m_connections << connect(center, &OverlayCenter::dialogChanged, this, &OverlayHostModel::onDialogChanged)
                      << connect(center, &OverlayCenter::toastChanged, this, &OverlayHostModel::toastChanged)
                      << connect(center, &OverlayCenter::dialogWorkingChanged, this,
                                 &OverlayHostModel::onWorkingChanged);
    }
    onDialogChanged();
    emit toastChanged();
    emit workingChanged();
}

void OverlayHostModel::onDialogChanged()
{
    // (Two requests of one id are one request: a new id is a new dialog.)
    const QString id = hasDialog() ? dialogId() : QString();
    if (id != m_shownId) {
        m_shownId = id;
        m_shownAt = (m_clock ? *m_clock : platform::Clock::shared()).continuous();
    }
    emit dialogChanged();
}

bool OverlayHostModel::takesInput() const
{
    if (!dialog()) return false;
    const auto since = (m_clock ? *m_clock : platform::Clock::shared()).continuous() - m_shownAt;
    return since >= dialog()->ignoresInputFor;
}

const OverlayDialog *OverlayHostModel::dialog() const
{
    return m_center && m_center->dialog() ? &*m_center->dialog() : nullptr;
}

const OverlayToast *OverlayHostModel::toast() const
{
    return m_center && m_center->toast() ? &*m_center->toast() : nullptr;
}

QString OverlayHostModel::dialogId() const
{
    return dialog() ? dialog()->id : QString();
}
QString OverlayHostModel::title() const
{
    return dialog() ? dialog()->title : QString();
}
bool OverlayHostModel::hasMessage() const
{
    return dialog() && dialog()->message.has_value();
}
QString OverlayHostModel::message() const
{
    return hasMessage() ? *dialog()->message : QString();
}

QString OverlayHostModel::iconKind() const
{
    if (!dialog() || !dialog()->icon) return {};
    switch (dialog()->icon->kind) {
    case OverlayDialogIcon::Kind::Badge:
        return QStringLiteral("badge");
    case OverlayDialogIcon::Kind::Tile:
        return QStringLiteral("tile");
    case OverlayDialogIcon::Kind::ScreenHint:
        return QStringLiteral("screenHint");
    }
    return {};
}

QString OverlayHostModel::iconSymbol() const
{
    return dialog() && dialog()->icon ? dialog()->icon->systemName : QString();
}

QColor OverlayHostModel::iconTint() const
{
    return dialog() && dialog()->icon && dialog()->icon->tint ? *dialog()->icon->tint : QColor();
}

bool OverlayHostModel::iconAnimated() const
{
    return dialog() && dialog()->icon && dialog()->icon->animated;
}
bool OverlayHostModel::hasLink() const
{
    return dialog() && dialog()->link.has_value();
}
QString OverlayHostModel::linkTitle() const
{
    return hasLink() ? dialog()->link->title : QString();
}
bool OverlayHostModel::opaqueCard() const
{
    return dialog() && dialog()->opaqueCard;
}
bool OverlayHostModel::dismissOnTapOutside() const
{
    return dialog() && dialog()->dismissOnTapOutside;
}

bool OverlayHostModel::forceVertical() const
{
    if (!dialog()) return false;
    return dialog()->buttonLayout == OverlayDialogLayout::Vertical || dialog()->buttons.size() >= 3;
}

QList<int> OverlayHostModel::primaryIndexes() const
{
    QList<int> out;
    if (!dialog()) return out;
    for (int i = 0; i < dialog()->buttons.size(); ++i)
        if (dialog()->buttons[i].role != OverlayDialogRole::Cancel) out << i;
    return out;
}

int OverlayHostModel::cancelIndex() const
{
    if (!dialog()) return -1;
    for (int i = 0; i < dialog()->buttons.size(); ++i)
        if (dialog()->buttons[i].role == OverlayDialogRole::Cancel) return i;
    return -1;
}

QVariantMap OverlayHostModel::buttonEntry(int index) const
{
    const OverlayDialogButton &b = dialog()->buttons[index];
    const QList<int> primaries = primaryIndexes();
    QString label;
    if (b.isPlain)
        label = QStringLiteral("plain");
    else if (!b.isProminent && b.role != OverlayDialogRole::Normal)
        label = roleName(b.role);
    else
        label = QStringLiteral("normal");
    QString shortcut;
    if (b.role == OverlayDialogRole::Cancel)
        shortcut = QStringLiteral("escape");
    else if (!primaries.isEmpty() && primaries.first() == index && !dialog()->cancelIsDefault)
        shortcut = QStringLiteral("return");
    return {
        {QStringLiteral("index"), index},
        {QStringLiteral("title"), b.title},
        {QStringLiteral("surface"), b.isProminent ? QStringLiteral("normal") : roleName(b.role)},
        {QStringLiteral("plain"), b.isPlain},
        {QStringLiteral("label"), label},
        {QStringLiteral("keepsOpen"), b.keepsDialogOpen},
        {QStringLiteral("shortcut"), shortcut},
    };
}

// Side by side: the cancel button on the left, then the primaries from last to first, so the
// first primary stands on the right.
QVariantList OverlayHostModel::rowButtons() const
{
    QVariantList out;
    if (!dialog()) return out;
    if (cancelIndex() >= 0) out << buttonEntry(cancelIndex());
    const QList<int> primaries = primaryIndexes();
    for (auto it = primaries.rbegin(); it != primaries.rend(); ++it)
        out << buttonEntry(*it);
    return out;
}

// Stacked: the primaries in order, the cancel button at the bottom.
QVariantList OverlayHostModel::stackButtons() const
{
    QVariantList out;
    if (!dialog()) return out;
    for (int i : primaryIndexes())
        out << buttonEntry(i);
    if (cancelIndex() >= 0) out << buttonEntry(cancelIndex());
    return out;
}

bool OverlayHostModel::working() const
{
    return m_center && m_center->dialogWorking();
}

bool OverlayHostModel::hasToast() const
{
    return toast() != nullptr;
}
QString OverlayHostModel::toastText() const
{
    return toast() ? toast()->text : QString();
}

QString OverlayHostModel::toastStyle() const
{
    if (!toast()) return {};
    switch (toast()->style) {
    case OverlayToastStyle::Success:
        return QStringLiteral("success");
    case OverlayToastStyle::Error:
        return QStringLiteral("error");
    case OverlayToastStyle::Warning:
        return QStringLiteral("warning");
    case OverlayToastStyle::Info:
        return QStringLiteral("info");
    case OverlayToastStyle::Progress:
        return QStringLiteral("progress");
    }
    return {};
}

QString OverlayHostModel::toastSymbol() const
{
    if (!toast()) return {};
    if (toast()->icon) return *toast()->icon;
    switch (toast()->style) {
    case OverlayToastStyle::Success:
        return QStringLiteral("checkmark.circle.fill");
    case OverlayToastStyle::Error:
        return QStringLiteral("xmark.circle.fill");
    case OverlayToastStyle::Warning:
        return QStringLiteral("clock.fill");
    case OverlayToastStyle::Info:
        return QStringLiteral("info.circle.fill");
    case OverlayToastStyle::Progress:
        break;
    }
    return {};
}

QColor OverlayHostModel::toastIconColor() const
{
    return toast() && toast()->iconColor ? *toast()->iconColor : QColor();
}

bool OverlayHostModel::hasToastAction() const
{
    return toast() && toast()->action.has_value();
}
QString OverlayHostModel::toastActionTitle() const
{
    return hasToastAction() ? toast()->action->title : QString();
}

void OverlayHostModel::press(int index)
{
    if (!takesInput() || index < 0 || index >= dialog()->buttons.size() || working()) return;
    m_center->handle(dialog()->buttons[index]);
}

void OverlayHostModel::pressLink()
{
    if (!hasLink() || !takesInput() || working()) return;
    OverlayDialogButton button(dialog()->link->title, OverlayDialogRole::Normal, dialog()->link->action);
    button.isPlain = true;
    m_center->handle(button);
}

void OverlayHostModel::cancel()
{
    if (!takesInput()) return;
    m_center->handle(dialog()->cancelButton());
}

void OverlayHostModel::tapOutside()
{
    if (dismissOnTapOutside()) cancel();
}

void OverlayHostModel::escapeKey()
{
    if (!takesInput()) return;
    if (working()) {
        m_center->setDialogWorking(false);
        return;
    }
    cancel();
}

void OverlayHostModel::returnKey()
{
    if (!takesInput() || working()) return;
    const QList<int> primaries = primaryIndexes();
    if (dialog()->cancelIsDefault && cancelIndex() >= 0)
        press(cancelIndex());
    else if (!primaries.isEmpty())
        press(primaries.first());
    else if (cancelIndex() >= 0)
        press(cancelIndex());
}

void OverlayHostModel::pressToastAction()
{
    if (!hasToastAction()) return;
    const QString id = toast()->id;
    const auto handler = toast()->action->handler;
    if (handler) handler();
    if (m_center) m_center->hideToast(id);
}

void OverlayHostModel::onWorkingChanged()
{
    if (m_workingLimitTask) scheduler().cancel(m_workingLimitTask);
    m_workingLimitTask = 0;
    if (working()) {
        const QString id = dialogId();
        m_workingLimitTask = scheduler().schedule(workingLimit, [this, id] {
            m_workingLimitTask = 0;
            if (m_center && m_center->dialogWorking() && dialogId() == id) m_center->setDialogWorking(false);
        });
    }
    emit workingChanged();
}

} // namespace ui
