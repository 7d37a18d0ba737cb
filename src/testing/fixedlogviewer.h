#pragma once
// A log viewer over a fixed text, with no log behind it (view tests and the find bar's benchmark).
#include "support/logviewer.h"

#include <memory>

namespace support {

inline std::unique_ptr<LogViewer> logViewerOver(const QString &text)
{
    LogViewerEnvironment env;
    env.header = [] { return QString(); };
    env.snapshot = [text](QString) -> QCoro::Task<SupportLog::Snapshot> {
        SupportLog::Snapshot s;
        s.text = text;
        s.lines = text.split(u'\n');
        co_return s;
    };
    env.clearAll = []() -> QCoro::Task<> { co_return; };
    return std::make_unique<LogViewer>(env);
}

} // namespace support
