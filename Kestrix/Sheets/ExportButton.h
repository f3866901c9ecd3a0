// The "Export…" button of a change list: offered while the list shows changes and its filters
// have their answer, "Exporting…" while an export runs.
#pragma once

#include <QPushButton>

#include "Kestrix/Sheets/WholeComparisonFilter.h"

namespace kestrix::app {

class ChangesExport;

class ExportButton : public QPushButton {
public:
    explicit ExportButton(const ChangesExport& exporter, QWidget* parent = nullptr);
    // Follows the list showing `shown` and the export's state.
    void render(const WholeComparisonFilter::Listing& shown);

private:
    const ChangesExport& exporter_;
};

}  // namespace kestrix::app
