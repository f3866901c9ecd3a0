// Machines for the application's tests: worlds built by kestrix-sim, and a scripted stand-in for
// the backup tool whose answers a test switches with flag files and whose calls it logs.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <string>

#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/DiagnosticsModel.h"
#include "tests/app/RecordingServices.h"

namespace kestrix::apptest {

inline QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(120'000);
    if (exitCode) *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// A world built by kestrix-sim in a temporary folder.
class SimWorld {
public:
    explicit SimWorld(const QStringList& options = {}) {
        QStringList arguments{QStringLiteral("create"), root(), QStringLiteral("--files"), QStringLiteral("60"),
                              QStringLiteral("--backups"), QStringLiteral("8"), QStringLiteral("--end"),
                              QStringLiteral("now")};
        arguments << options;
        int code = -1;
        const QString output = run(QStringLiteral(KESTRIX_SIM), arguments, &code);
        if (code != 0) qFatal("kestrix-sim create failed: %s", qPrintable(output));
    }
    QString root() const { return dir_.filePath(QStringLiteral("world")); }
    app::Sources sources() const { return app::Sources::world(root().toStdString()); }
    // kestrix-sim VERB ROOT ARGS…
    void sim(const QString& verb, const QStringList& arguments = {}) const {
        int code = -1;
        const QString output = run(QStringLiteral(KESTRIX_SIM), QStringList{verb, root()} + arguments, &code);
        if (code != 0) qFatal("kestrix-sim %s failed: %s", qPrintable(verb), qPrintable(output));
    }
    // Runs the world's tool with the environment a backup of `seconds` needs.
    void startBackup(int seconds) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTRIX_SIM_BACKUP_SECONDS"), QString::number(seconds));
        int code = -1;
        const QString output = run(root() + QStringLiteral("/usr/bin/tmutil"), {QStringLiteral("startbackup")}, &code,
                                   environment);
        if (code != 0) qFatal("startbackup failed: %s", qPrintable(output));
    }
    void stopBackup() const { run(root() + QStringLiteral("/usr/bin/tmutil"), {QStringLiteral("stopbackup")}); }

private:
    QTemporaryDir dir_;
};

// A root with a scripted tool: "status" answers running or idle (flag file "running"), fails with
// a message (flag "fail"), or takes two seconds (flag "slow-status"); "machinedirectory" takes
// three seconds with flag "slow" and then fails (no manifest); "startbackup" sets "running" or,
// with flag "refuse", fails for want of Full Disk Access; "stopbackup" clears "running" (not with
// flag "slow-stop"). A running status reports the percentage set with setPercent (0.2537 until
// then). Every call is logged with its start time.
class ScriptedMachine {
public:
    ScriptedMachine() {
        QDir().mkpath(root() + QStringLiteral("/usr/bin"));
        QDir().mkpath(root() + QStringLiteral("/Library/Application Support/com.apple.TCC"));
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "root='%1'\n"
                                   "echo \"$(date +%s.%N) $1\" >> \"$root/calls.log\"\n"
                                   "case \"$1\" in\n"
                                   "status)\n"
                                   "  [ -f \"$root/slow-status\" ] && sleep 2\n"
                                   "  if [ -f \"$root/fail\" ]; then echo 'The backup service is not answering.' >&2; exit 3; fi\n"
                                   "  if [ -f \"$root/running\" ]; then\n"
                                   "    percent=0.2537; [ -f \"$root/percent\" ] && percent=$(cat \"$root/percent\")\n"
                                   "    printf 'Backup session status:\\n{\\n    Running = 1;\\n    Percent = \"%s\";\\n}\\n' \"$percent\"\n"
                                   "  else\n"
                                   "    printf 'Backup session status:\\n{\\n    Running = 0;\\n}\\n'\n"
                                   "  fi ;;\n"
                                   "machinedirectory)\n"
                                   "  [ -f \"$root/slow\" ] && sleep 3\n"
                                   "  exit 1 ;;\n"
                                   "startbackup)\n"
                                   "  if [ -f \"$root/refuse\" ]; then\n"
                                   "    echo 'tmutil: startbackup requires Full Disk Access privileges.' >&2; exit 1\n"
                                   "  fi\n"
                                   "  : > \"$root/running\" ;;\n"
                                   "stopbackup) [ -f \"$root/slow-stop\" ] || rm -f \"$root/running\" ;;\n"
                                   "*) exit 0 ;;\n"
                                   "esac\n")
                                   .arg(root());
        QFile tool(root() + QStringLiteral("/usr/bin/tmutil"));
        tool.open(QIODevice::WriteOnly);
        tool.write(script.toUtf8());
        tool.close();
        tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString root() const { return dir_.path(); }
    app::Sources sources() const { return app::Sources::world(root().toStdString()); }

    void setFlag(const QString& name, bool on) const {
        const QString path = root() + QLatin1Char('/') + name;
        if (on) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
        } else {
            QFile::remove(path);
        }
    }
    void setPercent(const QString& fraction) const {
        QFile file(root() + QStringLiteral("/percent"));
        file.open(QIODevice::WriteOnly);
        file.write(fraction.toUtf8());
    }
    void setPermission(bool granted) const {
        const QString probe = root() + QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db");
        if (granted) {
            QFile file(probe);
            file.open(QIODevice::WriteOnly);
        } else {
            QFile::remove(probe);
        }
    }

    struct Call {
        double at;
        QString command;
    };
    QList<Call> calls() const {
        QList<Call> out;
        QFile log(root() + QStringLiteral("/calls.log"));
        if (!log.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const auto parts = line.split(' ');
            if (parts.size() >= 2) out.push_back({parts[0].toDouble(), QString::fromUtf8(parts[1])});
        }
        return out;
    }
    QList<Call> calls(const QString& command) const {
        QList<Call> out;
        for (const auto& call : calls()) {
            if (call.command == command) out.push_back(call);
        }
        return out;
    }
    void clearLog() const { QFile::remove(root() + QStringLiteral("/calls.log")); }

private:
    QTemporaryDir dir_;
};

// A machine with a model reading it, and the desktop the model talks to.
template <typename Machine>
struct Rig {
    template <typename... Args>
    explicit Rig(app::AppModel::Intervals intervals, Args&&... args)
        : machine(std::forward<Args>(args)...), model(machine.sources(), platform, pool, intervals) {}
    Rig() : Rig(app::AppModel::Intervals{}) {}

    Machine machine;
    RecordingServices platform;
    QThreadPool pool;
    app::AppModel model;
    app::DiagnosticsModel diagnostics{model};
};

// Spins the event loop until `condition` holds; false after `milliseconds` without it.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QTest::qWait(10);
    }
    return true;
}

inline double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace kestrix::apptest
