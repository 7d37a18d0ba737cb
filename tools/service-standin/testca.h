#pragma once

#include <QByteArray>
#include <QStringList>

// A certificate authority made for one run, and a server certificate it signs.
struct TestCertificates {
    QByteArray caPem;
    QByteArray serverCertPem;
    QByteArray serverKeyPem;
};

enum class ServerCertMode { Valid, Expired, NotYetValid, WrongHost };

// Empty PEM texts on failure.
TestCertificates makeTestCertificates(ServerCertMode mode, const QStringList &ipAddresses, const QStringList &dnsNames);
