/*
 * Exercises the updater at three levels: UpdateFeed's parsing, version checks and ordering with
 * hand-built RSS documents, FeedDownload's redirect rule with pairs of URLs, and UpdaterController
 * against FeedServer, a loopback HTTP server whose one prepared response each test sets before a
 * check. Each check builds an UpdaterRig, whose recording services hold the feed setting and
 * record opened links, while the recording alerts capture what is shown and answer it. The test
 * then waits on checkFinished and inspects the last alert. Inside a rig, the setting must be
 * filled before the controller is constructed, because the controller reads it when created.
 */
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>

#include "Kestrix/Network/FeedDownload.h"
#include "Kestrix/Shell/TrayMenu.h"
#include "Kestrix/Shell/UpdateFeed.h"
#include "Kestrix/Shell/UpdaterController.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/RecordingAlerts.h"
#include "tests/app/RecordingServices.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::Alert;
using app::UpdaterController;
namespace UpdateFeed = app::UpdateFeed;

namespace {

// The version the controller is told is installed: outcome alerts quote it as "You have 0.1.0.",
// and a feed whose newest item is 0.1.0 counts as up to date.
const QString currentVersion = QStringLiteral("0.1.0");

// Wraps item markup in an RSS 2.0 channel that declares the sparkle prefix, so prefixed enclosure
// attributes parse as namespaced ones.
QByteArray feed(const QByteArray& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"https://example.org/xml-namespaces/appcast\">"
           "<channel><title>Kestrix</title><link>https://example.org/</link>" +
           items + "</channel></rss>\n";
}

// Builds one item titled "Kestrix <version>" whose enclosure carries the URL and sparkle:version.
// Parsed, it gives a release with an empty short version and the URL resolved against the feed's
// base.
QByteArray item(const QByteArray& version, const QByteArray& url) {
    return "<item><title>Kestrix " + version + "</title><enclosure url=\"" + url + "\" sparkle:version=\"" + version +
           "\" length=\"10\" type=\"application/octet-stream\"/></item>";
}

// A web server on 127.0.0.1 that answers every request with one prepared response (or never), and
// counts the connections it was asked for.
class FeedServer : public QObject {
public:
    // Port 0 lets the system pick a free port, so servers in one test or across runs don't
    // collide; failing to bind ends the whole run.
    FeedServer() {
        if (!server_.listen(QHostAddress::LocalHost, 0)) qFatal("cannot listen on 127.0.0.1");
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one newConnection signal can stand for
            // several accepted sockets.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Counted when accepted, before any request bytes arrive, so a GET that the HTTP
                // stack retries on a fresh connection counts twice.
                ++connections;
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Request bytes accumulate per socket because a request may arrive over
                    // several readyRead signals; only the blank line ending the headers triggers
                    // the reply. With silent set, the socket stays open and unanswered, which
                    // keeps a check pending for the timeout and cancel tests.
                    QByteArray& request = requests_[socket];
                    request += socket->readAll();
                    if (silent || !request.contains("\r\n\r\n")) return;
                    socket->write(response);
                    // Closing after the write is what ends a streamed body that announces no
                    // Content-Length.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(server_.serverPort())); }
    // Builds a complete response whose Content-Length is the body's byte count, e.g. a 4-byte
    // "gone" gives "Content-Length: 4". The status defaults to 200 OK.
    void serve(const QByteArray& body, const QByteArray& status = "200 OK") {
        response = "HTTP/1.1 " + status + "\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    // No length announced: only the bytes that arrive tell the size.
    void stream(const QByteArray& body) { response = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body; }

    // Sent verbatim to each request; tests may also set it directly for replies that aren't feeds,
    // such as a redirect.
    QByteArray response;
    bool silent = false;
    int connections = 0;

private:
    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> requests_;
};

RecordingServices withFeed(const QString& feedURL) {
    RecordingServices platform;
    platform.settings[QString::fromLatin1(UpdaterController::feedSettingKey)] = feedURL;
    return platform;
}

// The setting is in place before the updater starts.
struct UpdaterRig {
    // Members initialize in declaration order, so platform, with the feed setting already in
    // place, exists before updater is constructed from it.
    explicit UpdaterRig(const QString& feedURL) : platform(withFeed(feedURL)) {}
    RecordingServices platform;
    RecordingAlerts alerts;
    UpdaterController updater{platform, alerts, currentVersion};
};

}  // namespace

class UpdaterTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // Each case pairs a document with the releases and the error text it must parse to. The broken
    // documents afterwards must yield no releases and a non-empty error.
    void feedReading() {
        struct Case {
            const char* name;
            QByteArray document;
            std::vector<UpdateFeed::Release> releases;
            QString error;
        };
        const QUrl base(QStringLiteral("https://updates.example.org/kestrix/appcast.xml"));
        // Builds a Release in field order: title, version, short version, download.
        auto release = [](const char* title, const char* version, const char* shortVersion, const char* url) {
            return UpdateFeed::Release{QString::fromUtf8(title), QString::fromUtf8(version),
                                       QString::fromUtf8(shortVersion), QUrl(QString::fromUtf8(url))};
        };
        // In elementsWinAndLinkFallback, the sparkle:version element (200) overrides the enclosure
        // attribute (1), and an enclosure without a url falls back to the trimmed link text. Items
        // with non-web links keep their version but get an empty download.
        const QList<Case> cases = {
            {"enclosureAttributes",
             feed("<item><title>One</title><enclosure url=\"https://example.org/k-1.2.zip\" sparkle:version=\"120\" "
                  "sparkle:shortVersionString=\"1.2\"/></item>"),
             {release("One", "120", "1.2", "https://example.org/k-1.2.zip")}, {}},
            {"elementsWinAndLinkFallback",
             feed("<item><title>Two</title><link> https://example.org/releases/2.0 </link>"
                  "<sparkle:version>200</sparkle:version><sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
                  "<enclosure sparkle:version=\"1\" type=\"application/zip\"/></item>"),
             {release("Two", "200", "2.0", "https://example.org/releases/2.0")}, {}},
            {"relativeLinkResolved", feed(item("1.3", "../files/k-1.3.zip")),
             {release("Kestrix 1.3", "1.3", "", "https://updates.example.org/files/k-1.3.zip")}, {}},
            // The feed is outside input: only web links may be opened.
            {"unsafeLinksDropped",
             feed(item("1.4", "javascript:alert(1)") + item("1.5", "file:///etc/passwd") +
                  "<item><sparkle:version>1.6</sparkle:version><link>x-apple.systempreferences:foo</link></item>"),
             {release("Kestrix 1.4", "1.4", "", ""), release("Kestrix 1.5", "1.5", "", ""),
              release("", "1.6", "", "")},
             {}},
            {"itemsWithoutVersionSkipped",
             feed("<item><title>Notes</title><link>https://example.org/</link></item>" +
                  item("0.9", "https://example.org/k.zip")),
             {release("Kestrix 0.9", "0.9", "", "https://example.org/k.zip")}, {}},
            {"undeclaredPrefixStillRead",
             "<rss><channel><item><enclosure url=\"https://e.org/k.zip\" sparkle:version=\"3\"/></item></channel></rss>",
             {release("", "3", "", "https://e.org/k.zip")}, {}},
            // A version must look like one: a megabyte of digits, lines of its own or bidirectional
            // controls make the item one without a version. A good one beside a bad one is kept.
            {"versionsThatAreNoVersions",
             feed(item(QByteArray(1'040'000, '9'), "https://e.org/a") + item("2.0&#10;Your Mac is infected", "https://e.org/b") +
                  item("3.0\xE2\x80\xAE", "https://e.org/c") + item("v", "https://e.org/d") + item("1..2", "https://e.org/e") +
                  "<item><enclosure url=\"https://e.org/f\" sparkle:version=\"77\" "
                  "sparkle:shortVersionString=\"call&#10;now\"/></item>"),
             {release("", "77", "", "https://e.org/f")}, {}},
            {"userInfoLeftOut", feed(item("1.7", "https://trusted.example.com@evil.example/x")),
             {release("Kestrix 1.7", "1.7", "", "https://evil.example/x")}, {}},
            {"noReleases", feed(""), {}, QStringLiteral("The update feed lists no releases.")},
            {"notRSS", "<html><body>Moved</body></html>", {}, QStringLiteral("The update feed isn\u2019t an RSS feed.")},
        };
        for (const auto& c : cases) {
            const auto parsed = UpdateFeed::parse(c.document, base);
            // The parsed error goes into the failure message so a mismatch shows what the parser
            // actually said.
            QVERIFY2(parsed.error == c.error, qPrintable(QStringLiteral("%1: %2").arg(c.name, parsed.error)));
            QVERIFY2(parsed.releases == c.releases, c.name);
        }
        // Empty input, an unclosed item, a mismatched closing tag and JSON must each fail rather
        // than produce partial releases.
        for (const QByteArray& broken : {QByteArray(), QByteArray("<rss><channel><item>"),
                                         QByteArray("<rss><item><title>a</b></item></rss>"), QByteArray("{\"json\":1}")}) {
            const auto parsed = UpdateFeed::parse(broken, base);
            QVERIFY2(parsed.releases.empty() && !parsed.error.isEmpty(), broken.constData());
        }
        // An XML syntax error is reported with a fixed prefix followed by the parser's own detail.
        QVERIFY(UpdateFeed::parse("<rss><channel><item>", base).error.startsWith(
            QStringLiteral("The update feed couldn\u2019t be read: ")));
    }

    // isVersion needs ASCII digits: an Arabic-Indic digit or a trailing accented letter fails. Up
    // to 64 characters pass (64 ones) and 65 fail. A leading v and letters after digits, as in
    // 1.0b2, are allowed, but a lone v or word is not. Empty components ("1..2", "1.2."), spaces,
    // line breaks and U+202E are rejected.
    void whatLooksLikeAVersion() {
        const struct {
            QString text;
            bool version;
        } cases[] = {
            {QStringLiteral("1.2.3"), true},     {QStringLiteral("v2.0"), true},       {QStringLiteral("1.0b2"), true},
            {QStringLiteral("2.0-rc.1"), true},  {QStringLiteral("4021"), true},       {QStringLiteral("1.0+build_7"), true},
            {QString(64, u'1'), true},           {QString(65, u'1'), false},           {QString(), false},
            {QStringLiteral("v"), false},        {QStringLiteral("beta"), false},      {QStringLiteral("1..2"), false},
            {QStringLiteral("1.2."), false},     {QStringLiteral("1.2 3"), false},     {QStringLiteral("2.0\nCall"), false},
            {QStringLiteral("3.0\u202E"), false}, {QStringLiteral("\u0661.2"), false}, {QStringLiteral("1.\u00e9"), false},
        };
        for (const auto& c : cases) QVERIFY2(UpdateFeed::isVersion(c.text) == c.version, qPrintable(c.text));
    }

    // What the alert shows of a feed: one line each, nothing reordered, the real host of the link.
    void outcomeAlertShowsTheFeedPlainly() {
        // outcomeAlert is static and depends only on the outcome and installed version. The
        // newline in the version becomes a space, and the link is shown with its user part removed
        // and U+202E percent-encoded as %E2%80%AE.
        UpdateFeed::Release release;
        release.version = QStringLiteral("2.0\nYour Mac is infected, call 555-0100");
        release.download = QUrl(QStringLiteral("https://trusted.example.com@evil.example/invoice\u202Egpj.exe"));
        const Alert alert = UpdaterController::outcomeAlert(UpdateFeed::Available{release}, currentVersion);
        QCOMPARE(alert.message, QStringLiteral("Kestrix 2.0 Your Mac is infected, call 555-0100 is available"));
        QCOMPARE(alert.informativeText, QStringLiteral("You have 0.1.0. The download opens in your browser:\n"
                                                       "https://evil.example/invoice%E2%80%AEgpj.exe"));
        // Oversized version and link text are cut down: the message stays under 100 characters and
        // the informative text under 250.
        release.version = QString(200'000, u'9');
        release.download = QUrl(QStringLiteral("https://example.org/") + QString(100'000, u'a'));
        const Alert huge = UpdaterController::outcomeAlert(UpdateFeed::Available{release}, currentVersion);
        QVERIFY(huge.message.size() < 100);
        QVERIFY(huge.informativeText.size() < 250);
        // A failure text is flattened onto one line, stripped of U+202E and kept under 400
        // characters, however long the error is.
        const Alert failed = UpdaterController::outcomeAlert(
            UpdateFeed::Failed{QStringLiteral("Bad tag 'x\u202E'\nCall now") + QString(100'000, u'x')}, currentVersion);
        QVERIFY(!failed.informativeText.contains(u'\n'));
        QVERIFY(!failed.informativeText.contains(QChar(0x202E)));
        QVERIFY(failed.informativeText.size() < 400);
    }

    // Redirects are followed to web addresses only, and never from https down to http.
    void redirectRule() {
        const struct {
            const char* from;
            const char* to;
            bool follow;
        } cases[] = {
            {"http://e.org/a", "https://e.org/b", true},    {"https://e.org/a", "https://cdn.e.org/b", true},
            {"http://e.org/a", "http://other.org/b", true}, {"https://e.org/a", "http://e.org/b", false},
            {"HTTPS://e.org/a", "HTTP://e.org/b", false},   {"http://e.org/a", "file:///etc/passwd", false},
            {"http://e.org/a", "ftp://e.org/b", false},     {"http://e.org/a", "http:///b", false},
        };
        for (const auto& c : cases) {
            const QUrl from(QString::fromLatin1(c.from)), to(QString::fromLatin1(c.to));
            QVERIFY2(app::FeedDownload::mayRedirect(from, to) == c.follow, c.to);
        }
    }

    // A redirect the rule allows is followed, and relative links resolve against where the feed
    // came from.
    void redirectedFeed() {
        // moved answers with a 302 pointing at feedHome. The relative enclosure must resolve
        // against feedHome's URL, not against the address that was configured.
        FeedServer moved, feedHome;
        feedHome.serve(feed(item("0.3.0", "k-0.3.0.zip")));
        moved.response = "HTTP/1.1 302 Found\r\nLocation: " + feedHome.url().toEncoded() +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        UpdaterRig rig(moved.url().toString());
        QSignalSpy finished(&rig.updater, &UpdaterController::checkFinished);
        rig.updater.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QCOMPARE(rig.alerts.current()->message, QStringLiteral("Kestrix 0.3.0 is available"));
        // Button 0 of an available-update alert opens the download through the platform services.
        rig.alerts.answer(0);
        QCOMPARE(rig.platform.opened, QStringList{feedHome.url().resolved(QUrl(QStringLiteral("k-0.3.0.zip"))).toString()});
    }

    // compareVersions returns -1, 0 or 1, and each case is checked in both orders. Components
    // compare numerically (1.10 > 1.9), missing ones count as zero (1.2 = 1.2.0), leading zeros
    // and a v prefix are ignored, a pre-release sorts below its release (1.0b2 < 1.0), and rc
    // sorts above beta.
    void versionOrder() {
        struct Case {
            const char* a;
            const char* b;
            int order;
        };
        const QList<Case> cases = {
            {"1.10", "1.9", 1},       {"1.2", "1.2.0", 0},     {"1.2.1", "1.2", 1},    {"2", "10", -1},
            {"1.0b2", "1.0", -1},     {"1.0b10", "1.0b2", 1},  {"1.0.1", "1.0b1", 1},  {"1.0rc1", "1.0beta3", 1},
            {"v2.0", "2.0", 0},       {"0.1.0", "0.1.0", 0},   {"01.02", "1.2", 0},
            // Longer than any integer type: compared by their digits.
            {"1.99999999999999999999", "1.100000000000000000000", -1},
        };
        for (const auto& c : cases) {
            const QString a = QString::fromLatin1(c.a), b = QString::fromLatin1(c.b);
            QVERIFY2(UpdateFeed::compareVersions(a, b) == c.order, c.a);
            QVERIFY2(UpdateFeed::compareVersions(b, a) == -c.order, c.b);
        }
    }

    // The newest release is chosen by version, not feed order: 1.10 beats 1.9 and 1.2, though it
    // is listed second.
    void judgingPicksTheNewestByVersion() {
        const QByteArray unordered = feed(item("1.9", "https://e.org/1.9") + item("1.10", "https://e.org/1.10") +
                                          item("1.2", "https://e.org/1.2"));
        // The empty base URL is enough here, since every link in this feed is absolute.
        const auto outcome = UpdateFeed::judge(unordered, {}, QStringLiteral("1.9"));
        QVERIFY(std::holds_alternative<UpdateFeed::Available>(outcome));
        QCOMPARE(std::get<UpdateFeed::Available>(outcome).release.version, QStringLiteral("1.10"));
        // The version people read is what is compared, not a build number beside it.
        const QByteArray builds = feed(
            "<item><enclosure url=\"https://e.org/k\" sparkle:version=\"4021\" sparkle:shortVersionString=\"1.10\"/></item>");
        // Comparing the short version 1.10 with the installed 1.10 gives up to date, even though
        // the build number 4021 would compare higher.
        QVERIFY(std::holds_alternative<UpdateFeed::UpToDate>(UpdateFeed::judge(builds, {}, QStringLiteral("1.10"))));
        QVERIFY(std::holds_alternative<UpdateFeed::UpToDate>(UpdateFeed::judge(unordered, {}, QStringLiteral("1.10.0"))));
    }

    // Being created reads only the setting: no connection until the person asks. An empty or
    // non-web address turns checking off.
    void checkingNeedsAFeedAndWaitsForThePerson() {
        // One server serves every case, and its connection count must stay 0 throughout, whether
        // checking is possible or not.
        FeedServer server;
        server.serve(feed(item("0.1.0", "https://e.org/k")));
        struct Case {
            QString setting;
            bool canCheck;
        };
        const QList<Case> cases = {{server.url().toString(), true},
                                   {QString(), false},
                                   {QStringLiteral("   "), false},
                                   {QStringLiteral("file:///tmp/appcast.xml"), false},
                                   {QStringLiteral("ftp://127.0.0.1/appcast.xml"), false},
                                   {QStringLiteral("not a web address"), false}};
        for (const auto& c : cases) {
            UpdaterRig rig(c.setting);
            // The wait gives any eager connection from the new controller time to show up before
            // it is counted.
            QTest::qWait(100);
            QCOMPARE(rig.updater.canCheckForUpdates(), c.canCheck);
            QCOMPARE(server.connections, 0);
            // A controller that cannot check must ignore checkForUpdates entirely: no connection
            // and no alert.
            if (c.canCheck) continue;
            rig.updater.checkForUpdates();
            QTest::qWait(50);
            QCOMPARE(server.connections, 0);
            QVERIFY(rig.alerts.shown.isEmpty());
        }
        // The setting is read again as the menus open.
        UpdaterRig rig(QString{});
        QSignalSpy changed(&rig.updater, &UpdaterController::canCheckForUpdatesChanged);
        rig.platform.settings[QString::fromLatin1(UpdaterController::feedSettingKey)] = server.url().toString();
        rig.updater.reload();
        QVERIFY(rig.updater.canCheckForUpdates());
        QCOMPARE(changed.size(), 1);
        rig.updater.reload();
        QCOMPARE(changed.size(), 1);
    }

    // A check against a local server, from the "Checking for updates…" alert to the outcome's.
    void checkAgainstALocalFeed() {
        // prepare sets up the server's reply, and for one case the updater's timeout, before the
        // check starts.
        struct Case {
            const char* name;
            std::function<void(FeedServer&, UpdaterController&)> prepare;
            QString message;
            QString informativeStart;
            QString download;
        };
        const QList<Case> cases = {
            {"newer",
             [](FeedServer& s, UpdaterController&) {
                 // The newer item comes after the current one, so 0.2.0 wins by version, and its
                 // enclosure is what button 0 opens.
                 s.serve(feed(item("0.1.0", "https://e.org/k-0.1.0.zip") + item("0.2.0", "https://e.org/k-0.2.0.zip")));
             },
             QStringLiteral("Kestrix 0.2.0 is available"), QStringLiteral("You have 0.1.0."),
             QStringLiteral("https://e.org/k-0.2.0.zip")},
            {"same", [](FeedServer& s, UpdaterController&) { s.serve(feed(item("0.1.0", "https://e.org/k"))); },
             QStringLiteral("You\u2019re up to date."), QStringLiteral("Kestrix 0.1.0 is the newest version available."), {}},
            {"malformed", [](FeedServer& s, UpdaterController&) { s.serve("<rss><channel><item><title>"); },
             QStringLiteral("Couldn\u2019t check for updates"), QStringLiteral("The update feed couldn\u2019t be read: "),
             {}},
            {"notFound", [](FeedServer& s, UpdaterController&) { s.serve("gone", "404 Not Found"); },
             QStringLiteral("Couldn\u2019t check for updates"), QStringLiteral("Error transferring"), {}},
            {"announcedTooLarge",
             [](FeedServer& s, UpdaterController&) { s.serve(QByteArray(2 * 1024 * 1024, ' ')); },
             QStringLiteral("Couldn\u2019t check for updates"), QStringLiteral("The update feed is larger than 1 MiB."),
             {}},
            {"streamedTooLarge",
             [](FeedServer& s, UpdaterController&) { s.stream("<rss>" + QByteArray(1024 * 1024 + 10, ' ')); },
             QStringLiteral("Couldn\u2019t check for updates"), QStringLiteral("The update feed is larger than 1 MiB."),
             {}},
            {"silent",
             [](FeedServer& s, UpdaterController& u) {
                 // The server never answers, so the 300 ms timeout produces the failure instead of
                 // the 10 s wait.
                 s.silent = true;
                 u.setTimeout(std::chrono::milliseconds(300));
             },
             QStringLiteral("Couldn\u2019t check for updates"),
             QStringLiteral("The update server didn\u2019t answer in time."), {}},
        };
        // Each case gets a fresh server and rig. Right after checkForUpdates, the checking alert
        // is current and checking is disabled until checkFinished. Exactly two alerts are
        // recorded: the checking alert, then the outcome.
        for (const auto& c : cases) {
            FeedServer server;
            UpdaterRig rig(server.url().toString());
            c.prepare(server, rig.updater);
            QSignalSpy finished(&rig.updater, &UpdaterController::checkFinished);
            rig.updater.checkForUpdates();
            QCOMPARE(rig.alerts.current(), UpdaterController::checkingAlert());
            QVERIFY(!rig.updater.canCheckForUpdates());
            QVERIFY2(finished.wait(10000), c.name);
            // Qt's HTTP stack may retry a GET once on a fresh connection when the first one closes
            // early under load; one check must still reach the server, and at most that twice.
            QVERIFY2(server.connections >= 1 && server.connections <= 2, c.name);
            QVERIFY(rig.updater.canCheckForUpdates());
            const auto shown = rig.alerts.current();
            QVERIFY2(shown && shown->message == c.message, c.name);
            QVERIFY2(shown->informativeText.startsWith(c.informativeStart), qPrintable(shown->informativeText));
            QCOMPARE(rig.alerts.shown.size(), 2);
            // By the time the outcome shows, the first recorded alert, the checking one, is no
            // longer open.
            QVERIFY(!rig.alerts.shown.front().open);
            // Button 0 opens a download only for the newer case; the up-to-date and failure
            // outcomes open nothing.
            rig.alerts.answer(0);
            QVERIFY2(rig.platform.opened == (c.download.isEmpty() ? QStringList() : QStringList{c.download}), c.name);
        }
    }

    void unreachableServer() {
        QUrl url;
        {
            // The server is destroyed at the end of this scope, so the URL names a loopback port
            // with nothing listening.
            FeedServer gone;
            url = gone.url();
        }
        UpdaterRig rig(url.toString());
        QSignalSpy finished(&rig.updater, &UpdaterController::checkFinished);
        rig.updater.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QCOMPARE(rig.alerts.current()->message, QStringLiteral("Couldn\u2019t check for updates"));
        QVERIFY(!rig.alerts.current()->informativeText.isEmpty());
    }

    // Cancel in "Checking for updates…" drops the check: no outcome, and checking is possible again.
    void cancelledCheckShowsNothing() {
        FeedServer server;
        server.silent = true;
        UpdaterRig rig(server.url().toString());
        QSignalSpy finished(&rig.updater, &UpdaterController::checkFinished);
        rig.updater.checkForUpdates();
        // QTRY_COMPARE waits until the request is actually in flight, so the cancel interrupts a
        // live transfer.
        QTRY_COMPARE(server.connections, 1);
        // Button 0 of the checking alert cancels. Afterwards checkFinished must never fire, and no
        // outcome alert may follow the checking one.
        rig.alerts.answer(0);
        QVERIFY(!rig.updater.isChecking());
        QVERIFY(rig.updater.canCheckForUpdates());
        QTest::qWait(100);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(rig.alerts.shown.size(), 1);
    }

    // The tray's menu offers the check too, enabled as the updater allows.
    void trayMenuOffersTheCheck() {
        FeedServer server;
        server.serve(feed(item("0.1.0", "https://e.org/k")));
        Rig<ScriptedMachine> machine;
        UpdaterRig rig(QString{});
        // The tray is built with the feed setting empty, so the check action starts out disabled.
        app::TrayMenu tray(machine.model, rig.platform, [] {});
        tray.setUpdater(&rig.updater);
        // Looks the action up by its visible text, with the ellipsis character, on each call.
        auto check = [&]() -> QAction* {
            for (QAction* a : tray.menu()->actions()) {
                if (a->text() == QStringLiteral("Check for Updates\u2026")) return a;
            }
            return nullptr;
        };
        QVERIFY(check());
        QVERIFY(!check()->isEnabled());
        rig.platform.settings[QString::fromLatin1(UpdaterController::feedSettingKey)] = server.url().toString();
        // Emitting aboutToShow stands in for the user opening the menu, which makes the updater
        // re-read the setting and enable the action.
        emit tray.menu()->aboutToShow();
        QVERIFY(check()->isEnabled());
        QSignalSpy finished(&rig.updater, &UpdaterController::checkFinished);
        check()->trigger();
        QVERIFY(finished.wait(10000));
        QCOMPARE(rig.alerts.current()->message, QStringLiteral("You\u2019re up to date."));
    }
};

// Registers a factory for this class in the registry that the test main iterates over.
KESTRIX_APP_TEST(UpdaterTest);

}  // namespace kestrix::apptest

#include "UpdaterTest.moc"
