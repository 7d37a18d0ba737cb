#pragma once

#include <QByteArray>
#include <QString>

namespace platform::http {

// The system's trusted roots and those of `extraCaFile` in one file for libcurl (which compares
// the name, not the contents, when it looks for a connection to reuse), made once for each
// contents the extra file has had; empty when the extra file cannot be read.
QByteArray rootsFileWith(const QString &extraCaFile);

} // namespace platform::http
