#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace corvantile {

// Why one connection of the realtime channel ended; the reconnect loop
// decides from it whether and when to try again.
class RealtimeError : public std::exception {
public:
    enum class Kind {
        transport,         // failed to open or broke: "request-setup", "upgrade-status", "receive"
        needsRefresh,      // the upgrade was refused with HTTP 401
        accountForbidden,  // the upgrade was refused with HTTP 403
        terminated,        // the client ended it: stopped, or an account event signed out
    };

    static RealtimeError transport(QString reason) {
        return RealtimeError(Kind::transport, std::move(reason));
    }
    static RealtimeError needsRefresh() { return RealtimeError(Kind::needsRefresh, {}); }
    static RealtimeError accountForbidden() { return RealtimeError(Kind::accountForbidden, {}); }
    static RealtimeError terminated() { return RealtimeError(Kind::terminated, {}); }

    // How a connection that stopped receiving ended, from the HTTP status of
    // its upgrade: 401 and 403 are refusals of the session; any other status
    // (101 of an upgraded connection that later broke included) is
    // transport("upgrade-status"); no HTTP answer at all is transport("receive").
    static RealtimeError forUpgradeStatus(std::optional<int> status);

    Kind kind() const { return m_kind; }
    // The transport failure's reason; empty for the other kinds.
    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_what.c_str(); }
    bool operator==(const RealtimeError& other) const {
        return m_kind == other.m_kind && m_reason == other.m_reason;
    }

private:
    RealtimeError(Kind kind, QString reason);

    Kind m_kind;
    QString m_reason;
    std::string m_what;
};

}  // namespace corvantile
