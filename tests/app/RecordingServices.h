// PlatformServices that records what the application asked of the desktop.
#pragma once

#include <QMap>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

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

    // Records the request; answers at once with `saveAnswer` when the test set one, else as a
    // person who cancels.
    void chooseSaveLocation(QWidget*, const QString& title, const QString& proposedPath, const QStringList& filters,
                            std::function<void(const QString&, int)> chosen) override {
        saveRequests.push_back({title, proposedPath, filters});
        if (saveAnswer) chosen(saveAnswer->first, saveAnswer->second);
    }
    QString applicationPath() const override { return QStringLiteral("/Applications/Kestrix.app"); }
    void activate(QWidget*) override { ++activations; }
    void onReopen(QObject*, std::function<void()> callback) override { reopen = std::move(callback); }
    void quit() override { ++quits; }
    bool hasSystemTray() const override { return tray; }
    QIcon trayIcon(const QIcon& drawn) const override { return drawn; }
    bool trayClickOpensWindow() const override { return true; }
    void notify(const QString& title, const QString& body, std::function<void()> clicked) override {
        notifications.push_back({title, body, std::move(clicked)});
    }
    QVariant setting(const QString& key, const QVariant& fallback) const override { return settings.value(key, fallback); }
    void setSetting(const QString& key, const QVariant& value) override { settings[key] = value; }
    QString settingsProblem() const override { return problem; }

    QStringList opened, revealed, copied, choosersAt;
    struct Notification {
        QString title, body;
        std::function<void()> clicked;  // what a click on it does
    };
    QList<Notification> notifications;
    QString chosenFile;
    struct SaveRequest {
        QString title, proposedPath;
        QStringList filters;
    };
    QList<SaveRequest> saveRequests;
    std::optional<std::pair<QString, int>> saveAnswer;  // the path and the filter a person chooses
    int activations = 0;
    int quits = 0;
    bool tray = false;
    QMap<QString, QVariant> settings;
    QString problem;
    // What the application asked to be called when the person asks for its window back.
    std::function<void()> reopen;
};

}  // namespace kestrix::apptest
