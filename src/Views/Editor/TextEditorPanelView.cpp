/*
 * Builds the editor from four stacked sections and keeps its fields in step with the model in both
 * directions. Session and store notices call refresh, which writes into the widgets only what
 * differs, with m_updatingFields set so the fields' change signals are not sent back. User edits
 * reach onTitleEdited and onContentChanged, which pick the edit inputs or the new-text inputs by
 * whether an item is pending. Show and hide events raise and lower the model's active input count
 * once per visible period, and paintEvent draws the background and the buttons' shadows beneath
 * the child widgets.
 */
#include "Views/Editor/TextEditorPanelView.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/EditorSession.h"
#include "Models/ContentType.h"
#include "Models/GraphemeText.h"
#include "Platform/SystemLog.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Controls/Divider.h"
#include "Views/Editor/EditorButton.h"
#include "Views/Editor/EditorFieldFrame.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewAnimation.h"
#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace corvantile {

namespace {

// Duration of the empty-content warning's fade in and out, in milliseconds.
constexpr int kWarningFadeMs = 200;
// Name shown in the chip when no loaded group has the store's current group id.
const QString kTemporaryGroupName = QStringLiteral("临时");

// Colours the text through the palette's WindowText role; the label is owned by `parent`.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// `parent` must not be null, since its device pixel ratio sizes the pixmap. The fixed size rounds
// up, so 9 stays 9 and 9.5 becomes 10.
QLabel* makeSymbol(const QString& name, qreal size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::pixmap(name, size, color, parent->devicePixelRatioF()));
    label->setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    return label;
}

// Fields that draw no background of their own: their frame draws it.
void clearFieldBackground(QWidget* field) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    field->setAutoFillBackground(false);
}

// The group chip: accent symbol and name on a 12 % accent fill, radius 6.
class GroupChip final : public QWidget {
public:
    explicit GroupChip(QWidget* parent) : QWidget(parent) {}

protected:
    // Paints only the tinted fill; the symbol and the name are child labels laid out over it in
    // buildHeader.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(RoundedShape::path(QRectF(rect()), 6),
                         Color::withOpacity(Color::shelfAccent(), 0.12));
    }
};

}  // namespace

TextEditorPanelView::TextEditorPanelView(CorvantileAppModel& model, Clock& clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(clock) {
    // Sections are added top to bottom in this order, so the build calls cannot be reordered
    // without moving parts on screen.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);
    buildTitleSection(column);
    buildContentSection(column);
    buildBottomBar(column);
    // Focusing the view as a whole sends the focus on to the title field.
    setFocusProxy(m_title);

    // The editor shows the session's record and inputs, and the group's name.
    const EditorSession& session = model.editorSession();
    // Each of these six session notices triggers a full refresh, which is cheap to repeat because
    // it compares before writing.
    for (auto notice :
         {&EditorSession::pendingEditItemChanged, &EditorSession::editTitleInputChanged,
          &EditorSession::editContentInputChanged, &EditorSession::showNewTextPanelChanged,
          &EditorSession::newTextTitleInputChanged, &EditorSession::newTextContentInputChanged})
        connect(&session, notice, this, &TextEditorPanelView::refresh);
    connect(&model.store(), &ClipboardHistoryStore::groupsChanged, this,
            &TextEditorPanelView::refresh);
    connect(&model.store(), &ClipboardHistoryStore::currentGroupIdChanged, this,
            &TextEditorPanelView::refresh);
    refresh();
    // Needed even after refresh: m_shownContent starts empty, so when the model's content is empty
    // too, refresh finds no difference, never recounts, and the count label would stay blank
    // instead of showing 0.
    refreshCount();
}

TextEditorPanelView::~TextEditorPanelView() {
    // Covers a view destroyed while still shown, so it does not leave the model's active input
    // count raised.
    leaveInputCount();
}

void TextEditorPanelView::buildHeader(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 16, 20, 12);
    row->setSpacing(8);
    m_headerIcon = new QLabel(this);
    m_headerIcon->setFixedSize(14, 14);
    row->addWidget(m_headerIcon, 0, Qt::AlignVCenter);
    m_headerTitle =
        makeLabel(QString(), ViewFont::system(15, QFont::DemiBold), Color::label(), this);
    // Its text is filled in by refresh, by case.
    row->addWidget(m_headerTitle, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_chip = new GroupChip(this);
    auto* chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(8, 4, 8, 4);
    chipRow->setSpacing(4);
    chipRow->addWidget(makeSymbol(QStringLiteral("folder.fill"), 10, Color::shelfAccent(), m_chip),
                       0, Qt::AlignVCenter);
    m_chipText =
        makeLabel(QString(), ViewFont::system(11, QFont::Medium), Color::shelfAccent(), m_chip);
    // The group's name, as written (it may come from another device); a long
    // one is cut at its end rather than widening the window.
    m_chipText->setTextFormat(Qt::PlainText);
    // The same 180 pixels that refresh elides the name to.
    m_chipText->setMaximumWidth(180);
    chipRow->addWidget(m_chipText, 0, Qt::AlignVCenter);
    row->addWidget(m_chip, 0, Qt::AlignVCenter);
    column->addLayout(row);

    auto* divider = new QHBoxLayout;
    divider->setContentsMargins(16, 0, 16, 0);
    divider->addWidget(makeDivider(this));
    column->addLayout(divider);
}

void TextEditorPanelView::buildTitleSection(QVBoxLayout* column) {
    auto* section = new QVBoxLayout;
    section->setContentsMargins(20, 14, 20, 0);
    section->setSpacing(6);
    section->addWidget(makeLabel(QStringLiteral("标题"), ViewFont::system(11, QFont::DemiBold),
                                 Color::secondaryLabel(), this));
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("titleField"));
    m_title->setFrame(false);
    m_title->setFont(ViewFont::system(13));
    m_title->setPlaceholderText(QStringLiteral("留空自动截取正文前 50 字"));
    m_title->setTextMargins(0, 0, 0, 0);
    clearFieldBackground(m_title);
    // Return in the title neither saves nor closes: its submit action is
    // left empty, and the key is not passed on.
    connect(m_title, &QLineEdit::textEdited, this, &TextEditorPanelView::onTitleEdited);
    // The frame takes the title as its child and paints the background that clearFieldBackground
    // made transparent.
    section->addWidget(new EditorFieldFrame(m_title, this));
    column->addLayout(section);
}

void TextEditorPanelView::buildContentSection(QVBoxLayout* column) {
    m_contentSection = new QWidget(this);
    auto* section = new QVBoxLayout(m_contentSection);
    section->setContentsMargins(20, 12, 20, 0);
    section->setSpacing(6);
    auto* labels = new QHBoxLayout;
    labels->setSpacing(2);
    labels->addWidget(makeLabel(QStringLiteral("内容"), ViewFont::system(11, QFont::DemiBold),
                                Color::secondaryLabel(), m_contentSection));
    labels->addWidget(makeLabel(QStringLiteral("*"), ViewFont::system(11, QFont::Bold),
                                Color::systemRed(), m_contentSection));
    labels->addStretch(1);
    m_required = makeLabel(QStringLiteral("内容不能为空"), ViewFont::system(10, QFont::Medium),
                           Color::systemRed(), m_contentSection);
    // Hidden until an empty confirm; setShowContentRequired fades it in and out.
    m_required->hide();
    // Keeps the row's height whether the warning shows or not.
    QSizePolicy keep = m_required->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_required->setSizePolicy(keep);
    labels->addWidget(m_required);
    section->addLayout(labels);

    m_content = new SecretMarkedTextEdit(m_contentSection);
    m_content->setObjectName(QStringLiteral("contentField"));
    m_content->setFont(ViewFont::system(13));
    m_content->setFrameShape(QFrame::NoFrame);
    // With no document margin, the text lines up with the frame's padding, as the title does with
    // its zero text margins.
    m_content->document()->setDocumentMargin(0);
    clearFieldBackground(m_content);
    // QPlainTextEdit paints its text on its viewport, so that widget must be cleared as well as
    // the editor itself.
    clearFieldBackground(m_content->viewport());
    // Unlike textEdited, textChanged also fires for setPlainText, which is why onContentChanged
    // checks m_updatingFields.
    connect(m_content, &QPlainTextEdit::textChanged, this, &TextEditorPanelView::onContentChanged);
    m_contentFrame = new EditorFieldFrame(m_content, m_contentSection);
    // Stretch 1 gives the content field whatever height the section has to spare.
    section->addWidget(m_contentFrame, 1);
    column->addWidget(m_contentSection, 1);

    // An image's title edit has no content: a spacer takes the room.
    m_imageSpacer = new QWidget(this);
    m_imageSpacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The spacer and the content section both stretch by 1, and refresh shows exactly one of them,
    // so the spare height goes to whichever is visible.
    column->addWidget(m_imageSpacer, 1);
}

void TextEditorPanelView::buildBottomBar(QVBoxLayout* column) {
    auto* divider = new QHBoxLayout;
    divider->setContentsMargins(16, 12, 16, 0);
    divider->addWidget(makeDivider(this));
    column->addLayout(divider);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(20, 12, 20, 12);
    auto* hint = new QHBoxLayout;
    hint->setSpacing(4);
    const QColor tertiary = Color::tertiaryLabel();
    hint->addWidget(makeSymbol(QStringLiteral("keyboard"), 9, tertiary, this), 0, Qt::AlignVCenter);
    hint->addWidget(
        makeLabel(QStringLiteral("Esc"), ViewFont::monospaced(10, QFont::Medium), tertiary, this),
        0, Qt::AlignVCenter);
    hint->addWidget(makeLabel(QStringLiteral("关闭"), ViewFont::system(10), tertiary, this), 0,
                    Qt::AlignVCenter);
    bar->addLayout(hint);
    bar->addStretch(1);

    // Filled by refreshCount and hidden by refresh for image edits.
    m_count = makeLabel(QString(), ViewFont::monospaced(11), Color::secondaryLabel(), this);
    bar->addWidget(m_count, 0, Qt::AlignVCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // The look lambdas run at each paint, not once here.
    m_cancel = new EditorButton(
        QStringLiteral("取消"),
        [] {
            // A grey fill at 12 % opacity with a faint black shadow of radius 2, dropped by 1
            // pixel.
            return EditorButton::Look{Color::withOpacity(QColor(128, 128, 128), 0.12),
                                      Color::label(),
                                      ViewFont::system(12, QFont::Medium),
                                      QColor::fromRgbF(0, 0, 0, 0.05f),
                                      2,
                                      1};
        },
        this);
    m_confirm = new EditorButton(
        QStringLiteral("确认"),
        [] {
            // The accent fill with white text, casting a stronger accent shadow of radius 4,
            // dropped by 2 pixels.
            return EditorButton::Look{Color::shelfAccent(),
                                      Qt::white,
                                      ViewFont::system(12, QFont::DemiBold),
                                      Color::withOpacity(Color::shelfAccent(), 0.3),
                                      4,
                                      2};
        },
        this);
    connect(m_cancel, &QAbstractButton::clicked, this, &TextEditorPanelView::cancelAction);
    connect(m_confirm, &QAbstractButton::clicked, this, &TextEditorPanelView::confirmAction);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    bar->addLayout(buttons);
    column->addLayout(bar);
}

// --- Derived state -------------------------------------------------------------------------

bool TextEditorPanelView::isEditing() const {
    // True for any pending item, text or image; false means a new text.
    return m_model.pendingEditItem().has_value();
}

bool TextEditorPanelView::isImageEdit() const {
    // Only a pending item can be an image; a new text never is.
    const auto& item = m_model.pendingEditItem();
    return item && item->contentType == ContentType::image;
}

QString TextEditorPanelView::currentGroupName() const {
    const ClipboardHistoryStore& store = m_model.store();
    // The first group whose id matches wins; with no match, including an empty group list, the
    // fallback name is returned.
    for (const ClipboardGroup& group : store.groups()) {
        if (group.id == store.currentGroupId()) return group.name;
    }
    return kTemporaryGroupName;
}

const QString& TextEditorPanelView::modelTitle() const {
    // Returns a reference into the model, which stays valid only until that input is next set.
    return isEditing() ? m_model.editTitleInput() : m_model.newTextTitleInput();
}

const QString& TextEditorPanelView::modelContent() const {
    return isEditing() ? m_model.editContentInput() : m_model.newTextContentInput();
}

QWidget& TextEditorPanelView::groupChip() const {
    return *m_chip;
}

QAbstractButton& TextEditorPanelView::cancelButton() const {
    return *m_cancel;
}

QAbstractButton& TextEditorPanelView::confirmButton() const {
    return *m_confirm;
}

bool TextEditorPanelView::contentBorderIsAlert() const {
    return m_contentFrame->isAlert();
}

// --- Binding -------------------------------------------------------------------------------

void TextEditorPanelView::refresh() {
    const bool editing = isEditing();
    const bool image = isImageEdit();
    const QString icon =
        editing ? QStringLiteral("pencil.line") : QStringLiteral("plus.rectangle.fill");
    // The name of the icon last drawn is kept as a dynamic property on the label, so the pixmap is
    // rendered again only when the case changes.
    if (m_headerIcon->property("symbol").toString() != icon) {
        m_headerIcon->setProperty("symbol", icon);
        m_headerIcon->setPixmap(
            SymbolIcon::pixmap(icon, 14, Color::shelfAccent(), devicePixelRatioF()));
    }
    // The image case is tested first because an image edit is also an edit; testing `editing`
    // first would give image edits the text-edit title.
    m_headerTitle->setText(image     ? QStringLiteral("修改标题")
                           : editing ? QStringLiteral("编辑文本")
                                     : QStringLiteral("新增文本"));
    // An image edit hides everything about content: the chip, the content section and the count.
    m_chip->setVisible(!image);
    m_chipText->setText(
        m_chipText->fontMetrics().elidedText(currentGroupName(), Qt::ElideRight, 180));
    m_contentSection->setVisible(!image);
    m_imageSpacer->setVisible(image);
    m_count->setVisible(!image);
    // The text of a card that is not public leaves the field (copies and the
    // selection) marked secret, as the card's preview marks it.
    const auto& pending = m_model.pendingEditItem();
    // A new text has no pending item and is never marked.
    m_content->setMarkedSecret(pending && pending->visibilityType != VisibilityType::public_);

    // Only what differs from the fields goes in, so the model's echo of a
    // field's own change neither loops nor moves the cursor.
    m_updatingFields = true;
    if (m_title->text() != modelTitle()) m_title->setText(modelTitle());
    const QString& content = modelContent();
    if (content != m_shownContent) {
        m_shownContent = content;
        // Compared against m_shownContent rather than the field's text, which onContentChanged
        // keeps equal to it, so a user's edit echoed back by the model leaves the field and its
        // cursor alone.
        m_content->setPlainText(content);
        refreshCount();
    }
    m_updatingFields = false;
}

void TextEditorPanelView::refreshCount() {
    // Counts m_shownContent, which matches the field after a sync in either direction.
    m_count->setText(QStringLiteral("%1 字").arg(GraphemeText::count(m_shownContent)));
}

void TextEditorPanelView::onTitleEdited(const QString& text) {
    if (m_updatingFields) return;
    // The target is chosen at the moment of the edit: the edit input while an item is pending,
    // otherwise the new-text input.
    isEditing() ? m_model.setEditTitleInput(text) : m_model.setNewTextTitleInput(text);
}

void TextEditorPanelView::onContentChanged() {
    if (m_updatingFields) return;
    // Stored first so that the refresh run by the model's change notice finds no difference and
    // leaves the field alone.
    m_shownContent = m_content->toPlainText();
    refreshCount();
    isEditing() ? m_model.setEditContentInput(m_shownContent)
                : m_model.setNewTextContentInput(m_shownContent);
}

// --- Actions -------------------------------------------------------------------------------

void TextEditorPanelView::confirmAction() {
    // Image edits skip the check, having no content. Trimming counts blanks and line breaks as
    // empty: "  \n" is refused, while " a " passes.
    if (!isImageEdit() && modelContent().trimmed().isEmpty()) {
        setShowContentRequired(true);
        // Every empty confirm ends its own warning; a later one does not
        // extend an earlier one.
        m_clock.singleShot(contentRequiredMs, this, [this] { setShowContentRequired(false); });
        return;
    }
    // Whether to confirm the edit or the new text is decided here by whether an item is pending.
    isEditing() ? m_model.confirmEditItem() : m_model.confirmNewText();
    // The close request is an optional callback on the model; when it is unset, the window is not
    // asked to close.
    if (m_model.requestCloseEditor) m_model.requestCloseEditor();
}

void TextEditorPanelView::cancelAction() {
    isEditing() ? m_model.cancelEditItem() : m_model.cancelNewText();
    if (m_model.requestCloseEditor) m_model.requestCloseEditor();
}

void TextEditorPanelView::setShowContentRequired(bool shown) {
    // Repeated calls in the same state neither restart the fade nor repaint the frame.
    if (m_showContentRequired == shown) return;
    m_showContentRequired = shown;
    ViewAnimation::fade(m_required, shown, kWarningFadeMs);
    m_contentFrame->setAlert(shown);
}

// --- Showing and removal -------------------------------------------------------------------

void TextEditorPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show, sent by the window system, does not count, and m_countingInput keeps the
    // count at one increment per visible period.
    if (event->spontaneous() || m_countingInput) return;
    m_countingInput = true;
    m_model.setActiveInputCount(m_model.activeInputCount() + 1);
    m_clock.singleShot(focusDelayMs, this, [this] {
        // The view may be hidden again within the focus delay; it then takes no focus and logs
        // nothing.
        if (!isVisible()) return;
        m_title->setFocus(Qt::OtherFocusReason);
        // From here on the window's keys reach the title: one who types into
        // the editor from outside (a test driving the program) waits for it.
        SystemLog::log(titleFocusedLogLine);
    });
}

void TextEditorPanelView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only non-spontaneous hides leave the count, matching showEvent, so a spontaneous hide from
    // the window system keeps the view counted.
    if (!event->spontaneous()) leaveInputCount();
}

void TextEditorPanelView::leaveInputCount() {
    if (!m_countingInput) return;
    m_countingInput = false;
    // Clamped at zero so the count never goes negative, even if it was lowered elsewhere first.
    m_model.setActiveInputCount(std::max<qint64>(m_model.activeInputCount() - 1, 0));
}

void TextEditorPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background and then the shadows are painted first; the child buttons paint after their
    // parent, so they cover their shadows' middles and the shadows show only around their edges.
    painter.fillRect(rect(), Color::windowBackground());
    painter.setRenderHint(QPainter::Antialiasing);
    m_cancel->paintShadow(painter);
    m_confirm->paintShadow(painter);
}

}  // namespace corvantile
