// PlatformServices that records what the application asked of the desktop.
#pragma once

#include <QMap>
#include <QStringList>

#include <functional>

#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::apptest {

class RecordingServices : public app::PlatformServices {
public:
    void openURL(const QUrl& url) override { opened << url.toString(); }
    void revealFile(const QString& path) override { revealed << path; }
    void copyToClipboard(const QString& text) override { copied << text; }
    // Records the folder the chooser opened at and answers with `chosenFile`.
    QString chooseFile(QWidget*, const QString&, const QString& folder) override {
        choosersAt << folder;
        return chosenFile;
    }
    QString applicationPath() const override { return QStringLiteral("/Applications/Kestrix.app"); }
    void activate(QWidget*) override { ++activations; }
    void onReopen(QObject*, std::function<void()> callback) override { reopen = std::move(callback); }
    void quit() override { ++quits; }
    bool hasSystemTray() const override { return tray; }
    QIcon trayIcon(const QIcon& drawn) const override { return drawn; }
    bool trayClickOpensWindow() const override { return true; }
    QVariant setting(const QString& key, const QVariant& fallback) const override { return settings.value(key, fallback); }
    void setSetting(const QString& key, const QVariant& value) override { settings[key] = value; }
    QString settingsProblem() const override { return problem; }

    QStringList opened, revealed, copied, choosersAt;
    QString chosenFile;
    int activations = 0;
    int quits = 0;
    bool tray = false;
    QMap<QString, QVariant> settings;
    QString problem;
    // What the application asked to be called when the person asks for its window back.
    std::function<void()> reopen;
};

}  // namespace kestrix::apptest
