#include "Kestrix/Network/FeedDownload.h"

#include <QCoreApplication>
#include <QLibrary>

#include "Kestrix/Support/AppBundle.h"

namespace kestrix::app {

QString FeedDownloader::modulePath() { return AppBundle::networkModule(QCoreApplication::applicationDirPath()); }

FeedDownloader* FeedDownloader::shared(QString* error) {
    // Loaded once and kept to the end of the process (never torn down after the application
    // object): a download may outlive any one check.
    static FeedDownloader* downloader = nullptr;
    static QString failure;
    if (!downloader && failure.isEmpty()) {
        QLibrary module(modulePath());
        using Create = FeedDownloader* (*)();
        // resolve() loads the module first; either step's failure is in errorString().
        if (auto create = reinterpret_cast<Create>(module.resolve("kestrix_create_feed_downloader"))) downloader = create();
        else failure = QStringLiteral("The network module could not be loaded: %1").arg(module.errorString());
    }
    if (!downloader && error) *error = failure;
    return downloader;
}

}  // namespace kestrix::app
