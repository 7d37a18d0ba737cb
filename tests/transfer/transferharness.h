/*
 * Gives a transfer or migration model all its outside services from one object. The callbacks from
 * services() read the public fields at the moment they are called and append what they are given
 * to the lists, so a test may change an answer between steps and look at the record afterwards.
 * publish() replaces the main answer and tells the watchers. Queued requests finish only as the
 * event loop runs, which settle() sees to. The callbacks hold a plain pointer to the harness, so
 * it must outlive every model built from it.
 */
#pragma once

// Fakes of what the transfer and migration screens use: a manual clock, a memory store, scripted
// answers of the two transfer requests, a recorded log, clipboard, toasts, notifications and
// analytics.

#include "api/models/apierror.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "transfer/transferservices.h"
#include "testing/manualclock.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include <functional>

struct TransferHarness : QObject {
    Q_OBJECT

public:
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    AnalyticsManager analytics;
    QList<AnalyticsManager::Parameters> events;
    std::optional<api::APIResponse> response;
    QStringList log;
    QStringList migrationLog;
    QStringList posts;
    QStringList toasts;
    QStringList opened;
    std::optional<QString> clipboard;
    QString deviceID = QStringLiteral("11111111-2222-3333-4444-555555555555");

    // The answers; each may throw instead.
    std::function<api::MoveCodeResponse()> codeAnswer = [] { return api::MoveCodeResponse{}; };
    std::function<api::TransferResponse()> moveAnswer = [] { return api::TransferResponse{}; };
    QStringList codeRequests;
    QList<QPair<QString, QString>> moves;
    int mainFetches = 0;
    int migrationRequests = 0;

    TransferHarness()
    {
        QObject::connect(&analytics, &AnalyticsManager::tracked,
                         [this](const AnalyticsManager::Parameters &p) { events << p; });
    }

    transfer::TransferServices services()
    {
        transfer::TransferServices s;
        s.currentResponse = [this] { return response; };
        // Tying the connection to the context ends it with the watcher: Qt drops it when that
        // object is destroyed, and a later publish() no longer calls into it.
        s.watchResponse = [this](QObject *context, std::function<void()> changed) {
            QObject::connect(this, &TransferHarness::responseChanged, context, std::move(changed));
        };
        s.requestMoveCode = [this](QString id) -> QCoro::Task<api::MoveCodeResponse> {
            // Recorded before the answer is made, so a scripted throw still leaves the request in
            // the list.
            codeRequests << id;
            co_return codeAnswer();
        };
        s.moveSubscription = [this](QString id, QString code) -> QCoro::Task<api::TransferResponse> {
            moves << qMakePair(id, code);
            co_return moveAnswer();
        };
        s.fetchMainConfig = [this]() -> QCoro::Task<> {
            ++mainFetches;
            co_return;
        };
        s.deviceID = [this] { return deviceID; };
        s.copyText = [this](const QString &text) { clipboard = text; };
        s.pasteText = [this] { return clipboard; };
        s.showSuccessToast = [this](const QString &text) { toasts << text; };
        s.openExternal = [this](const QString &url) {
            opened << url;
            return true;
        };
        s.post = [this](const QString &name) { posts << name; };
        s.logTransfer = [this](const QString &line) { log << line; };
        s.logMigration = [this](const QString &line) { migrationLog << line; };
        s.defaults = &defaults;
        // Clock and scheduler are one object, so the deadlines a model compares and the timers it
        // sets move together in one advance().
        s.clock = &clock;
        s.scheduler = &clock;
        s.analytics = &analytics;
        return s;
    }

    void publish(std::optional<bool> subActive, std::optional<qint64> subExpireTs = std::nullopt)
    {
        api::APIResponse r;
        r.main.subActive = subActive;
        r.main.subExpireTs = subExpireTs;
        // Stored before the signal, which carries no value: a watcher reads the new answer through
        // currentResponse.
        response = r;
        emit responseChanged();
    }

    // Lets queued tasks start and finish.
    static void settle()
    {
        // Several rounds, as a step run in one may queue the next.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

signals:
    void responseChanged();
};
