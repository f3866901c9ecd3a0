// A section that is not built yet says so plainly instead of showing an empty page.
#pragma once

#include <QWidget>

#include "Kestrix/Shell/Section.h"

namespace kestrix::app {

class ComingSoonView : public QWidget {
    Q_OBJECT
public:
    explicit ComingSoonView(const SectionInfo& info, QWidget* parent = nullptr);
    static QString sentence(Section section);
};

}  // namespace kestrix::app
