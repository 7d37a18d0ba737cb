#include "home/homebanners.h"

#include <cmath>

namespace home {

QVariantMap NoticeBanner::toMap() const
{
    double fraction = progress.value_or(0);
    if (!std::isfinite(fraction) || fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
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
        return NoticeBanner{QStringLiteral("arrow.clockwise.circle.fill"),
                            NoticeBanner::Tint::Orange,
                            QStringLiteral("Нужна перезагрузка"),
                            QStringLiteral("Для завершения установки расширения перезагрузите Mac."),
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
    case Kind::Unknown:
    case Kind::Activating:
    case Kind::Active:
        break;
    }
    return std::nullopt;
}

} // namespace home
