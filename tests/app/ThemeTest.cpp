/*
 * Checks how the theme folds font weights. drawnWeight should snap a requested weight to the
 * nearest listed one, and keep the request when two are equally near or the list is empty. font()
 * should resolve to the same family and style name as a plain system font of the same pixel size
 * and weight. Both functions loop over fixed tables of cases.
 */
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

#include "Kestrix/Components/Theme.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

namespace Theme = app::Theme;

class ThemeTest : public QObject {
    Q_OBJECT
private slots:
    // QTest calls init() before each test function, so failOnQtWarnings() is in force for every
    // case.
    void init() { failOnQtWarnings(); }

    void drawnWeightIsTheNearestUnlessTied() {
        // The list is out of order, so 100 can only become 200 if nearness is judged by distance.
        const QList<int> bookAndBold{400, 700, 200};
        struct Case {
            int requested;
            QList<int> available;
            int drawn;
        };
        // 500 lies 100 from 400 and 200 from 700, so it draws as 400. 550 lies 150 from both, so
        // it stays.
        const Case cases[] = {
            {400, bookAndBold, 400}, {500, bookAndBold, 400}, {600, bookAndBold, 700},
            {700, bookAndBold, 700}, {900, bookAndBold, 700}, {100, bookAndBold, 200},
            // Equally near to Book and Bold: the matcher's own order decides, so nothing is folded.
            {550, bookAndBold, 550},
            // Within the same tenth counts as equally near.
            {555, {550, 560}, 555},
            {500, {}, 500},
            {500, {500}, 500},
            {300, {400}, 400},
        };
        for (const auto& c : cases) {
            QCOMPARE(Theme::drawnWeight(c.requested, c.available), c.drawn);
        }
    }

    // Folding a weight must never change the face a text is drawn with.
    void foldedFontsDrawWithTheFaceAskedFor() {
        using Style = Theme::TextStyle;
        for (Style style : {Style::largeTitle, Style::title2, Style::body, Style::callout, Style::caption}) {
            for (QFont::Weight weight : {QFont::Light, QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold,
                                         QFont::Black}) {
                QFont asked = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
                asked.setPixelSize(Theme::pixelSize(style));
                asked.setWeight(weight);
                // QFontInfo reports the face the font system actually matched, so equal family and
                // style name mean folding left the drawn face unchanged.
                const QFontInfo folded(Theme::font(style, weight)), plain(asked);
                const QByteArray where = QByteArray::number(Theme::pixelSize(style)) + " px, weight " +
                                         QByteArray::number(weight);
                QVERIFY2(folded.family() == plain.family(), where);
                QVERIFY2(folded.styleName() == plain.styleName(), where);
            }
        }
    }
};

KESTRIX_APP_TEST(ThemeTest);

}  // namespace kestrix::apptest

#include "ThemeTest.moc"
