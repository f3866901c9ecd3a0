/*
 * Turns an appcast-style RSS document into releases and decides whether the newest one is ahead of
 * the running version. parse reads the XML tokens once. It gathers each item's title, versions and
 * candidate links into a scratch Release and keeps it at the item's end tag when it has a shown
 * version. judge calls parse, then newest, then compares the result with the running version.
 * Version texts from the feed must pass isVersion before they are kept. compareVersions splits
 * both sides into digit and word runs through parts, so ordering never depends on how large a
 * number is.
 */
#include "Kestrix/Shell/UpdateFeed.h"

#include <QXmlStreamReader>

#include "Kestrix/Support/OutsideText.h"

namespace kestrix::app::UpdateFeed {

namespace {

// A version as alternating runs: numbers (kept as digit text, so any length compares) and words.
struct Part {
    bool number;
    QString text;
};

// Splits on every character that is not a letter or number, and wherever digits meet letters,
// dropping leading zeros from numbers: "v1.02-rc3" gives 1, 2, rc, 3.
std::vector<Part> parts(QString version) {
    // "v1.2" is the same release as "1.2".
    if (version.size() > 1 && (version[0] == u'v' || version[0] == u'V') && version[1].isDigit()) version.remove(0, 1);
    std::vector<Part> out;
    for (qsizetype i = 0; i < version.size();) {
        const QChar c = version[i];
        if (!c.isLetterOrNumber()) {
            ++i;
            continue;
        }
        const bool number = c.isDigit();
        qsizetype end = i;
        while (end < version.size() && version[end].isLetterOrNumber() && version[end].isDigit() == number) ++end;
        QString text = version.mid(i, end - i);
        // Leading zeros go so that equal numbers have equal text; "000" keeps one zero because the
        // loop stops at size 1.
        if (number) {
            while (text.size() > 1 && text.front() == u'0') text.remove(0, 1);
        }
        out.push_back({number, std::move(text)});
        i = end;
    }
    return out;
}

// Both texts are digit runs without leading zeros, so the longer one is the larger number ("10"
// beats "9" on length alone), and texts of equal length order digit by digit.
int compareNumbers(const QString& a, const QString& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return QString::compare(a, b);
}

int sign(int value) { return (value > 0) - (value < 0); }

QString localName(QStringView qualified) {
    const qsizetype colon = qualified.lastIndexOf(u':');
    return qualified.mid(colon + 1).toString();
}

bool isPrefixed(QStringView qualified) { return qualified.contains(u':'); }

QUrl downloadLink(const QString& text, const QUrl& base) {
    if (text.isEmpty()) return {};
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return {};
    // Only a relative link is resolved, and only against a valid base; an absolute link ignores
    // base.
    if (url.isRelative() && base.isValid()) url = base.resolved(url);
    if (!OutsideText::isWebAddress(url)) return {};
    // A user name before the host reads as the host ("https://trusted.example@evil.example/");
    // the download opens without it.
    url.setUserInfo({});
    return url;
}

// The version text when it is one, else nothing.
QString versionOrNothing(const QString& text) { return isVersion(text) ? text : QString(); }

}  // namespace

// The length cap is checked before any "v" is dropped. A lone "v" is not stripped (size 1) and
// fails the digit test. "1..2" and "1.2." fail through afterSeparator.
bool isVersion(QStringView text) {
    if (text.isEmpty() || text.size() > maximumVersionLength) return false;
    if (text.size() > 1 && (text[0] == u'v' || text[0] == u'V')) text = text.sliced(1);
    if (!(text[0] >= u'0' && text[0] <= u'9')) return false;
    bool afterSeparator = false;
    for (const QChar c : text) {
        if (c.unicode() < 128 && c.isLetterOrNumber()) {
            afterSeparator = false;
        } else if (c == u'.' || c == u'-' || c == u'+' || c == u'_') {
            if (afterSeparator) return false;
            afterSeparator = true;
        } else {
            return false;
        }
    }
    return !afterSeparator;
}

int compareVersions(const QString& a, const QString& b) {
    const auto left = parts(a);
    const auto right = parts(b);
    const std::size_t count = std::max(left.size(), right.size());
    static const Part zero{true, QStringLiteral("0")};
    for (std::size_t i = 0; i < count; ++i) {
        const bool hasLeft = i < left.size();
        const bool hasRight = i < right.size();
        // A missing part is a zero next to a number, and above a pre-release word.
        if (!hasLeft && !right[i].number) return 1;
        if (!hasRight && !left[i].number) return -1;
        const Part& l = hasLeft ? left[i] : zero;
        const Part& r = hasRight ? right[i] : zero;
        // A number outranks a word in the same place: "1.0.1" is newer than "1.0.b".
        if (l.number != r.number) return l.number ? 1 : -1;
        // Words compare without case, so "RC2" and "rc2" are equal.
        const int order = l.number ? compareNumbers(l.text, r.text) : QString::compare(l.text, r.text, Qt::CaseInsensitive);
        if (order != 0) return sign(order);
    }
    return 0;
}

namespace {

// An item's enclosure: the download's address, and the versions its prefixed attributes state
// (the first of each wins).
void readEnclosure(const QXmlStreamAttributes& attributes, QString& enclosureURL, Release& current) {
    // The address comes only from an unprefixed "url", and the versions only from prefixed
    // attributes, whatever the prefix. A version attribute that fails isVersion leaves its field
    // empty, so a later one may still fill it.
    for (const auto& attribute : attributes) {
        const QStringView qualified = attribute.qualifiedName();
        const QString value = attribute.value().trimmed().toString();
        if (qualified == QStringLiteral("url") && enclosureURL.isEmpty()) enclosureURL = value;
        if (!isPrefixed(qualified)) continue;
        const QString attributeName = localName(qualified);
        if (attributeName == QStringLiteral("version") && current.version.isEmpty()) {
            current.version = versionOrNothing(value);
        }
        if (attributeName == QStringLiteral("shortVersionString") && current.shortVersion.isEmpty()) {
            current.shortVersion = versionOrNothing(value);
        }
    }
}

}  // namespace

Parsed parse(const QByteArray& document, const QUrl& base) {
    QXmlStreamReader reader(document);
    // Prefixes are matched by their local part; a feed that forgets to declare its namespace is
    // still read.
    reader.setNamespaceProcessing(false);
    Parsed parsed;
    bool sawRoot = false;
    bool inItem = false;
    Release current;
    QString enclosureURL, link;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.qualifiedName().toString();
            if (!sawRoot) {
                sawRoot = true;
                // Only the first start element is tested; any other root ends parsing with no
                // releases.
                if (name != QStringLiteral("rss")) return {{}, QStringLiteral("The update feed isn\u2019t an RSS feed.")};
                continue;
            }
            if (name == QStringLiteral("item")) {
                inItem = true;
                // Each item starts from a clean slate, so no field carries over from the item
                // before.
                current = {};
                enclosureURL.clear();
                link.clear();
                continue;
            }
            // Elements outside any item, such as the channel's own title, are ignored.
            if (!inItem) continue;
            const QString local = localName(name);
            if (!isPrefixed(name) && name == QStringLiteral("enclosure")) {
                readEnclosure(reader.attributes(), enclosureURL, current);
            } else if (!isPrefixed(name) && (name == QStringLiteral("link") || name == QStringLiteral("title"))) {
                // readElementText consumes the element through its end tag, so that end tag never
                // reaches the loop.
                const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                (name == QStringLiteral("link") ? link : current.title) = text;
            } else if (isPrefixed(name) && (local == QStringLiteral("version") || local == QStringLiteral("shortVersionString"))) {
                // Enclosure attributes only fill empty fields, so an element read before the
                // enclosure also wins.
                const QString text =
                    versionOrNothing(reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed());
                // An element states the version outright; it wins over an enclosure's attribute.
                if (!text.isEmpty()) (local == QStringLiteral("version") ? current.version : current.shortVersion) = text;
            }
        } else if (token == QXmlStreamReader::EndElement && inItem && reader.qualifiedName() == QStringLiteral("item")) {
            inItem = false;
            current.download = downloadLink(enclosureURL, base);
            // The item's link is used only when the enclosure gives no accepted address.
            if (current.download.isEmpty()) current.download = downloadLink(link, base);
            // Items whose versions were all missing or rejected are dropped.
            if (!current.shownVersion().isEmpty()) parsed.releases.push_back(current);
        }
    }
    // A malformed document discards any releases already gathered.
    if (reader.hasError()) {
        return {{},
                QStringLiteral("The update feed couldn\u2019t be read: %1 (line %2).")
                    .arg(reader.errorString())
                    .arg(reader.lineNumber())};
    }
    if (parsed.releases.empty()) parsed.error = QStringLiteral("The update feed lists no releases.");
    return parsed;
}

std::optional<Release> newest(const std::vector<Release>& releases) {
    std::optional<Release> best;
    for (const auto& release : releases) {
        // Strict greater-than keeps the earlier release on a tie.
        if (!best || compareVersions(release.shownVersion(), best->shownVersion()) > 0) best = release;
    }
    return best;
}

Outcome judge(const QByteArray& document, const QUrl& base, const QString& currentVersion) {
    const Parsed parsed = parse(document, base);
    if (!parsed.error.isEmpty()) return Failed{parsed.error};
    const auto release = newest(parsed.releases);
    // A release equal to or older than the running version counts as up to date, as does an empty
    // result.
    if (release && compareVersions(release->shownVersion(), currentVersion) > 0) return Available{*release};
    return UpToDate{};
}

}  // namespace kestrix::app::UpdateFeed
