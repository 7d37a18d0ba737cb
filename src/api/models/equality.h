#pragma once

// Field-by-field equality of service records: an absent value equals only an absent value, lists
// compare by length and then element by element, dictionaries by the same keys with equal values,
// and strings as Unicode text under canonical equivalence (their NFC forms compare equal).

#include "api/models/jsonreader.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <tuple>

namespace api::eq {

bool sameText(const QString &a, const QString &b);

template <class T> bool same(const T &a, const T &b);
bool same(const QString &a, const QString &b);
template <class T> bool same(const std::optional<T> &a, const std::optional<T> &b);
template <class T> bool same(const QList<T> &a, const QList<T> &b);
template <class T> bool same(const QMap<QString, T> &a, const QMap<QString, T> &b);

template <class T> bool same(const T &a, const T &b)
{
    return a == b;
}

inline bool same(const QString &a, const QString &b)
{
    return sameText(a, b);
}

template <class T> bool same(const std::optional<T> &a, const std::optional<T> &b)
{
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}

template <class T> bool same(const QList<T> &a, const QList<T> &b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!same(a.at(i), b.at(i))) return false;
    }
    return true;
}

QString canonicalKey(const QString &key);

template <class T> bool same(const QMap<QString, T> &a, const QMap<QString, T> &b)
{
    if (a.size() != b.size()) return false;
    bool keysIdentical = true;
    for (auto ia = a.constBegin(), ib = b.constBegin(); ia != a.constEnd(); ++ia, ++ib) {
        if (ia.key() != ib.key()) {
            keysIdentical = false;
            break;
        }
        if (!same(ia.value(), ib.value())) return false;
    }
    if (keysIdentical) return true;
    // Keys that differ only in their Unicode composition name the same entry.
    QMap<QString, const T *> na, nb;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it)
        na.insert(canonicalKey(it.key()), &it.value());
    for (auto it = b.constBegin(); it != b.constEnd(); ++it)
        nb.insert(canonicalKey(it.key()), &it.value());
    if (na.size() != nb.size()) return false;
    for (auto ia = na.constBegin(), ib = nb.constBegin(); ia != na.constEnd(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !same(*ia.value(), *ib.value())) return false;
    }
    return true;
}

// Compares two records over the members named by their field table.
template <class R, class... F> bool sameFields(const R &a, const R &b, const std::tuple<F...> &fields)
{
    return std::apply([&](const F &...f) { return (same(a.*(f.member), b.*(f.member)) && ...); }, fields);
}

} // namespace api::eq
