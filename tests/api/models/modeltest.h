#pragma once

// Helpers shared by the record tests.
//
// Note for test files: moc in Qt 6.4 misreads a raw string literal that holds "//" or \" and then
// finds no test class (the link fails with a missing vtable); keep such text out of raw strings.

#include "testing/testpaths.h"
#include "api/models/jsonreader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <map>
#include <optional>

namespace modeltest {

// Any JSON text, scalars and null included.
inline QJsonValue parse(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError) qFatal("bad JSON in test: %s", text.constData());
    return document.array().at(0);
}

inline QJsonObject object(const QByteArray &text)
{
    return parse(text).toObject();
}

inline QJsonObject fixture(const QString &name)
{
    QFile file(VELMORA_FIXTURE_PATH("/api/") + name);
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The encoded form of a record; stops the test run when the writer's text is not valid JSON, so
// that an unreadable output can never pass for an empty object.
template <class T> QJsonObject encodedObject(const T &value)
{
    const QByteArray text = api::json::encode(value);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("the writer produced invalid JSON: %s", text.constData());
    return document.object();
}

// Decodes with T's decoder and gives the encoded form of the result, or absent when T rejects it.
template <class T> std::optional<QJsonObject> reencoded(const QJsonValue &value)
{
    const auto decoded = T::fromJson(value);
    if (!decoded) return std::nullopt;
    return encodedObject(*decoded);
}

using Reencoder = std::function<std::optional<QJsonObject>(const QJsonValue &)>;

// Runs one row of a table whose columns are "input" (JSON text), "ok" (decodes) and "expected"
// (the encoded JSON of the decoded value).
inline void checkRow(const Reencoder &reencode)
{
    QFETCH(QByteArray, input);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    const auto result = reencode(parse(input));
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(QJsonDocument(*result).toJson(QJsonDocument::Compact),
                 QJsonDocument(object(expected)).toJson(QJsonDocument::Compact));
}

inline void addColumns()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");
}

inline void row(const char *name, const QByteArray &input, const QByteArray &expected)
{
    QTest::newRow(name) << input << true << expected;
}

inline void fails(const char *name, const QByteArray &input)
{
    QTest::newRow(name) << input << false << QByteArray();
}

} // namespace modeltest
