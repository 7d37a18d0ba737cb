#include "platform/http/trustedroots.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryFile>

#include <map>
#include <memory>

namespace platform::http {

QByteArray rootsFileWith(const QString &extraCaFile)
{
    QFile extra(extraCaFile);
    if (!extra.open(QIODevice::ReadOnly)) return {};
    const QByteArray pem = extra.readAll();
    static std::map<QByteArray, std::unique_ptr<QTemporaryFile>> files;
    auto it = files.find(pem);
    if (it == files.end()) {
        QByteArray roots;
        for (const QSslCertificate &c : QSslConfiguration::systemCaCertificates())
            roots += c.toPem();
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/velmora-roots-XXXXXX.pem"));
        if (!file->open() || file->write(roots + '\n' + pem) < 0 || !file->flush()) return {};
        it = files.emplace(pem, std::move(file)).first;
    }
    return QFile::encodeName(it->second->fileName());
}

} // namespace platform::http
