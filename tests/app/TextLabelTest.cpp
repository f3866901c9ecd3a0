#include <QTest>

#include <functional>
#include <vector>

#include "Kestrix/Components/TextLabel.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

using app::TextLabel;

class TextLabelTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // The remembered sizes are a plain label's after every kind of change that moves them: a
    // size measured before the change is never handed out after it.
    void sizesFollowEveryChange() {
        const QString paragraph = QStringLiteral(
            "Time Machine keeps hourly backups for the past 24 hours, daily backups for the past month, "
            "and weekly backups for all previous months.");
        TextLabel remembered(paragraph);
        QLabel plain(paragraph);
        QFont larger = plain.font();
        larger.setPixelSize(22);
        const std::vector<std::pair<const char*, std::function<void(QLabel&)>>> changes{
            {"wrapped", [](QLabel& l) { l.setWordWrap(true); }},
            {"text", [](QLabel& l) { l.setText(QStringLiteral("Short.")); }},
            {"text back", [&](QLabel& l) { l.setText(paragraph); }},
            {"font", [&](QLabel& l) { l.setFont(larger); }},
            {"margin", [](QLabel& l) { l.setMargin(9); }},
            {"indent", [](QLabel& l) { l.setIndent(30); }},
            {"contents margins", [](QLabel& l) { l.setContentsMargins(4, 8, 12, 16); }},
            {"maximum width", [](QLabel& l) { l.setMaximumWidth(180); }},
            {"frame", [](QLabel& l) { l.setFrameStyle(QFrame::Box | QFrame::Plain); l.setLineWidth(3); }},
            {"unwrapped", [](QLabel& l) { l.setWordWrap(false); }},
            // Unwrapped plain text is measured once for both hints: it must come out as QLabel's.
            {"no margin, indent or frame", [](QLabel& l) { l.setMargin(0); l.setIndent(-1); l.setFrameStyle(QFrame::NoFrame); }},
            {"aligned right", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignVCenter); }},
            {"centred", [](QLabel& l) { l.setAlignment(Qt::AlignCenter); }},
            {"right to left", [](QLabel& l) { l.setLayoutDirection(Qt::RightToLeft); }},
            // QLabel keeps its own hints across a new minimum size; setting the indent again makes
            // it measure afresh.
            {"minimum size", [](QLabel& l) { l.setMinimumSize(40, 90); l.setIndent(-1); }},
            {"bold", [&](QLabel& l) { QFont bold = larger; bold.setBold(true); l.setFont(bold); }},
            {"ampersand", [](QLabel& l) { l.setText(QStringLiteral("Files & Folders")); }},
            {"rich text", [](QLabel& l) { l.setText(QStringLiteral("<b>Backed</b> up")); }},
            {"plain format", [](QLabel& l) { l.setTextFormat(Qt::PlainText); }},
            {"empty", [](QLabel& l) { l.setText({}); }},
        };
        for (const auto& [name, change] : changes) {
            change(remembered);
            change(plain);
            for (int pass = 0; pass < 2; ++pass) {
                QVERIFY2(remembered.sizeHint() == plain.sizeHint(), name);
                QVERIFY2(remembered.minimumSizeHint() == plain.minimumSizeHint(), name);
                for (int width : {60, 150, 400, 900}) {
                    QVERIFY2(remembered.heightForWidth(width) == plain.heightForWidth(width), name);
                }
            }
        }
        // Made without text, a label is sized by its font alone.
        const TextLabel blank;
        const QLabel plainBlank;
        QCOMPARE(blank.sizeHint(), plainBlank.sizeHint());
        QCOMPARE(blank.minimumSizeHint(), plainBlank.minimumSizeHint());
    }
};

KESTRIX_APP_TEST(TextLabelTest);

}  // namespace kestrix::apptest

#include "TextLabelTest.moc"
