/*
 * Builds the About box's rich text, and vets the project-link setting so that only a plain web
 * address can appear as a link.
 */
#include "Kestrix/Shell/AboutText.h"

#include "Kestrix/Support/OutsideText.h"

namespace kestrix::app::AboutText {

QUrl projectLink(const QString& setting) {
    // StrictMode makes stray characters invalidate the URL instead of being silently corrected;
    // trimming first keeps whitespace around the setting from failing that check.
    const QUrl url(setting.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !OutsideText::isWebAddress(url) || !url.userInfo().isEmpty()) return {};
    return url;
}

QString html(const QString& version, const QString& qtVersion, const QUrl& projectLink) {
    QString out = QStringLiteral("<p><b>Kestrix %1</b></p><p>Watches Time Machine and explains what it is doing.</p>")
                      .arg(version.toHtmlEscaped());
    out += QStringLiteral("<p>Built with Qt %1, used under the GNU Lesser General Public License, version 3.</p>")
               .arg(qtVersion.toHtmlEscaped());
    if (!projectLink.isEmpty()) {
        // The shown text is a shortened form, while the href carries the full encoded address;
        // both are HTML-escaped so neither can add markup.
        const QString shown = OutsideText::shownAddress(projectLink, 160);
        out += QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                   .arg(projectLink.toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped());
    }
    return out;
}

}  // namespace kestrix::app::AboutText
