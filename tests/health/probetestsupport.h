#pragma once

// Helpers of the probe tests: waiting for a task on the event loop, and a TLS server on a local
// address that answers as the test says.

#include "../../tools/service-standin/testca.h"

#include <QCoroTask>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <optional>

// Runs `task` on the event loop until it ends; a task that does not end in time fails the run.
template <typename T> T awaitTask(QCoro::Task<T> task, int timeoutMs = 5000)
{
    std::optional<T> out;
    auto runner = [&]() -> QCoro::Task<> { out = co_await task; };
    runner();
    if (!QTest::qWaitFor([&] { return out.has_value(); }, timeoutMs)) qFatal("the task did not finish");
    return *out;
}

class TlsResponder : public QTcpServer {
public:
    enum class Mode { answer, closeEarly, stall, garbage };

    TlsResponder(const TestCertificates &certs, Mode mode, QByteArray answer = {})
        : m_mode(mode), m_answer(std::move(answer)), m_cert(certs.serverCertPem)
    {
        m_key = QSslKey(certs.serverKeyPem, QSsl::Ec);
        if (m_key.isNull()) m_key = QSslKey(certs.serverKeyPem, QSsl::Rsa);
    }

    // How many reads brought the responder something (a request, or a part of one).
    int requests() const { return m_requests; }

protected:
    void incomingConnection(qintptr fd) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(fd);
        socket->setLocalCertificate(m_cert);
        socket->setPrivateKey(m_key);
        connect(socket, &QSslSocket::encrypted, this, [this, socket] {
            if (m_mode == Mode::closeEarly) socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::readyRead, this, [this, socket] {
            if (!socket->readAll().isEmpty()) ++m_requests;
            switch (m_mode) {
            case Mode::answer:
                socket->write(m_answer);
                socket->disconnectFromHost();
                break;
            case Mode::garbage:
                // Three reads' worth of something that is not HTTP, sent with pauses.
                for (int i = 0; i < 3; ++i)
                    QTimer::singleShot(20 * i, socket, [socket] {
                        socket->write(QByteArray(4096, 'x'));
                        socket->flush();
                    });
                break;
            case Mode::stall:
            case Mode::closeEarly:
                break;
            }
        });
        socket->startServerEncryption();
    }

private:
    Mode m_mode;
    int m_requests = 0;
    QByteArray m_answer;
    QSslCertificate m_cert;
    QSslKey m_key;
};
