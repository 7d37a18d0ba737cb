/*
 * Swaps the values of PrivateKey lines between clear keys and keychain references. Both directions
 * run through one line rewriter, which finds the value, hands it to a conversion function and puts
 * the answer back in its place; sealing stores the key under an account derived from its digest,
 * and opening reads it back by that account. Both share a cache of keys by account, and one lock
 * covers the cache and the keychain call, so conversions on other threads wait their turn. The
 * first failure ends the conversion with no text.
 */
#include "platform/keychain/privatekeys.h"

#include "platform/crypto/crypto.h"

#include <QStringList>

#include <functional>

namespace platform {

namespace {

const QLatin1String kReferencePrefix("keychain:");
const QLatin1String kAccountPrefix("wireguard.privateKey.");

// Where the value of a "PrivateKey" line (key in any case, blanks around) begins and ends.
std::optional<std::pair<qsizetype, qsizetype>> privateKeyValue(QStringView line)
{
    // Only the first equals sign splits the line, so the padding of a base64 key stays in the
    // value: for "PrivateKey = abc=" the result is {13, 17}, which is "abc=".
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0 || line.left(equals).trimmed().compare(QLatin1String("PrivateKey"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    qsizetype begin = equals + 1;
    while (begin < line.size() && line[begin].isSpace())
        ++begin;
    qsizetype end = line.size();
    while (end > begin && line[end - 1].isSpace())
        --end;
    // A key line without a value counts as holding no key and stays as it is.
    if (begin == end) return std::nullopt;
    return std::pair{begin, end};
}

// The text with the value of every private-key line replaced by what `convert` gives for it.
PrivateKeyVault::Result replaceKeys(const QString &text,
                                    const std::function<std::optional<QString>(const QString &, int &)> &convert)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        const auto value = privateKeyValue(line);
        if (!value) continue;
        int status = Keychain::Success;
        const std::optional<QString> replaced = convert(line.mid(value->first, value->second - value->first), status);
        // When sealing, keys from earlier lines stay in the keychain; only the text is withheld.
        if (!replaced) return {std::nullopt, status};
        line = line.left(value->first) + *replaced + line.mid(value->second);
    }
    return {lines.join(QLatin1Char('\n')), Keychain::Success};
}

} // namespace

PrivateKeyVault::PrivateKeyVault(Keychain *keychain) : m_keychain(keychain) {}

Keychain &PrivateKeyVault::keychain() const
{
    return m_keychain ? *m_keychain : Keychain::shared();
}

PrivateKeyVault::Result PrivateKeyVault::seal(const QString &text)
{
    return replaceKeys(text, [this](const QString &key, int &status) -> std::optional<QString> {
        if (key.startsWith(kReferencePrefix)) return key;
        const QString account = QString(kAccountPrefix) + crypto::hex(crypto::sha256(key.toUtf8())).left(32);
        std::lock_guard guard(m_lock);
        // An unknown account gives a null string, which differs from the key because values are
        // not empty here; a key already known skips the keychain.
        if (m_known.value(account) != key) {
            status = keychain().add(account, key.toUtf8(), Keychain::Accessibility::AfterFirstUnlock);
            // The account names the key, so an item already there holds this very key.
            if (status != Keychain::Success && status != Keychain::DuplicateItem) return std::nullopt;
            m_known.insert(account, key);
        }
        return QString(kReferencePrefix + account);
    });
}

PrivateKeyVault::Result PrivateKeyVault::open(const QString &text)
{
    return replaceKeys(text, [this](const QString &value, int &status) -> std::optional<QString> {
        if (!value.startsWith(kReferencePrefix)) return value;
        const QString account = value.mid(kReferencePrefix.size());
        std::lock_guard guard(m_lock);
        if (const auto known = m_known.constFind(account); known != m_known.cend()) return *known;
        const Keychain::ReadResult read = keychain().readData(account);
        status = read.status;
        if (read.status != Keychain::Success || !read.data) {
            // An item without a data value must not be reported as Success, since the caller gets
            // no text.
            if (read.status == Keychain::Success) status = Keychain::Decode;
            return std::nullopt;
        }
        const QString key = QString::fromUtf8(*read.data);
        m_known.insert(account, key);
        return key;
    });
}

bool PrivateKeyVault::holdsClearKey(const QString &text)
{
    for (QStringView line : QStringView(text).split(QLatin1Char('\n')))
        if (const auto value = privateKeyValue(line);
            value && !line.mid(value->first, value->second - value->first).startsWith(kReferencePrefix))
            return true;
    return false;
}

} // namespace platform
