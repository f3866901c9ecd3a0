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
    }
};

KESTRIX_APP_TEST(TextLabelTest);

}  // namespace kestrix::apptest

#include "TextLabelTest.moc"
