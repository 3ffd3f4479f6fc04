#pragma once

#include "Platform/Clock.h"

#include <QObject>
#include <QString>

#include <optional>

namespace corvantile {

// The transient message of the panel and the settings window: shown at once,
// cleared after its duration. A newer message replaces the older one and
// cancels its pending clear, so the newer duration counts from its own start.
class ToastController final : public QObject {
    Q_OBJECT

public:
    // `clock` must outlive the controller.
    explicit ToastController(Clock& clock, QObject* parent = nullptr);
    ~ToastController() override;

    const std::optional<QString>& message() const { return m_message; }
    void show(const QString& message, double durationSeconds);

signals:
    void messageChanged();

private:
    void setMessage(std::optional<QString> message);

    Clock& m_clock;
    std::optional<QString> m_message;
    std::optional<Clock::TimerId> m_clear;
};

}  // namespace corvantile
