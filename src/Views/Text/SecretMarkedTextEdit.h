#pragma once

#include <QPlainTextEdit>

class QMimeData;

namespace corvantile {

// A plain-text field that can hold the text of a card that is not public.
// While it is marked secret, whatever leaves it — a copy or cut by keys or
// the context menu, a drag, and its selection, which X11 offers to other
// programs as PRIMARY — carries the password managers' mark of a secret, so
// no clipboard history (ours included) keeps it. Such a copy offers the
// plain text and the mark only, never the rich forms the base field adds.
class SecretMarkedTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit SecretMarkedTextEdit(QWidget* parent = nullptr);

    void setMarkedSecret(bool secret) { m_markedSecret = secret; }

protected:
    QMimeData* createMimeDataFromSelection() const override;
    // What a copy of `text` from this field offers: the text, and the mark
    // while the field is marked secret. For fields that copy their selection
    // in a form of their own.
    QMimeData* copiedData(const QString& text) const;

private:
    bool m_markedSecret = false;
};

}  // namespace corvantile
