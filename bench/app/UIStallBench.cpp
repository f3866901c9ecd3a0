// The UI thread's longest stall while the model polls every 2 s (a backup is running) a backup
// tool that takes 1 s to answer. A 1 ms timer probes the event loop; the reported time is the
// longest gap between two of its ticks beyond the 1 ms it asked for. The baseline is the same
// probe on an idle loop; the goal is an absolute one: below a 16 ms frame.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Support/PlatformServices.h"
#include "bench/app/StallProbe.h"

namespace {

using namespace std::chrono_literals;

class NoDesktop : public kestrix::app::PlatformServices {
public:
    void openURL(const QUrl&) override {}
    void revealFile(const QString&) override {}
    void copyToClipboard(const QString&) override {}
    QString chooseFile(QWidget*, const QString&, const QString&) override { return {}; }
    void chooseSaveLocation(QWidget*, const QString&, const QString&, const QStringList&,
                            std::function<void(const QString&, int)>) override {}
    QString applicationPath() const override { return {}; }
    void activate(QWidget*) override {}
    void onReopen(QObject*, std::function<void()>) override {}
    void quit() override {}
    bool hasSystemTray() const override { return false; }
    QIcon trayIcon(const QIcon& drawn) const override { return drawn; }
    bool trayClickOpensWindow() const override { return false; }
    void notify(const QString&, const QString&, std::function<void()>) override {}
    QVariant setting(const QString&, const QVariant& fallback) const override { return fallback; }
    void setSetting(const QString&, const QVariant&) override {}
};

// A root whose tool answers "status" after one second with a running backup.
QString slowMachine(const QTemporaryDir& folder) {
    const QString root = folder.path();
    QDir().mkpath(root + QStringLiteral("/usr/bin"));
    QFile tool(root + QStringLiteral("/usr/bin/tmutil"));
    tool.open(QIODevice::WriteOnly);
    tool.write("#!/bin/sh\nsleep 1\nprintf 'Backup session status:\\n{\\n    Running = 1;\\n    Percent = \"0.5\";\\n}\\n'\n");
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return root;
}

double longestStall(std::chrono::milliseconds duration) {
    return kestrix::bench::longestStall([] { return false; }, duration);
}

void UIStall_baseline(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(longestStall(6s));
}

void UIStall_polling(benchmark::State& state) {
    QTemporaryDir folder;
    const QString root = slowMachine(folder);
    NoDesktop desktop;
    QThreadPool pool;
    kestrix::app::AppModel model(kestrix::app::Sources::world(root.toStdString()), desktop, pool);
    kestrix::BackupStatus running;
    running.isRunning = true;
    model.setStatus(running);
    model.startPolling();
    for (auto _ : state) state.SetIterationTime(longestStall(6s));
    model.stopPolling();
}

}  // namespace

BENCHMARK(UIStall_baseline)->Name("UIStall:baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(UIStall_polling)->Name("UIStall:polling a 1 s tool every 2 s")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
