/*
 * Turns the states of the tunnel extension and of the application update into banner descriptions,
 * and those into maps for the views. extensionBanner and updateBanner each pick texts, buttons and
 * tint from the state's kind, and give no banner for kinds that need no notice. A finished update
 * also takes its message from releaseNotesSummary. Progress may leave updateBanner unchecked
 * because toMap brings it into range. No state is kept between calls.
 */
#include "home/homebanners.h"

#include "home/tunneloutcomepresenter.h"

#include <cmath>

namespace home {

QVariantMap NoticeBanner::toMap() const
{
    double fraction = progress.value_or(0);
    // Comparisons with NaN are false, so it needs the explicit finite check. Infinity also becomes
    // 0 and not 1, while 1.4 becomes 1 and -0.2 becomes 0.
    if (!std::isfinite(fraction) || fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    // Views need "hasProgress" to tell a bar standing at 0 from no bar, since both carry a
    // "progress" of 0.
    return {{QStringLiteral("icon"), icon},
            {QStringLiteral("tint"), tint == Tint::Red ? QStringLiteral("red") : QStringLiteral("orange")},
            {QStringLiteral("title"), title},
            {QStringLiteral("message"), message},
            {QStringLiteral("actionTitle"), actionTitle.value_or(QString())},
            {QStringLiteral("secondaryTitle"), secondaryTitle.value_or(QString())},
            {QStringLiteral("hasProgress"), progress.has_value()},
            {QStringLiteral("progress"), fraction},
            {QStringLiteral("closable"), closable}};
}

std::optional<NoticeBanner> extensionBanner(const tunnel::SystemExtensionState &state, int osMajor)
{
    using Kind = tunnel::SystemExtensionState::Kind;
    const QString openSettings = QStringLiteral("Открыть настройки");
    switch (state.kind) {
    case Kind::NeedsApproval:
        // The values are positional and follow the field order of NoticeBanner: icon, tint, title,
        // message, the two buttons, progress, closable. Reordering the fields would silently swap
        // texts of the same type.
        return NoticeBanner{
            QStringLiteral("exclamationmark.shield.fill"),
            NoticeBanner::Tint::Orange,
            QStringLiteral("Требуется разрешение"),
            osMajor >= 15
                ? QStringLiteral("Нажмите «Открыть настройки» и включите переключатель «Velmora» в окне, которое "
                                 "откроется. Затем вернитесь в приложение — VPN включится сам.")
                : QStringLiteral("Нажмите «Открыть настройки», в блоке «Безопасность» нажмите «Разрешить» рядом с "
                                 "сообщением о «Velmora». Затем вернитесь в приложение — VPN включится сам."),
            openSettings,
            std::nullopt,
            std::nullopt,
            false};
    case Kind::NeedsReboot:
        // Has no button, as the message itself tells the user what to do.
        return NoticeBanner{QStringLiteral("arrow.clockwise.circle.fill"),
                            NoticeBanner::Tint::Orange,
                            QStringLiteral("Нужна перезагрузка"),
                            TunnelOutcomePresenter::rebootInstruction(),
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            false};
    case Kind::Failed:
        return NoticeBanner{QStringLiteral("exclamationmark.triangle.fill"),
                            NoticeBanner::Tint::Red,
                            QStringLiteral("Ошибка расширения"),
                            state.message,
                            openSettings,
                            std::nullopt,
                            std::nullopt,
                            false};
    // The quiet kinds are listed instead of using a default, so a compiler can warn when a new
    // kind is added and not handled.
    case Kind::Unknown:
    case Kind::Activating:
    case Kind::Active:
        break;
    }
    return std::nullopt;
}

// Trims by moving two indexes inwards and copies just the remaining range. The notes "\n  A
// \n\t\nB\nC" give "A\nB": the tab line is blank, and C comes after the limit.
QString releaseNotesSummary(const QString &notes)
{
    QStringList lines;
    for (const QString &piece : notes.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        qsizetype from = 0;
        qsizetype to = piece.size();
        const auto blank = [](QChar ch) { return ch == QLatin1Char(' ') || ch == QLatin1Char('\t'); };
        while (from < to && blank(piece[from]))
            ++from;
        while (to > from && blank(piece[to - 1]))
            --to;
        if (to > from) lines.append(piece.mid(from, to - from));
        if (lines.size() == 2) break;
    }
    return lines.join(QLatin1Char('\n'));
}

std::optional<NoticeBanner> updateBanner(const update::AppUpdateState &state,
                                         const std::optional<QString> &releaseNotes, bool webDownload)
{
    using Kind = update::AppUpdateState::Kind;
    NoticeBanner b;
    // Common values are set first and the cases below change what differs; tint stays orange and
    // closable false unless a case says otherwise.
    b.icon = QStringLiteral("arrow.down.circle.fill");
    b.title = state.bannerTitle();
    b.message = state.detailText();
    switch (state.kind) {
    case Kind::Idle:
    case Kind::Checking:
    case Kind::UpToDate:
        // Drops the half-filled banner, as these kinds show none.
        return std::nullopt;
    case Kind::Available:
        // A button text supplied with the state wins over the built-in one.
        b.actionTitle = state.button.isEmpty() ? QStringLiteral("Обновить") : state.button;
        b.closable = state.dismissible;
        break;
    case Kind::Downloading:
        // A total of 0 gives an empty bar instead of a division by zero; 30 of 120 gives 0.25.
        // Both values become double first, as a whole-number division would give 0 until the end.
        b.progress = state.total == 0 ? 0.0 : double(state.received) / double(state.total);
        b.closable = true;
        break;
    case Kind::Extracting:
        b.progress = state.progress;
        break;
    case Kind::ReadyToInstall:
        // Without a usable summary the state's own detail text, set above, remains the message.
        if (const QString summary = releaseNotesSummary(releaseNotes.value_or(QString())); !summary.isEmpty())
            b.message = summary;
        b.actionTitle = QStringLiteral("Обновить");
        b.secondaryTitle = QStringLiteral("Позже");
        break;
    case Kind::Installing:
        break;
    case Kind::Failed:
        b.icon = QStringLiteral("exclamationmark.triangle.fill");
        b.tint = NoticeBanner::Tint::Red;
        b.actionTitle = QStringLiteral("Повторить");
        // The retry button is there for each failure; the website is added as a second choice when
        // the caller permits it.
        if (webDownload) b.secondaryTitle = QStringLiteral("Скачать через сайт");
        b.closable = true;
        break;
    }
    return b;
}

} // namespace home
