#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tunnel {

// "1.5 МБ"-style text of a byte count in steps of 1024, with a point as decimal separator.
QString formatByteCount(quint64 count);

// A self-contained model of the connection for a live-activity style presentation.
struct VPNActivityAttributes {
    QString appName;

    struct ContentState {
        bool isActive = false;
        QDateTime connectedAt;
        quint64 downloadedBytes = 0;
        quint64 uploadedBytes = 0;

        QString downloadedText() const { return formatByteCount(downloadedBytes); }
        QString uploadedText() const { return formatByteCount(uploadedBytes); }
        // The sum of both counts, also when it passes what 64 bits hold.
        QString totalText() const;

        // Dates are written as ISO 8601 UTC texts with milliseconds.
        QJsonObject toJson() const;
        // All four keys are required and must have their type; other keys are ignored.
        static std::optional<ContentState> fromJson(const QJsonObject &object);

        bool operator==(const ContentState &o) const
        {
            return isActive == o.isActive && connectedAt == o.connectedAt && downloadedBytes == o.downloadedBytes &&
                   uploadedBytes == o.uploadedBytes;
        }
    };
};

size_t qHash(const VPNActivityAttributes::ContentState &state, size_t seed = 0);

} // namespace tunnel
