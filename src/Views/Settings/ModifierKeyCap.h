#pragma once

#include <QString>
#include <QWidget>

namespace corvantile {

// The symbol of a modifier row: the key as this desktop's keyboards label
// it ("Ctrl", "Shift", "Alt", "Super") on a small key outline, in the
// secondary colour of the palette in force. It stands where the other rows
// have a symbol of the project's set; those have no signs for Ctrl, Alt and
// Super (only the other system's Command, Option and Control signs, which
// would put "⌘" beside "Ctrl").
class ModifierKeyCap final : public QWidget {
    Q_OBJECT

public:
    static constexpr int height = 14;

    // `width` 0: just wide enough for the name.
    explicit ModifierKeyCap(const QString& keyName, int width = 0, QWidget* parent = nullptr);

    const QString& keyName() const { return m_keyName; }
    // The narrowest cap that holds `keyName`.
    static int naturalWidth(const QString& keyName);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_keyName;
    int m_width;
};

}  // namespace corvantile
