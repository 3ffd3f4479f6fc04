#pragma once

#include <QJsonValue>
#include <QString>

namespace corvantile {

// A string field of a record, kept as its JSON value until the text is asked
// for. A decoded value still points into the parsed document, so nothing is
// copied while the document is read: a pull page carries hundreds of
// thumbnails, and making text of each as the page was read held twice the
// page's size at once, and most of the decoding time went into faulting that
// memory in. Read one at a time, the texts reuse the same memory.
class JsonText {
public:
    JsonText() = default;
    // As a string, the way code builds a record.
    JsonText(const QString& text) : m_value(text) {}  // NOLINT(google-explicit-constructor)

    // `value` must be a JSON string (the reader checks that first).
    static JsonText fromJsonValue(const QJsonValue& value) {
        JsonText text;
        text.m_value = value;
        return text;
    }

    QString toString() const { return m_value.toString(); }
    const QJsonValue& json() const { return m_value; }

    friend bool operator==(const JsonText& a, const JsonText& b) { return a.m_value == b.m_value; }

private:
    QJsonValue m_value{QString()};
};

}  // namespace corvantile
