#include "Kestrix/Shell/AboutText.h"

namespace kestrix::app::AboutText {

QUrl projectLink(const QString& setting) {
    const QUrl url(setting.trimmed(), QUrl::StrictMode);
    const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    if (!url.isValid() || !web || url.host().isEmpty() || !url.userInfo().isEmpty()) return {};
    return url;
}

QString html(const QString& version, const QString& qtVersion, const QUrl& projectLink) {
    QString out = QStringLiteral("<p><b>Kestrix %1</b></p><p>Watches Time Machine and explains what it is doing.</p>")
                      .arg(version.toHtmlEscaped());
    out += QStringLiteral("<p>Built with Qt %1, used under the GNU Lesser General Public License, version 3.</p>")
               .arg(qtVersion.toHtmlEscaped());
    if (!projectLink.isEmpty()) {
        // The host leads what is shown, in its plain ASCII form, so the page's owner reads plainly.
        const QString shown = projectLink.host(QUrl::EncodeUnicode) + projectLink.path(QUrl::FullyEncoded);
        out += QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                   .arg(projectLink.toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped());
    }
    return out;
}

}  // namespace kestrix::app::AboutText
