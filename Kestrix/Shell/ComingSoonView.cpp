/*
 * Fills a section that is not built yet with a card holding the section's title and symbol, plus
 * one wrapped sentence saying what is coming.
 */
#include "Kestrix/Shell/ComingSoonView.h"

#include <QVBoxLayout>

#include "Kestrix/Components/Card.h"
#include "Kestrix/Components/Text.h"

namespace kestrix::app {

QString ComingSoonView::sentence(Section section) {
    switch (section) {
        case Section::compare:
            return QStringLiteral("Comparing any two backups, with every changed file listed, arrives soon.");
        case Section::history:
            return QStringLiteral("Tracing one file through every backup, with each version ready to export, arrives soon.");
        case Section::exclusions:
            return QStringLiteral("Choosing what Time Machine skips, with one switch per item, arrives soon.");
        // The overview has no sentence and falls through to an empty string, as any value outside
        // these cases would.
        case Section::overview: break;
    }
    return {};
}

ComingSoonView::ComingSoonView(const SectionInfo& info, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(info.stored));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* card = new Card(QString::fromLatin1(info.title), QString::fromLatin1(info.symbol));
    auto* text = Text::label(sentence(info.section), Theme::TextStyle::body, Text::Tone::secondary);
    text->setWordWrap(true);
    card->content()->addWidget(text);
    layout->addWidget(card);
    // The stretch after the card holds it at the top instead of letting the layout spread it down
    // the page.
    layout->addStretch(1);
}

}  // namespace kestrix::app
