// Reading a release feed and judging it against the running version. Pure functions: the network
// belongs to UpdaterController.
//
// The feed is the usual appcast: an RSS 2.0 document whose <item>s each describe one release. A
// release's version comes from a "version"/"shortVersionString" attribute of its <enclosure> or a
// <…:version>/<…:shortVersionString> element (always with a namespace prefix, such as
// "sparkle:version"); its download from the enclosure's "url", else the item's <link>. Items
// without a version are skipped. The feed is outside input: only a text that looks like a version
// (isVersion) counts as one, and only http and https downloads are kept, without user info.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

namespace kestrix::app::UpdateFeed {

struct Release {
    QString title;
    QString version;       // the build's version
    QString shortVersion;  // the version people read, when the feed gives one
    QUrl download;         // empty when the feed gives no http(s) link

    // What is compared with the running version, and what is shown: the version people read when
    // there is one, else the build's.
    const QString& shownVersion() const { return shortVersion.isEmpty() ? version : shortVersion; }
    bool operator==(const Release&) const = default;
};

struct Parsed {
    std::vector<Release> releases;
    // Empty when the feed was read; otherwise why not, as a sentence.
    QString error;
};

// Longer than any release's version: a text past it is not taken for one.
inline constexpr qsizetype maximumVersionLength = 64;

// A release's version as feeds write them: "1.2.3", "v2.0", "1.0b2", "2.0-rc.1", "4021" — ASCII
// letters and digits, starting with a digit (after an optional "v"), runs joined by ".", "-", "+"
// or "_", and no longer than maximumVersionLength.
bool isVersion(QStringView text);

// `base` resolves relative links (the feed's own address).
Parsed parse(const QByteArray& document, const QUrl& base = {});

// Orders two versions: below zero when `a` is older, zero when equal, above zero when newer.
// Numbers compare as numbers ("1.10" after "1.9"), missing parts count as zero ("1.2" = "1.2.0"), and
// a part with letters is a pre-release, below the same part without them ("1.0b2" < "1.0").
int compareVersions(const QString& a, const QString& b);

// The newest release; the first listed among equals.
std::optional<Release> newest(const std::vector<Release>& releases);

struct UpToDate {};
struct Available {
    Release release;
};
struct Failed {
    QString reason;
};
using Outcome = std::variant<UpToDate, Available, Failed>;

// What a downloaded feed means for the running version.
Outcome judge(const QByteArray& document, const QUrl& base, const QString& currentVersion);

}  // namespace kestrix::app::UpdateFeed
