/*
 * Builds the values that describe the update's progress and turns them into the texts and numbers
 * the interface shows. Each factory fills only the fields its kind uses, equality compares the
 * same fields, and the label functions switch on the kind to choose a text. Nothing here changes
 * an existing value or keeps shared data, so the functions can be called in any order. A new kind
 * has to be added to each switch and also weighed in the two yes-or-no queries, which are not
 * switches.
 */
#include "update/appupdatestate.h"

#include <QLocale>

#include <algorithm>

namespace update {

using Kind = AppUpdateState::Kind;

AppUpdateState AppUpdateState::available(QString version, QString title, QString message, QString button,
                                         bool dismissible)
{
    // Fields that other kinds use keep their defaults, because every factory starts from a fresh
    // value instead of altering the previous state.
    AppUpdateState s = make(Kind::Available);
    s.version = std::move(version);
    s.title = std::move(title);
    s.message = std::move(message);
    s.button = std::move(button);
    s.dismissible = dismissible;
    return s;
}

// A total of 0 is accepted and stands for an unknown size; the label and progress functions test
// for it before they divide.
AppUpdateState AppUpdateState::downloading(QString version, std::uint64_t received, std::uint64_t total)
{
    AppUpdateState s = make(Kind::Downloading);
    s.version = std::move(version);
    s.received = received;
    s.total = total;
    return s;
}

AppUpdateState AppUpdateState::extracting(QString version, double progress)
{
    AppUpdateState s = make(Kind::Extracting);
    s.version = std::move(version);
    s.progress = progress;
    return s;
}

AppUpdateState AppUpdateState::readyToInstall(QString version)
{
    AppUpdateState s = make(Kind::ReadyToInstall);
    s.version = std::move(version);
    return s;
}

AppUpdateState AppUpdateState::failed(QString message)
{
    AppUpdateState s = make(Kind::Failed);
    s.message = std::move(message);
    return s;
}

// Fields that do not belong to the kind are ignored, so a field newly carried by a kind must be
// compared here too, or changes to it would go unnoticed.
bool AppUpdateState::operator==(const AppUpdateState &o) const
{
    if (kind != o.kind) return false;
    switch (kind) {
    case Kind::Idle:
    case Kind::Checking:
    case Kind::UpToDate:
    case Kind::Installing:
        return true;
    case Kind::Available:
        return version == o.version && title == o.title && message == o.message && button == o.button &&
               dismissible == o.dismissible;
    case Kind::Downloading:
        return version == o.version && received == o.received && total == o.total;
    // The progress is compared exactly, so the smallest step makes a different state, and a
    // not-a-number progress is unequal even to itself.
    case Kind::Extracting:
        return version == o.version && progress == o.progress;
    case Kind::ReadyToInstall:
        return version == o.version;
    case Kind::Failed:
        return message == o.message;
    }
    // Reached only by a value outside the enum, since every kind returns above.
    return false;
}

// For example, 1,572,864 bytes give 1.5, with the decimal separator taken from the default locale.
QString AppUpdateState::megabytes(std::uint64_t bytes)
{
    return QLocale().toString(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" МБ");
}

QString AppUpdateState::shortLabel() const
{
    switch (kind) {
    case Kind::Idle:
        return QStringLiteral("Проверить");
    case Kind::Checking:
        return QStringLiteral("Проверяем…");
    case Kind::UpToDate:
        return QStringLiteral("Актуальная");
    case Kind::Available:
        // The version can be empty, and then the colon is dropped as well.
        return version.isEmpty() ? QStringLiteral("Доступно") : QStringLiteral("Доступно: ") + version;
    case Kind::Downloading: {
        if (total == 0) return QStringLiteral("Загрузка…");
        // Truncated toward zero and not clamped: more bytes than announced read above 100.
        const auto percent = static_cast<std::uint64_t>(double(received) / double(total) * 100.0);
        // For example, 2 of 3 bytes read 66, and 12 of 10 read 120, while progressFraction() stops
        // at 1.0.
        return QStringLiteral("Загрузка %1 %").arg(percent);
    }
    case Kind::Extracting:
        return QStringLiteral("Подготовка…");
    case Kind::ReadyToInstall:
        return QStringLiteral("Готово: ") + version;
    case Kind::Installing:
        return QStringLiteral("Обновляем…");
    case Kind::Failed:
        return QStringLiteral("Ошибка");
    }
    return {};
}

// The three kinds without a title here are the ones for which hasUpdateActivity() is false; keep
// the two in step.
QString AppUpdateState::bannerTitle() const
{
    switch (kind) {
    case Kind::Idle:
    case Kind::Checking:
    case Kind::UpToDate:
        return {};
    case Kind::Available:
        return title;
    case Kind::Downloading:
        return QStringLiteral("Загружаем обновление ") + version;
    case Kind::Extracting:
        return QStringLiteral("Подготовка обновления…");
    case Kind::ReadyToInstall:
        return QStringLiteral("Доступна версия ") + version;
    case Kind::Installing:
        return QStringLiteral("Обновляем…");
    case Kind::Failed:
        return QStringLiteral("Не удалось обновить");
    }
    return {};
}

QString AppUpdateState::detailText() const
{
    switch (kind) {
    case Kind::Idle:
    case Kind::Checking:
    case Kind::UpToDate:
        return {};
    // The message field has two roles: the offer's text here and the reason of the failure under
    // Failed.
    case Kind::Available:
        return message;
    case Kind::Downloading:
        return progressStatusText(); // the same line as the update screen's progress block
    case Kind::Extracting:
        return QStringLiteral("Ещё несколько секунд.");
    case Kind::ReadyToInstall:
        return QStringLiteral("Приложение перезапустится, это займёт пару секунд.");
    case Kind::Installing:
        return QStringLiteral("Приложение перезапустится само.");
    case Kind::Failed:
        return message;
    }
    return {};
}

// Written as exclusions, so a newly added kind counts as activity unless it is named here.
// isInProgress() works the other way round and lists what it accepts.
bool AppUpdateState::hasUpdateActivity() const
{
    return kind != Kind::Idle && kind != Kind::Checking && kind != Kind::UpToDate;
}

std::optional<double> AppUpdateState::progressFraction() const
{
    switch (kind) {
    case Kind::Downloading:
        // Without a size there is no position to show, and the division below would be by zero.
        if (total == 0) return std::nullopt;
        return std::min(1.0, double(received) / double(total));
    case Kind::Extracting:
        // Negative progress ends up here too and shows an empty bar.
        if (!(progress > 0)) return 0.0; // also not-a-number
        return std::min(1.0, progress);
    case Kind::ReadyToInstall:
    case Kind::Installing:
        return 1.0;
    // Idle, Checking, UpToDate, Available and Failed have nothing to measure; Checking still gets
    // a status line from progressStatusText().
    default:
        return std::nullopt;
    }
}

QString AppUpdateState::progressStatusText() const
{
    switch (kind) {
    case Kind::Checking:
        return QStringLiteral("Проверяем обновление…");
    case Kind::Downloading:
        if (total == 0) return QStringLiteral("Подключаемся к серверу обновлений…");
        return megabytes(received) + QStringLiteral(" / ") + megabytes(total);
    case Kind::Extracting:
        return QStringLiteral("Подготовка обновления…");
    case Kind::ReadyToInstall:
        return QStringLiteral("Устанавливаем…");
    case Kind::Installing:
        return QStringLiteral("Приложение перезапустится само");
    default:
        return {};
    }
}

// Checking is in progress without being update activity; Available and Failed are activity without
// being in progress.
bool AppUpdateState::isInProgress() const
{
    return kind == Kind::Checking || kind == Kind::Downloading || kind == Kind::Extracting ||
           kind == Kind::ReadyToInstall || kind == Kind::Installing;
}

} // namespace update
