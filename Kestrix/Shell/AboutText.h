// What "About Kestrix" says: the version, what the program is for, the licence it is shipped
// under and, when the setting "ProjectLink" names a web page, a link to the project.
#pragma once

#include <QString>
#include <QUrl>

namespace kestrix::app::AboutText {

inline constexpr const char* projectLinkKey = "ProjectLink";

// The project's page as the box may show it: an http(s) address with a host and no user name or
// password in it (those can make one site read like another). Anything else gives an empty URL.
QUrl projectLink(const QString& setting);

// The box's rich text; every part that is not markup is escaped.
QString html(const QString& version, const QString& qtVersion, const QUrl& projectLink);

}  // namespace kestrix::app::AboutText
