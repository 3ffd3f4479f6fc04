#pragma once

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>

namespace corvantile::server {

// A certificate authority made on the spot and a server certificate it
// signed, for a local HTTPS server that clients reach by a loopback name.
// Clients trust the authority explicitly; nothing skips a certificate check.
// The authority may sign only for localhost, 127.0.0.1 and ::1 (name
// constraints) and no other authority (path length 0); a server certificate
// never outlives it.
struct ServerCertificate {
    QSslCertificate authority;
    QSslKey authorityKey;
    QSslCertificate certificate;
    QSslKey privateKey;

    // Fresh EC P-256 keys; the server certificate names `dnsNames` and
    // `addresses` and is valid from an hour ago for `validDays`.
    static ServerCertificate generate(
        const QStringList& dnsNames = {QStringLiteral("localhost")},
        const QList<QHostAddress>& addresses = {QHostAddress(QHostAddress::LocalHost),
                                                QHostAddress(QHostAddress::LocalHostIPv6)},
        int validDays = 2);

    // A new server certificate and key from the same authority (which must
    // hold its key), valid from an hour ago for `validDays`.
    ServerCertificate renewed(
        const QStringList& dnsNames = {QStringLiteral("localhost")},
        const QList<QHostAddress>& addresses = {QHostAddress(QHostAddress::LocalHost),
                                                QHostAddress(QHostAddress::LocalHostIPv6)},
        int validDays = 2) const;

    // Whether the authority carries the constraints above (one made by an
    // earlier version does not).
    bool authorityIsConstrained() const;

    // What the server presents: its certificate, its key and the chain.
    QSslConfiguration serverConfiguration() const;
};

}  // namespace corvantile::server
