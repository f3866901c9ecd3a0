#include "Kestrix/Support/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QPixmap>

#include "Kestrix/Components/Theme.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "Kestrix/FileHistory/FileHistoryModel.h"
#include "Kestrix/Shell/MainWindow.h"

namespace kestrix::app::Screenshots {

namespace {

void settle(QWidget& window) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (window.layout()) window.layout()->activate();
        QCoreApplication::processEvents();
    }
}

}  // namespace

int expectedCount() { return 2 * static_cast<int>(sections.size()); }

QStringList capture(AppModel& model, PlatformServices& platform, const QString& folder, const QString& historyPath) {
    QStringList written;
    QDir().mkpath(folder);
    const QPalette original = QApplication::palette();
    for (auto appearance : {Theme::Appearance::light, Theme::Appearance::dark}) {
        QApplication::setPalette(Theme::palette(appearance));
        const QString suffix = appearance == Theme::Appearance::dark ? QStringLiteral("-dark") : QString();
        MainWindow window(model, platform);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.setAnimated(false);
        window.show();
        for (const auto& info : sections) {
            window.resize(900, 720);
            window.select(info.section);
            settle(window);
            // The exclusions re-read their statuses each time they appear.
            QElapsedTimer waited;
            waited.start();
            if (info.section == Section::history && !historyPath.isEmpty() && !window.historyModel()->hasSearched()) {
                window.historyModel()->setLogicalPath(historyPath);
                window.historyModel()->scan();
            }
            while ((window.exclusionsModel()->isBusy() || window.historyModel()->progress()) && waited.elapsed() < 30'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            settle(window);
            window.resize(900, std::max(720, window.fullHeight()));
            settle(window);
            const QString file = QDir(folder).filePath(QString::fromLatin1(info.stored) + suffix + QStringLiteral(".png"));
            if (window.grab().save(file, "PNG")) written << file;
        }
        window.hide();
    }
    QApplication::setPalette(original);
    return written;
}

}  // namespace kestrix::app::Screenshots
