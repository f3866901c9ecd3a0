/*
 * Supplies the fixed colours, a light or dark QPalette, colours derived from whatever palette is
 * passed in, and pixel-sized fonts of the type scale. The derived colours test the palette's
 * Window lightness through isDark, so they follow the palette they are given rather than an
 * Appearance value. font() starts from the system's general font, sizes it through pixelSize, and
 * folds the weight through drawnWeight onto one the resolved family has, reading that family's
 * weights from a cache that lasts the whole run.
 */
#include "Kestrix/Components/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>

#include <cstdlib>

namespace kestrix::app::Theme {

QColor accent() { return QColor::fromRgbF(0.04f, 0.48f, 1.0f); }
QColor accentSoft() { return QColor::fromRgbF(0.38f, 0.55f, 0.98f); }
QColor healthy() { return QColor::fromRgbF(0.2f, 0.8f, 0.62f); }
QColor warning() { return QColor::fromRgbF(0.98f, 0.71f, 0.24f); }
QColor critical() { return QColor::fromRgbF(0.96f, 0.35f, 0.42f); }

QColor levelColor(BackupHealth::Level level) {
    switch (level) {
        case BackupHealth::Level::healthy: return healthy();
        case BackupHealth::Level::warning: return warning();
        case BackupHealth::Level::critical: return critical();
    }
    // Reached only for a value outside the listed levels.
    return healthy();
}

// The bounds are inclusive: 0.85 is warning, 0.9 warning, 0.95 critical; anything above 1 is
// critical and anything negative healthy.
QColor capacityColor(double usedFraction) {
    if (usedFraction >= 0.95) return critical();
    if (usedFraction >= 0.85) return warning();
    return healthy();
}

QPalette palette(Appearance appearance) {
    QPalette p;
    const bool dark = appearance == Appearance::dark;
    const QColor window = dark ? QColor(30, 30, 32) : QColor(246, 246, 248);
    const QColor base = dark ? QColor(40, 40, 43) : QColor(255, 255, 255);
    const QColor text = dark ? QColor(236, 236, 240) : QColor(28, 28, 30);
    const QColor button = dark ? QColor(56, 56, 60) : QColor(255, 255, 255);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? QColor(46, 46, 50) : QColor(240, 240, 244));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dark ? QColor(150, 150, 156) : QColor(120, 120, 126));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent());
    p.setColor(QPalette::Light, dark ? QColor(80, 80, 86) : QColor(255, 255, 255));
    p.setColor(QPalette::Midlight, dark ? QColor(66, 66, 72) : QColor(228, 228, 232));
    p.setColor(QPalette::Mid, dark ? QColor(90, 90, 96) : QColor(196, 196, 202));
    p.setColor(QPalette::Dark, dark ? QColor(20, 20, 22) : QColor(160, 160, 166));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    // This must follow the plain setColor calls, which write every colour group; only these three
    // text roles differ in the Disabled group.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, dark ? QColor(120, 120, 126) : QColor(160, 160, 166));
    }
    return p;
}

// Judged by the HSL lightness of Window: the dark palette's window gives about 0.12, the light
// one's about 0.97.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

namespace {
QColor withAlpha(QColor color, float alpha) {
    color.setAlphaF(alpha);
    return color;
}
}  // namespace

QColor primaryText(const QPalette& palette) { return palette.color(QPalette::WindowText); }
// Secondary and tertiary text are the primary colour made partly transparent, so they keep its hue
// over any background.
QColor secondaryText(const QPalette& palette) { return withAlpha(primaryText(palette), isDark(palette) ? 0.62f : 0.6f); }
QColor tertiaryText(const QPalette& palette) { return withAlpha(primaryText(palette), isDark(palette) ? 0.45f : 0.45f); }
QColor separator(const QPalette& palette) { return palette.color(QPalette::Mid); }
QColor cardFill(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::Base), isDark(palette) ? 0.72f : 0.82f);
}

// On a light palette a light colour goes through darker(150), which divides its HSV value by 1.5,
// so 1.0 becomes about 0.67. A dark palette, or a colour already below 0.5 lightness, returns the
// colour unchanged.
QColor textTint(const QColor& color, const QPalette& palette) {
    if (isDark(palette) || color.lightnessF() < 0.5) return color;
    return color.darker(150);
}

int pixelSize(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle: return 26;
        case TextStyle::title: return 22;
        case TextStyle::title2: return 17;
        case TextStyle::title3: return 15;
        case TextStyle::headline: return 13;
        case TextStyle::body: return 13;
        case TextStyle::callout: return 12;
        case TextStyle::subheadline: return 11;
        case TextStyle::footnote: return 10;
        case TextStyle::caption: return 10;
        case TextStyle::caption2: return 10;
    }
    return 13;
}

// With {400, 700}: 500 gives distances 10 and 20, so 400; 600 gives 20 and 10, so 700; 550 gives
// 15 and 15, a tie, so 550 comes back. An empty list also returns the request. A repeat of the
// current best is no tie, and a strictly nearer weight clears an earlier tie.
int drawnWeight(int requested, const QList<int>& available) {
    // The matcher's distance: tenths of the weight difference, rounded down.
    int best = requested, bestDistance = -1;
    bool tied = false;
    for (int weight : available) {
        const int distance = std::abs(requested - weight) / 10;
        if (bestDistance < 0 || distance < bestDistance) {
            best = weight;
            bestDistance = distance;
            tied = false;
        } else if (distance == bestDistance && weight != best) {
            tied = true;
        }
    }
    return tied ? requested : best;
}

namespace {

// The upright weights of the family a font resolves to. The type scale asks for the same few
// families over and over; the font database does not change while the application runs.
const QList<int>& uprightWeights(const QFont& font) {
    // Keyed by the requested family name, so a hit skips the QFontInfo resolution below.
    static QHash<QString, QList<int>> known;
    const QString requested = font.family();
    if (auto it = known.constFind(requested); it != known.constEnd()) return *it;
    // The family the styles are chosen from: a generic name such as "Sans Serif" stands for
    // another, installed family.
    const QString family = QFontInfo(font).family();
    QList<int> weights;
    for (const QString& style : QFontDatabase::styles(family)) {
        // Non-positive weights and repeats are dropped too, since several upright styles can
        // report one weight.
        if (QFontDatabase::italic(family, style)) continue;
        const int weight = QFontDatabase::weight(family, style);
        if (weight > 0 && !weights.contains(weight)) weights.append(weight);
    }
    // insert returns an iterator to the stored list, so the reference handed out points into the
    // cache.
    return *known.insert(requested, weights);
}

}  // namespace

// Size and hinting are set before uprightWeights resolves the family from this same font.
QFont font(TextStyle style, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(pixelSize(style));
    // Outlines as designed, the way the platform this look comes from draws them; hinted glyphs
    // would also make every first use of a size load each glyph through the hinter just to learn
    // its advance.
    f.setHintingPreference(QFont::PreferNoHinting);
    // Only a headline at the default weight becomes DemiBold; any other weight given for a
    // headline is kept.
    if (style == TextStyle::headline && weight == QFont::Normal) weight = QFont::DemiBold;
    f.setWeight(static_cast<QFont::Weight>(drawnWeight(weight, uprightWeights(f))));
    return f;
}

QFont monospaced(TextStyle style) {
    // Unlike font(), no hinting preference or weight folding is applied.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize(style));
    return f;
}

}  // namespace kestrix::app::Theme
