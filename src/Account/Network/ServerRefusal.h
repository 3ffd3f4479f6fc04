#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace corvantile {

// What the server said when it refused a request: its result code, its
// message (for the user's eyes only), its trace id and the HTTP status. The
// text form (description(), what()) is "<Type>(code=<raw>, http=<status>,
// trace=<masked>)": it never carries the message, and shows only enough of
// the trace id to match a report with the server's records.
class ServerRefusal : public std::exception {
public:
    qint64 rawCode() const { return m_rawCode; }
    const QString& message() const { return m_message; }
    const std::optional<QString>& traceId() const { return m_traceId; }
    qint64 httpStatus() const { return m_httpStatus; }

    QString description() const { return QString::fromStdString(m_what); }
    const char* what() const noexcept override { return m_what.c_str(); }

    // "-" for none or empty, "***" for 1 to 8 characters, else the first
    // four, "***" and the last four.
    static QString maskedTraceId(const std::optional<QString>& traceId);

protected:
    ServerRefusal(const char* typeName, qint64 rawCode, QString message,
                  std::optional<QString> traceId, qint64 httpStatus);
    bool sameAs(const ServerRefusal& other) const;

private:
    qint64 m_rawCode;
    QString m_message;
    std::optional<QString> m_traceId;
    qint64 m_httpStatus;
    std::string m_what;
};

}  // namespace corvantile
