#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

namespace api::json {

// Writes compact JSON text straight from the records, without building a QJsonObject first.
// Strings are written as UTF-8 with the escapes JSON requires; integers exactly; doubles in their
// shortest form that reads back to the same value. There is no way to write null.
class TextWriter {
public:
    TextWriter() { m_out.reserve(4096); }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // A key known to be plain ASCII that needs no escapes (the records' own keys).
    void key(QLatin1StringView name);
    // A key that came from outside (dictionary keys).
    void key(const QString &name);

    void value(bool v);
    void value(qint64 v);
    void value(double v);
    void value(const QString &v);

    QByteArray take() { return std::move(m_out); }

private:
    void separator()
    {
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        if (m_needComma) m_out.append(',');
        m_needComma = true;
    }
    void appendString(const QString &text);

    QByteArray m_out;
    bool m_needComma = false;
    bool m_afterKey = false;
};

} // namespace api::json
