#include "Kestrix/Support/OutsideText.h"

#include <algorithm>

namespace kestrix::app::OutsideText {

namespace {

bool breaksTheLine(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph || QChar::isSpace(c);
}

// Bidirectional controls, zero-width characters and the like: nothing to see, but they change
// what is seen.
bool isInvisibleFormat(char32_t c) { return QChar::category(c) == QChar::Other_Format; }

QString clipped(QString text, qsizetype maximumLength) {
    if (text.size() <= maximumLength) return text;
    qsizetype cut = std::max<qsizetype>(0, maximumLength - 1);
    // Never between the halves of a surrogate pair.
    if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
    text.truncate(cut);
    return text + u'\u2026';
}

}  // namespace

QString oneLine(QStringView text, qsizetype maximumLength) {
    QString out;
    bool pendingSpace = false;
    // Cutting needs no more than this much of the input: a huge text costs no more than a short one.
    for (qsizetype i = 0; i < text.size() && out.size() <= maximumLength; ++i) {
        const qsizetype start = i;
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            continue;  // half of a pair: no character at all
        }
        if (breaksTheLine(c)) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (isInvisibleFormat(c)) continue;
        if (pendingSpace) out += u' ';
        pendingSpace = false;
        out += text.sliced(start, i + 1 - start);
    }
    return clipped(std::move(out), maximumLength);
}

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"));
}

QString shownAddress(const QUrl& url, qsizetype maximumLength) {
    // Fully encoded: the host in its ASCII (punycode) form, everything else outside printable
    // ASCII as %XX.
    const QString text = QString::fromLatin1(url.toEncoded(QUrl::RemoveUserInfo | QUrl::FullyEncoded));
    return clipped(text, maximumLength);
}

}  // namespace kestrix::app::OutsideText
