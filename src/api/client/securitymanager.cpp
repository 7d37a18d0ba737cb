/*
 * Signs request bodies and payment messages, seals text with AES-GCM, and settles one device
 * identifier from several places. The constructor copies the keys in, and the signing and sealing
 * methods use only those copies. For the identifier, a value under kLegacyKey in the defaults wins
 * outright. Otherwise storedIdentifier asks the keychain and settleIdentifier turns the answer
 * into a VendorId, keeping or consulting the mirror in the defaults. The blocking and the
 * background path take the same lock around the keychain step, so two first calls cannot both find
 * the item missing and each create one.
 */
#include "api/client/securitymanager.h"

#include "api/client/deploymentvalues.h"
#include "api/client/obfuscatedvaluestore.h"
#include "platform/crypto/crypto.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/keychain/keychain.h"
#include "platform/tasks/callbackawaiter.h"

#include <QStringDecoder>
#include <QThread>
#include <QUuid>

#include <mutex>

namespace api {

namespace crypto = platform::crypto;
using platform::Keychain;

namespace {
std::mutex &vendorIdLock()
{
    // One lock for every instance, because they may all work on the same keychain item.
    static std::mutex lock;
    return lock;
}

QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call. The decoding itself runs when the result becomes a QString, so hasError has
    // to be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}
} // namespace

SecurityManager::SecurityManager(std::function<QByteArray(std::uint8_t)> value, Keychain &keychain,
                                 platform::KeyValueStore &defaults)
    : m_keychain(keychain), m_defaults(defaults)
{
    m_apiHmacKey = value(ValueId::ApiHmacKey);
    m_paymentKey = value(ValueId::PaymentHmacKey);
    m_paymentMessage = QString::fromUtf8(value(ValueId::PaymentHmacMessage));
    const auto key = crypto::fromBase64(QString::fromUtf8(value(ValueId::VendorIdAesKey)));
    // A key that is not Base64 or not 32 bytes leaves m_aesKey empty, which makes encrypt return
    // nothing.
    if (key && key->size() == 32) m_aesKey = *key;
}

SecurityManager &SecurityManager::shared()
{
    static SecurityManager instance([](std::uint8_t id) { return ObfuscatedValueStore::shared().value(id); },
                                    Keychain::shared(), platform::KeyValueStore::standard());
    return instance;
}

QString SecurityManager::signature(const QByteArray &body, qint64 timestamp, const QString &nonce) const
{
    // The parts are joined without separators, so their order and spelling are part of the
    // signature: body "{}", timestamp 5 and nonce "ab" sign "{}5ab".
    QByteArray message = body;
    message += QByteArray::number(timestamp);
    message += nonce.toUtf8();
    return hexString(crypto::hmacSha256(m_apiHmacKey, message));
}

QString SecurityManager::paymentSignature(const std::optional<QString> &message) const
{
    // Only an absent message selects the deployment's one; an empty string that was passed in is
    // signed as empty.
    return hexString(crypto::hmacSha256(m_paymentKey, message.value_or(m_paymentMessage).toUtf8()));
}

std::optional<QString> SecurityManager::encrypt(const QString &text) const
{
    if (!m_aesKey) return std::nullopt;
    const auto sealed = crypto::aesGcmSeal(*m_aesKey, text.toUtf8());
    if (!sealed) return std::nullopt;
    return crypto::base64(*sealed);
}

SecurityManager::VendorId SecurityManager::vendorID()
{
    std::lock_guard guard(vendorIdLock());
    if (const auto legacy = m_defaults.stringValue(kLegacyKey)) return {*legacy, true};
    return settleIdentifier(storedIdentifier());
}

QCoro::Task<SecurityManager::VendorId> SecurityManager::vendorIDInBackground()
{
    if (const auto legacy = m_defaults.stringValue(kLegacyKey)) co_return VendorId{*legacy, true};
    platform::CallbackAwaiter<std::optional<QString>> stored{[this](auto done) {
        QThread *worker = QThread::create([this, done] {
            // Taken on the worker, so waiting for another holder blocks this thread and not the
            // caller's.
            std::lock_guard guard(vendorIdLock());
            done(storedIdentifier());
        });
        worker->setObjectName(QStringLiteral("velmora.device-id"));
        // Connected before start, so that finished cannot fire unheard and leave the thread object
        // undeleted.
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }};
    const std::optional<QString> id = co_await stored;
    co_return settleIdentifier(id);
}

std::optional<QString> SecurityManager::storedIdentifier()
{
    const Keychain::ReadResult read = m_keychain.readData(kKeychainAccount);
    // Only a definite "not found" creates an identifier. Any other failed read ends in nullopt
    // below, so an item that exists but cannot be read now is not replaced.
    if (read.status == Keychain::ItemNotFound) {
        const QString id = newIdentifier();
        m_keychain.add(kKeychainAccount, id.toUtf8(), Keychain::Accessibility::AfterFirstUnlock);
        return id;
    }
    if (read.status == Keychain::Success && read.data) {
        if (const auto text = strictUtf8(*read.data)) {
            const Keychain::AttributesResult attrs = m_keychain.readAttributes(kKeychainAccount);
            // Written only when the attributes were read and differ, which spares a keychain
            // update on every call.
            if (attrs.status == Keychain::Success && attrs.accessibility != Keychain::Accessibility::AfterFirstUnlock)
                m_keychain.updateAccessibility(kKeychainAccount, Keychain::Accessibility::AfterFirstUnlock);
            return text;
        }
    }
    return std::nullopt;
}

SecurityManager::VendorId SecurityManager::settleIdentifier(const std::optional<QString> &stored)
{
    if (stored) {
        // An absent mirror also compares unequal, so the first successful read creates it and
        // later ones write only on a change.
        if (m_defaults.stringValue(kMirrorKey) != *stored) m_defaults.setString(kMirrorKey, *stored);
        return {*stored, true};
    }
    const auto mirror = m_defaults.stringValue(kMirrorKey);
    if (mirror && !mirror->isEmpty()) return {*mirror, true};
    // This identifier is saved nowhere, so the next call may give another; the false flag tells
    // the caller so.
    return {newIdentifier(), false};
}

QString SecurityManager::hexString(const QByteArray &bytes)
{
    return crypto::hex(bytes);
}

} // namespace api
