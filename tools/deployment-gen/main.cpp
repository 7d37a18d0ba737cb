// velmora_deployment_gen <deployment.json> <output.cpp>
//
// Reads the deployment values, draws fresh key material and mixing tables, enciphers every value
// with the store's cipher and writes the tables as C++ source. Every run draws new material, so
// each build carries its own.

#include "api/client/deploymentvalues.h"
#include "api/client/valuecipher.h"
#include "platform/crypto/crypto.h"

#include <QCoreApplication>
#include <QList>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>
#include <iterator>

using namespace api;

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "velmora_deployment_gen: %s\n", qPrintable(message));
    return 1;
}

QByteArray bytesLiteral(const QByteArray &bytes)
{
    QByteArray out = "QByteArray::fromHex(\"";
    out += bytes.toHex();
    out += "\")";
    return out;
}

QByteArray cString(const QString &text)
{
    QByteArray out = "QString::fromUtf8(QByteArray::fromHex(\"";
    out += text.toUtf8().toHex();
    out += "\"))";
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return fail(QStringLiteral("usage: velmora_deployment_gen <deployment.json> <output.cpp>"));

    QFile in(args[1]);
    if (!in.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read %1").arg(args[1]));
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (!doc.isObject())
        return fail(QStringLiteral("%1 is not a JSON object: %2").arg(args[1], parseError.errorString()));
    const QJsonObject root = doc.object();

    namespace crypto = platform::crypto;
    CipherMaterial m;
    m.key = crypto::randomBytes(32);
    m.mixA = crypto::randomBytes(32);
    m.mixB = crypto::randomBytes(32);
    const QByteArray labelBytes = crypto::randomBytes(7);
    for (char c : labelBytes)
        m.versionLabel.append(char('!' + (static_cast<unsigned char>(c) % 94)));
    const QByteArray extra = crypto::randomBytes(3);
    m.separator = static_cast<std::uint8_t>(extra[0]);
    m.mixBStart = static_cast<unsigned char>(extra[1]) % 32;
    m.mixBStride = (static_cast<unsigned char>(extra[2]) % 16) * 2 + 1; // odd: visits all 32 positions

    QByteArray entries;
    QList<DeploymentField> fields(std::begin(kDeploymentFields), std::end(kDeploymentFields));
    for (const DeploymentField &f : kOptionalDeploymentFields)
        if (root.contains(QLatin1String(f.name))) fields.append(f);
    for (const DeploymentField &f : fields) {
        const QJsonValue v = root.value(QLatin1String(f.name));
        QByteArray plain;
        if (v.isString())
            plain = v.toString().toUtf8();
        else if (v.isObject() && v.toObject().value(QLatin1String("hex")).isString())
            plain = QByteArray::fromHex(v.toObject().value(QLatin1String("hex")).toString().toLatin1());
        else
            return fail(
                QStringLiteral("%1 needs a text (or {\"hex\": ...}) for \"%2\"").arg(args[1], QLatin1String(f.name)));
        const QByteArray enciphered = applyValueCipher(m, f.id, plain);
        if (applyValueCipher(m, f.id, enciphered) != plain)
            return fail(QStringLiteral("self-check failed for \"%1\"").arg(QLatin1String(f.name)));
        entries += "    t.entries.emplace(std::uint8_t(" + QByteArray::number(f.id) + "), " + bytesLiteral(enciphered) +
                   ");\n";
    }
    const QString aesKey = root.value(QLatin1String("vendor_id_aes_key")).toString();
    const auto decodedKey = crypto::fromBase64(aesKey);
    if (!decodedKey || decodedKey->size() != 32)
        std::fprintf(stderr, "velmora_deployment_gen: warning: vendor_id_aes_key is not the Base64 form of 32 bytes\n");

    auto split = [](const QByteArray &whole, const char *name) {
        const QByteArray a = platform::crypto::randomBytes(32);
        const QByteArray b = xorBytes(whole, a);
        return QByteArray("    t.") + name + "[0] = " + bytesLiteral(a) + ";\n    t." + name +
               "[1] = " + bytesLiteral(b) + ";\n";
    };

    QByteArray out = "// Generated at build time from the deployment file. Do not edit.\n"
                     "#include \"api/client/deploymentvalues.h\"\n\n"
                     "namespace api::deployment {\n\n"
                     "StoreTables storeTables()\n{\n    StoreTables t;\n";
    out += entries;
    out += split(m.key, "keyParts");
    out += split(m.mixA, "mixAParts");
    out += split(m.mixB, "mixBParts");
    out += "    t.versionLabel = " + bytesLiteral(m.versionLabel) + ";\n";
    out += "    t.separator = " + QByteArray::number(m.separator) + ";\n";
    out += "    t.mixBStart = " + QByteArray::number(m.mixBStart) + ";\n";
    out += "    t.mixBStride = " + QByteArray::number(m.mixBStride) + ";\n";
    out += "    return t;\n}\n\n";
    out += "QString extraTrustedCaTemplate()\n{\n    return " +
           cString(root.value(QLatin1String("extra_trusted_ca")).toString()) +
           ";\n}\n\n} // namespace api::deployment\n";

    QSaveFile file(args[2]);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1").arg(args[2]));
    return 0;
}
