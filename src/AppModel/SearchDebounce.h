#pragma once

#include "Platform/Clock.h"

#include <QObject>
#include <QString>

#include <optional>

namespace corvantile {

// Lets the search field's text through once the typing has paused: a value
// equal to the one before it is dropped, every other value restarts a 200 ms
// wait, and only the value standing when the wait ends is delivered. The
// very first value always counts as new.
class SearchDebounce final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 delayMs = 200;

    // `clock` must outlive the debounce.
    explicit SearchDebounce(Clock& clock, QObject* parent = nullptr);
    ~SearchDebounce() override;

    void submit(const QString& text);
    bool isWaiting() const { return m_timer.has_value(); }

signals:
    void settled(const QString& text);

private:
    Clock& m_clock;
    std::optional<QString> m_last;
    std::optional<Clock::TimerId> m_timer;
};

}  // namespace corvantile
