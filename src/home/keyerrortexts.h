#pragma once

#include <QString>

namespace home {

// The texts of an API error code that differ between the key fetch and the server change.
struct CodeTexts {
    QString badRequest;
    QString network;
    QString decode;
    QString other;
};

// The words for an API error code; codes are compared as they are (case matters).
inline QString textForCode(const QString &code, const CodeTexts &texts)
{
    if (code == QLatin1String("RATE_LIMIT"))
        return QStringLiteral("Слишком много запросов. Пожалуйста, подождите немного и попробуйте снова.");
    if (code == QLatin1String("SERVER_OVERLOAD"))
        return QStringLiteral("Сервер перегружен. Попробуйте через несколько минут.");
    if (code == QLatin1String("BAD_REQUEST")) return texts.badRequest;
    if (code == QLatin1String("UNAUTHORIZED") || code == QLatin1String("FORBIDDEN"))
        return QStringLiteral("Ошибка авторизации. Перезапустите приложение и попробуйте снова.");
    if (code == QLatin1String("NETWORK_ERROR")) return texts.network;
    if (code == QLatin1String("DECODE_ERROR")) return texts.decode;
    return texts.other;
}

} // namespace home
