/*
 * Turns hex strings into colours and holds the app's fixed accent colours and the light and dark
 * system colours. colorFromHex() trims the text to its letters and digits, reads the leading hex
 * number, and chooses a layout by the count of user-perceived characters. The appearance-aware
 * helpers take an Appearance that defaults to currentAppearance(), and that value is read from the
 * application palette on each call.
 */
#include "Views/Style/Color.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextBoundaryFinder>

#include <limits>

namespace corvantile {

namespace {

bool isLetterOrDigit(char32_t codePoint) {
    // Combining marks also count, so trimming does not strip the accent from a final accented
    // letter.
    return QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint);
}

// Trims, from both ends, every code point that is not a letter or digit.
QString trimmedToAlphanumerics(const QString& text) {
    // Working in UCS-4 code points means a surrogate pair is never split while trimming.
    const QList<uint> codePoints = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = codePoints.size();
    while (begin < end && !isLetterOrDigit(codePoints[begin])) ++begin;
    while (end > begin && !isLetterOrDigit(codePoints[end - 1])) --end;
    const QList<uint> kept = codePoints.mid(begin, end - begin);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

// Length as a reader counts it: user-perceived characters, so a letter with a
// combining mark counts once.
qsizetype characterCount(const QString& text) {
    // Grapheme boundaries are counted, so "e" followed by a combining acute counts as 1 character,
    // not 2.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

int hexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The hexadecimal number at the start of the text, up to its first
// non-hexadecimal character; 0 when there is none. Saturates instead of
// wrapping on overflow.
quint64 scanHex(const QString& text) {
    quint64 number = 0;
    for (const QChar c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0) break;
        // If any of the top four bits are set, shifting in another digit would push them out, so
        // the maximum value is returned instead of wrapping.
        if (number > (std::numeric_limits<quint64>::max() >> 4))
            return std::numeric_limits<quint64>::max();
        number = (number << 4) | static_cast<quint64>(digit);
    }
    return number;
}

}  // namespace

QColor Color::colorFromHex(const QString& hex) {
    const QString trimmed = trimmedToAlphanumerics(hex);
    const quint64 n = scanHex(trimmed);
    // Opaque black is the result for every length other than 3, 6 or 8.
    int a = 255, r = 0, g = 0, b = 0;
    // The count comes from the trimmed text, not from the digits scanned. For example, "ABG" has 3
    // characters but scans as 0xAB, giving r 0, g 170, b 187.
    switch (characterCount(trimmed)) {
        case 3:
            // Each short digit is doubled by multiplying by 17: "#ABC" gives 0xA×17=170,
            // 0xB×17=187 and 0xC×17=204.
            r = static_cast<int>((n >> 8) * 17);
            g = static_cast<int>(((n >> 4) & 0xF) * 17);
            b = static_cast<int>((n & 0xF) * 17);
            break;
        case 6:
            r = static_cast<int>(n >> 16);
            g = static_cast<int>((n >> 8) & 0xFF);
            b = static_cast<int>(n & 0xFF);
            break;
        case 8:
            // The 8-digit form puts alpha first: "80FF0000" gives a 128, r 255, g 0, b 0.
            a = static_cast<int>(n >> 24);
            r = static_cast<int>((n >> 16) & 0xFF);
            g = static_cast<int>((n >> 8) & 0xFF);
            b = static_cast<int>(n & 0xFF);
            break;
        default:
            break;
    }
    return QColor::fromRgb(r, g, b, a);
}

QColor Color::shelfAccent() {
    return QColor::fromRgbF(0.12f, 0.51f, 0.96f, 1.0f);
}

QColor Color::shelfWarm() {
    return QColor::fromRgb(245, 165, 0, 255);
}

QColor Color::cardStroke() {
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.1f);
}

Color::Appearance Color::currentAppearance() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Any window colour with lightness below 0.5 counts as dark, whatever palette is installed.
    return window.lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

namespace {

QColor pick(Color::Appearance appearance, QColor light, QColor dark) {
    return appearance == Color::Appearance::dark ? dark : light;
}

QColor black(qreal alpha) {
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

QColor white(qreal alpha) {
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

}  // namespace

QColor Color::systemRed(Appearance appearance) {
    return pick(appearance, QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0x45, 0x3A));
}

QColor Color::systemGreen(Appearance appearance) {
    return pick(appearance, QColor(0x34, 0xC7, 0x59), QColor(0x30, 0xD1, 0x58));
}

QColor Color::systemOrange(Appearance appearance) {
    return pick(appearance, QColor(0xFF, 0x95, 0x00), QColor(0xFF, 0x9F, 0x0A));
}

QColor Color::systemAccent(Appearance appearance) {
    return pick(appearance, QColor(0x00, 0x7A, 0xFF), QColor(0x0A, 0x84, 0xFF));
}

QColor Color::label(Appearance appearance) {
    return pick(appearance, black(0.85), white(0.85));
}

QColor Color::secondaryLabel(Appearance appearance) {
    return pick(appearance, black(0.5), white(0.55));
}

QColor Color::tertiaryLabel(Appearance appearance) {
    return pick(appearance, black(0.26), white(0.25));
}

QColor Color::separator(Appearance appearance) {
    return pick(appearance, black(0.1), white(0.1));
}

QColor Color::controlBackground(Appearance appearance) {
    return pick(appearance, QColor(0xFF, 0xFF, 0xFF), QColor(0x1E, 0x1E, 0x20));
}

QColor Color::windowBackground(Appearance appearance) {
    // The Window colour of FusionAppearance's palettes.
    return pick(appearance, QColor(0xF2, 0xF2, 0xF5), QColor(0x2B, 0x2B, 0x2E));
}

QColor Color::popoverMaterial(Appearance appearance) {
    // The window colour is opaque, so its alpha becomes about 255×0.94 ≈ 240.
    return withOpacity(windowBackground(appearance), 0.94);
}

QColor Color::regularMaterial(Appearance appearance) {
    return pick(appearance, white(0.6), white(0.08));
}

QColor Color::withOpacity(QColor color, qreal opacity) {
    // The opacity multiplies the existing alpha rather than replacing it: a colour at alpha 0.5
    // with opacity 0.94 ends at 0.47.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

}  // namespace corvantile
