/*
 * Numbers activities from 1 upwards and logs the begin and end of each at debug level, below the
 * category's default threshold of info.
 */
#include "platform/activity/processactivity.h"

#include <QLoggingCategory>

namespace platform {

Q_LOGGING_CATEGORY(lcActivity, "velmora.activity", QtInfoMsg)

ProcessActivities &ProcessActivities::shared()
{
    static LoggingProcessActivities activities;
    return activities;
}

ProcessActivities::Id LoggingProcessActivities::begin(const QString &reason)
{
    const Id id = m_next++;
    qCDebug(lcActivity) << "begin" << id << reason;
    return id;
}

void LoggingProcessActivities::end(Id id)
{
    qCDebug(lcActivity) << "end" << id;
}

} // namespace platform
