#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace update {

// Where the application's own update stands. The updater owns one value and replaces it on every
// change; the banner, the settings row, the tray and the update screen only read it.
struct AppUpdateState {
    enum class Kind {
        Idle,
        Checking,
        UpToDate,
        Available,
        Downloading,
        Extracting,
        ReadyToInstall,
        Installing,
        Failed
    };

    Kind kind = Kind::Idle;
    // Available, Downloading, Extracting, ReadyToInstall: the display version, shown unchanged.
    QString version;
    // Available: the offer's texts and whether the user may close it.
    QString title;
    QString message; // also the failure text of Failed
    QString button;
    bool dismissible = false;
    // Downloading: byte counts; total 0 means no size was announced yet.
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    // Extracting: as reported.
    double progress = 0;

    static AppUpdateState idle() { return {}; }
    static AppUpdateState checking() { return make(Kind::Checking); }
    static AppUpdateState upToDate() { return make(Kind::UpToDate); }
    static AppUpdateState available(QString version, QString title, QString message, QString button, bool dismissible);
    static AppUpdateState downloading(QString version, std::uint64_t received, std::uint64_t total);
    static AppUpdateState extracting(QString version, double progress);
    static AppUpdateState readyToInstall(QString version);
    static AppUpdateState installing() { return make(Kind::Installing); }
    static AppUpdateState failed(QString message);

    // Same case and equal carried values; cases without values are equal to themselves.
    bool operator==(const AppUpdateState &other) const;

    // The settings row's label, the banner's title (empty where no banner shows) and its second line.
    QString shortLabel() const;
    QString bannerTitle() const;
    QString detailText() const;
    // Whether the home screen shows the update banner for this state.
    bool hasUpdateActivity() const;
    // Checking, downloading, extracting, ready or installing: the update screen shows progress.
    bool isInProgress() const;

    // The progress block of the update screen: the bar's position (none when the state carries no
    // measurable progress) and its status line.
    std::optional<double> progressFraction() const;
    QString progressStatusText() const;

    // A byte count in megabytes of 1,048,576 bytes, one decimal in the current locale: "5,0 МБ".
    static QString megabytes(std::uint64_t bytes);

private:
    static AppUpdateState make(Kind kind)
    {
        AppUpdateState s;
        s.kind = kind;
        return s;
    }
};

// Failure texts of the update paths.
namespace UpdateText {
inline constexpr auto kInformationOnly = "Обновление доступно на сайте";
inline constexpr auto kNoConnection = "Нет связи с сервером обновлений";
inline constexpr auto kNotReplaceable = "Эту копию Velmora нельзя обновить на месте — установите новую версию";
inline constexpr auto kUpdateDamaged = "Файл обновления повреждён";
inline constexpr auto kCancelled = "Установка отменена";
inline constexpr auto kGeneric = "Не удалось обновить";
inline constexpr auto kSaveFailed = "Не удалось сохранить загрузку";
inline constexpr auto kServerUnavailable = "Сервер обновлений недоступен";
inline constexpr auto kDownloadFailed = "Не удалось скачать обновление";
inline constexpr auto kCannotOpen = "Не удалось открыть загруженный файл";
inline constexpr auto kDamaged = "Загруженный файл повреждён";
inline constexpr auto kNoApplication = "В загруженном файле нет приложения";
inline constexpr auto kBadSignature = "Загруженный файл повреждён (подпись)";
inline constexpr auto kForeignSigner = "Файл подписан не нами — установка отменена";
inline constexpr auto kDownloadShort = "Загрузка обновления оборвалась — попробуйте ещё раз";
inline constexpr auto kNoAccess = "Не удалось установить обновление (нет доступа к папке программы)";
inline constexpr auto kNoSpace = "Не удалось установить обновление (нет места на диске)";
inline constexpr auto kPackageManaged = "Velmora установлена системой — обновите её через менеджер пакетов";
inline constexpr auto kForeignFiles = "В папке программы есть чужие файлы — обновление не установлено";
inline constexpr auto kSwapFailed = "Не удалось завершить установку обновления";
} // namespace UpdateText

} // namespace update
