// Shown while a backup runs: a spinner, the phase and percentage, a progress bar and the bytes
// copied so far.
#pragma once

#include "Kestrix/Components/Card.h"
#include "KestrixKit/BackupTool/BackupStatus.h"

class QLabel;

namespace kestrix::app {

class ProgressLine;
class Spinner;

class ActivityCard : public Card {
    Q_OBJECT
public:
    explicit ActivityCard(QWidget* parent = nullptr);
    void present(const BackupStatus& status, bool stopping = false);
    void setAnimated(bool animated);

private:
    Spinner* spinner_;
    QLabel* title_;
    QLabel* percent_;
    ProgressLine* bar_;
    QLabel* bytes_;
};

}  // namespace kestrix::app
