#pragma once

#include <QString>

#include <exception>
#include <string>

namespace corvantile {

// A JSON text or value that does not have the shape its record expects. It
// names the place (a key path such as "data.items[2].version") and the rule
// that failed, never a value: values may be tokens or clipboard text.
class JsonDecodingError : public std::exception {
public:
    JsonDecodingError(QString path, QString reason);

    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_path;
    QString m_reason;
    std::string m_what;
};

}  // namespace corvantile
