// Texts and links that come from outside the program (a downloaded feed, a setting someone else
// may have written), made fit to show and to open. Pure functions.
//
// A text shown from outside input is one line: it cannot add lines of its own to an alert, nor
// reorder what is shown with bidirectional controls, nor grow without end (laying out a megabyte
// of digits holds the UI thread for minutes).
#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

namespace kestrix::app::OutsideText {

// `text` on one line: control characters, line and paragraph separators and runs of white space
// become one space each, bidirectional controls and other invisible format characters are
// dropped, the ends are trimmed, and what goes past `maximumLength` characters is cut and ends in
// "…".
QString oneLine(QStringView text, qsizetype maximumLength);

// An absolute http or https address with a host: the only kind read or opened.
bool isWebAddress(const QUrl& url);

// How a web address is shown: without the user name and password it may carry (they come
// before the host and can pass for it), every character outside printable ASCII percent-encoded
// (so nothing shown differs from what opens) and the host in its ASCII form, cut to
// `maximumLength` characters like oneLine().
QString shownAddress(const QUrl& url, qsizetype maximumLength);

}  // namespace kestrix::app::OutsideText
