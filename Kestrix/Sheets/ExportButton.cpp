/*
 * A push button that mirrors ChangesExport: render enables it from canExport for the current
 * listing and swaps its label while an export runs.
 */
#include "Kestrix/Sheets/ExportButton.h"

#include "Kestrix/Components/Theme.h"
#include "Kestrix/Sheets/ChangesExport.h"

namespace kestrix::app {

ExportButton::ExportButton(const ChangesExport& exporter, QWidget* parent)
    : QPushButton(QStringLiteral("Export\u2026"), parent), exporter_(exporter) {
    setObjectName(QStringLiteral("export"));
    setToolTip(QStringLiteral("Save the changes shown, as CSV or JSON"));
    setFont(Theme::font(Theme::TextStyle::callout));
}

// Nothing updates on its own: the button reflects the exporter only when render is called.
void ExportButton::render(const WholeComparisonFilter::Listing& shown) {
    setEnabled(exporter_.canExport(shown));
    setText(exporter_.isExporting() ? QStringLiteral("Exporting\u2026") : QStringLiteral("Export\u2026"));
}

}  // namespace kestrix::app
