#pragma once

#include <QNetworkReply>

#include <exception>
#include <string>

namespace corvantile {

// A failure of the network transfer itself (no HTTP answer arrived), with the
// numeric codes that callers and logs use to tell the kinds apart.
class URLError : public std::exception {
public:
    static constexpr int unknown = -1;
    static constexpr int timedOut = -1001;
    static constexpr int unsupportedURL = -1002;
    static constexpr int cannotFindHost = -1003;
    static constexpr int cannotConnectToHost = -1004;
    static constexpr int networkConnectionLost = -1005;
    static constexpr int dnsLookupFailed = -1006;
    static constexpr int tooManyRedirects = -1007;
    static constexpr int notConnectedToInternet = -1009;
    static constexpr int badServerResponse = -1011;
    static constexpr int secureConnectionFailed = -1200;
    static constexpr int serverCertificateHasBadDate = -1201;
    static constexpr int serverCertificateUntrusted = -1202;
    static constexpr int serverCertificateHasUnknownRoot = -1203;
    static constexpr int serverCertificateNotYetValid = -1204;

    explicit URLError(int code);

    int code() const { return m_code; }
    const char* what() const noexcept override { return m_what.c_str(); }
    bool operator==(const URLError& other) const { return m_code == other.m_code; }

    // The code of a failed transfer. Qt reports the idle time-out of a
    // request as "operation cancelled", so that error reads as a time-out;
    // a transfer the client stops on purpose never reaches this table.
    static int codeFor(QNetworkReply::NetworkError error);

private:
    int m_code;
    std::string m_what;
};

}  // namespace corvantile
