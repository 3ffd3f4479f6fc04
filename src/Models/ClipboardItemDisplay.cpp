// The texts and the icon that the cards derive from an item.
#include "Models/ByteCountText.h"
#include "Models/ClipboardItem.h"
#include "Models/GraphemeText.h"
#include "Models/RelativeDateFormatter.h"
#include "Platform/ApplicationIconLookup.h"

#include <QDateTime>
#include <QLocale>

namespace corvantile {

namespace {

// Shown by title() and previewText() when the trimmed prefix is empty, so a card never gets an
// empty line of text.
const QString kBlankText = QStringLiteral("空白文本");

// The text's first `count` characters, trimmed; the blank-text label when
// nothing is left. Cutting first keeps a huge text cheap.
QString trimmedPrefixOrBlank(const std::optional<QString>& text, int count) {
    const QString prefix = GraphemeText::prefix(text.value_or(QString()), count).trimmed();
    return prefix.isEmpty() ? kBlankText : prefix;
}

// The Unicode line terminators: LF, VT, FF, CR, NEL, line separator and paragraph separator.
// extractTitle stops at the first of any of them.
bool isLineBreak(QChar c) {
    switch (c.unicode()) {
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0085:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Prefers the recorded original size, then the full image bytes, then the thumbnail bytes. An item
// with none of them counts as 0 bytes.
qint64 ClipboardItem::imageByteCount() const {
    if (originalImageByteCount) return *originalImageByteCount;
    if (imageData) return imageData->size();
    if (thumbnailData) return thumbnailData->size();
    return 0;
}

QString ClipboardItem::unreadableContentText() {
    return QStringLiteral("此条内容无法解密");
}

// The source file name wins even over unreadable content. Images show their byte count, and text
// is cut to 200 characters before trimming.
QString ClipboardItem::title() const {
    if (sourceFileName) return *sourceFileName;
    if (contentUnreadable) return unreadableContentText();
    if (contentType == ContentType::image)
        return QStringLiteral("图片（") + byteCountText(imageByteCount()) + QStringLiteral("）");
    return trimmedPrefixOrBlank(textContent, 200);
}

QString ClipboardItem::previewText() const {
    // The image check comes before the unreadable check, the reverse of title(), so an unreadable
    // image still previews as an image.
    if (contentType == ContentType::image) return QStringLiteral("已复制的图片");
    if (contentUnreadable) return unreadableContentText();
    return trimmedPrefixOrBlank(textContent, 600);
}

QString ClipboardItem::subtitle() const {
    // Reads the wall clock here; the overload below takes the time so that a fixed time gives a
    // repeatable result.
    return subtitle(QDateTime::currentMSecsSinceEpoch());
}

QString ClipboardItem::subtitle(qint64 nowMs) const {
    return RelativeDateFormatter::shared().localizedString(createdAt, nowMs);
}

QString ClipboardItem::metadataLabel() const {
    if (contentType == ContentType::image) {
        QString label = QStringLiteral("图片 · ") + byteCountText(imageByteCount());
        // Both dimensions must be present and at least 1: 1920 and 1080 append " · 1920×1080",
        // while a width of 0 leaves the size out.
        if (originalImageWidth && originalImageHeight && *originalImageWidth >= 1 &&
            *originalImageHeight >= 1)
            label += QStringLiteral(" · %1×%2").arg(*originalImageWidth).arg(*originalImageHeight);
        return label;
    }
    // Counts grapheme clusters, not code units. An absent text counts as 0.
    const qsizetype characters = textContent ? GraphemeText::count(*textContent) : 0;
    return QStringLiteral("文本 · %1 字符").arg(characters);
}

// For example, bundle id "a.b" at size 32 gives "a.b#32.0", and no size gives "a.b#original". With
// one decimal, 32 and 32.04 share a key.
QString ClipboardItem::iconCacheKey(const QString& bundleId, std::optional<double> size) {
    return bundleId + QLatin1Char('#') +
           (size ? QString::asprintf("%.1f", *size) : QStringLiteral("original"));
}

std::optional<QIcon> ClipboardItem::sourceAppIcon(std::optional<double> size) const {
    if (!sourceAppBundleId) return std::nullopt;
    return ApplicationIconLookup::shared().icon(*sourceAppBundleId, size,
                                                iconCacheKey(*sourceAppBundleId, size));
}

// Looks only at the first line. "\n hello" gives nothing, because the empty first line counts even
// when later lines hold text.
std::optional<QString> ClipboardItem::extractTitle(const QString& text) {
    qsizetype end = 0;
    while (end < text.size() && !isLineBreak(text.at(end))) ++end;
    const QString line = QStringView(text).left(end).trimmed().toString();
    if (line.isEmpty()) return std::nullopt;
    const QString head = GraphemeText::prefix(line, 50);
    // Compares code units. An unchanged length means the grapheme prefix took the whole line;
    // otherwise the cut line gets an ellipsis.
    if (head.size() == line.size()) return line;  // at most 50 characters
    return head + QStringLiteral("…");
}

bool ClipboardItem::titleRepeatsText(QStringView title, QStringView text) {
    QStringView head = title.trimmed();
    // Drops the ellipsis that extractTitle adds, so a cut title still matches the start of its
    // text.
    if (head.endsWith(u'…')) head = head.chopped(1).trimmed();
    if (head.isEmpty()) return true;
    return text.trimmed().startsWith(head);
}

// The file name is kept only when it adds something: "hello…" over the text "hello world" gives
// nothing. With no text the view is empty, so any non-empty name is returned.
std::optional<QString> ClipboardItem::ownTitle() const {
    if (!sourceFileName) return std::nullopt;
    if (titleRepeatsText(*sourceFileName, textContent ? QStringView(*textContent) : QStringView()))
        return std::nullopt;
    return sourceFileName;
}

}  // namespace corvantile
