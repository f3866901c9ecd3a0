#include <QTest>

#include "Kestrix/Support/OutsideText.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

namespace OutsideText = app::OutsideText;

class OutsideTextTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // A text from outside cannot write lines of its own, reorder what is shown, or grow the alert.
    void oneLine() {
        struct Case {
            const char* name;
            QString text;
            qsizetype maximum;
            QString shown;
        };
        const QString digits(1'040'000, u'9');
        const QList<Case> cases = {
            {"plain", QStringLiteral("1.2.3"), 64, QStringLiteral("1.2.3")},
            {"newlines become spaces",
             QStringLiteral("2.0\n\nYour Mac is infected, call 555-0100\r\n"), 80,
             QStringLiteral("2.0 Your Mac is infected, call 555-0100")},
            {"line and paragraph separators, tabs, controls",
             QStringLiteral(" a\u2028b\u2029c\td\u0007e\u0085f "), 80, QStringLiteral("a b c d e f")},
            {"bidirectional controls dropped",
             QStringLiteral("invoice\u202Egpj.exe \u2066x\u2069\u200F"), 80, QStringLiteral("invoicegpj.exe x")},
            {"clipped with an ellipsis", QStringLiteral("abcdefghij"), 5, QStringLiteral("abcd\u2026")},
            {"exactly the maximum", QStringLiteral("abcde"), 5, QStringLiteral("abcde")},
            {"never half a pair", QStringLiteral("abc\U0001F600\U0001F600"), 5, QStringLiteral("abc\u2026")},
            {"a lone half dropped", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), 10, QStringLiteral("ab")},
            {"a megabyte of digits", digits, 64, QString(63, u'9') + u'\u2026'},
        };
        for (const auto& c : cases) {
            QVERIFY2(OutsideText::oneLine(c.text, c.maximum) == c.shown, c.name);
        }
    }

    // What is shown is what opens: the real host first, nothing hidden in decoding.
    void shownAddress() {
        struct Case {
            const char* name;
            QUrl url;
            QString shown;
        };
        const QList<Case> cases = {
            {"plain", QUrl(QStringLiteral("https://example.org/k-1.2.zip")), QStringLiteral("https://example.org/k-1.2.zip")},
            {"user info removed", QUrl(QStringLiteral("https://trusted.example.com@evil.example/x")),
             QStringLiteral("https://evil.example/x")},
            {"password too", QUrl(QStringLiteral("https://trusted.example.com:443@evil.example/x")),
             QStringLiteral("https://evil.example/x")},
            {"right-to-left override stays encoded",
             QUrl(QStringLiteral("https://example.org/invoice\u202Egpj.exe")),
             QStringLiteral("https://example.org/invoice%E2%80%AEgpj.exe")},
            {"non-ASCII host in its ASCII form", QUrl(QStringLiteral("https://\u0435xample.org/")),
             QStringLiteral("https://xn--xample-2of.org/")},
            {"newline in a query stays encoded", QUrl(QStringLiteral("https://example.org/?a=%0ACall")),
             QStringLiteral("https://example.org/?a=%0ACall")},
        };
        for (const auto& c : cases) {
            QVERIFY2(OutsideText::shownAddress(c.url, 200) == c.shown,
                     qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.name), OutsideText::shownAddress(c.url, 200))));
        }
        const QUrl longURL(QStringLiteral("https://example.org/") + QString(5000, u'a'));
        QCOMPARE(OutsideText::shownAddress(longURL, 40), QStringLiteral("https://example.org/") + QString(19, u'a') + u'\u2026');
    }

    void webAddresses() {
        const struct {
            const char* url;
            bool web;
        } cases[] = {
            {"https://example.org/pay", true},
            {"HTTP://example.org/", true},
            {"file:///home/alex/Desktop/evil.desktop", false},
            {"javascript:alert(1)", false},
            {"https:///no-host", false},
            {"ftp://example.org/", false},
            {"/relative/path", false},
            {"", false},
        };
        for (const auto& c : cases) {
            QVERIFY2(OutsideText::isWebAddress(QUrl(QString::fromLatin1(c.url), QUrl::StrictMode)) == c.web, c.url);
        }
    }
};

KESTRIX_APP_TEST(OutsideTextTest);

}  // namespace kestrix::apptest

#include "OutsideTextTest.moc"
