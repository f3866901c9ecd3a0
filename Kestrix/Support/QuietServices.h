// The desktop of a screenshot run or a benchmark: everything as `inner` does it, except that
// nothing opens a browser, a file-manager window, a save dialog (nothing is saved) or a notification,
// and settings written (or preset) stay in memory.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>

#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

class QuietServices : public PlatformServices {
public:
    explicit QuietServices(PlatformServices& inner) : inner_(inner) {}
    void openURL(const QUrl&) override {}
    void revealFile(const QString&) override {}
    void copyToClipboard(const QString& text) override { inner_.copyToClipboard(text); }
    // No chooser waits for an answer nobody gives.
    QString chooseFile(QWidget*, const QString&, const QString&) override { return {}; }
    void chooseSaveLocation(QWidget*, const QString&, const QString&, const QStringList&,
                            std::function<void(const QString&, int)>) override {}
    QString applicationPath() const override { return inner_.applicationPath(); }
    void activate(QWidget* window) override { inner_.activate(window); }
    void onReopen(QObject*, std::function<void()>) override {}
    void quit() override { inner_.quit(); }
    bool hasSystemTray() const override { return inner_.hasSystemTray(); }
    QIcon trayIcon(const QIcon& drawn) const override { return inner_.trayIcon(drawn); }
    bool trayClickOpensWindow() const override { return inner_.trayClickOpensWindow(); }
    void notify(const QString&, const QString&, std::function<void()>) override {}
    QVariant setting(const QString& key, const QVariant& fallback = {}) const override {
        return overrides_.contains(key) ? overrides_.value(key) : inner_.setting(key, fallback);
    }
    void setSetting(const QString& key, const QVariant& value) override { overrides_.insert(key, value); }

private:
    PlatformServices& inner_;
    QMap<QString, QVariant> overrides_;
};

}  // namespace kestrix::app
