#pragma once

#include "testing/testpaths.h"

#include <QByteArray>

// Offscreen, the window tests get a second screen beside the first: a small one, on which the
// window's least size is the least it allows anywhere. Called before the application is made.
inline void offerASmallSecondScreen()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        qputenv("QT_QPA_PLATFORM",
                "offscreen:configfile=" + VELMORA_FIXTURE_PATH("/app/offscreen-screens.json").toLocal8Bit());
}
