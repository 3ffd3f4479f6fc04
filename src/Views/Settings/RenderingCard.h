#pragma once

#include <QWidget>

class QMessageBox;

namespace corvantile {

class SettingsToggleRow;
class SettingsView;

// The content of the rendering card ("渲染"): the GPU switch, kept in the
// user default "Corvantile.gpuRendering" (not a synchronised setting), and
// its note. Each change writes the default and then asks, in a
// window-modal message box on the settings window, whether to restart now.
class RenderingCard final : public QWidget {
    Q_OBJECT

public:
    static const QString defaultsKey;

    explicit RenderingCard(SettingsView& view, QWidget* parent = nullptr);

    SettingsToggleRow* toggleRow() const { return m_toggle; }
    // The restart question while it is open.
    QMessageBox* restartQuestion() const;

private:
    void changeRendering(bool enabled);
    void askForRestart();

    SettingsView& m_view;
    SettingsToggleRow* m_toggle = nullptr;
};

}  // namespace corvantile
