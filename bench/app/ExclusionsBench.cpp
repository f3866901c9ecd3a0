// The exclusions section with 10,000 tracked items: the UI thread's longest stall from showing the
// section until its rows show the statuses, and from switching an item until the re-read statuses
// are shown, seen by the 1 ms timer probe of StallProbe (the goal: below a 16 ms frame). The
// baseline is the same probe on an idle loop. The tool is a script that answers at once, so what
// is measured is the screen's own work.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <chrono>

#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "Kestrix/Exclusions/ExclusionsView.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Support/DesktopServices.h"
#include "Kestrix/Support/QuietServices.h"
#include "bench/app/StallProbe.h"

namespace kestrix::app {
namespace {

using namespace std::chrono_literals;

constexpr int kItems = 10000;

// 10,000 paths and a tool that answers "isexcluded" for them, remembering what it was told to
// exclude.
struct Tracked {
    Tracked() {
        tool = dir.filePath(QStringLiteral("tmutil"));
        QFile script(tool);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nd=$(dirname \"$0\")\ntouch \"$d/excluded\"\ncase \"$1\" in\n"
                     "isexcluded) shift; printf '%s\\n' \"$@\" | awk -v f=\"$d/excluded\" "
                     "'BEGIN { while ((getline l < f) > 0) x[l] = 1 } { print (($0 in x) ? \"[Excluded] \" : \"[Included] \") $0 }';;\n"
                     "addexclusion) echo \"$2\" >> \"$d/excluded\";;\n"
                     "removeexclusion) grep -vxF \"$2\" \"$d/excluded\" > \"$d/kept\"; mv \"$d/kept\" \"$d/excluded\";;\n"
                     "esac\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (int n = 0; n < kItems; ++n) {
            paths << dir.filePath(QStringLiteral("Users/alex/Projects/p%1/item%2").arg(n / 100).arg(n, 5, 10, QLatin1Char('0')));
        }
        paths = ExclusionsModel::normalized(paths);
    }
    QTemporaryDir dir;
    QString tool;
    QStringList paths;
};

Tracked& tracked() {
    static Tracked instance;
    return instance;
}

// The window a section opens in, shown, and a model whose settings track the first `items` paths.
struct Section {
    explicit Section(int items)
        : platform(desktop), model(TMUtilRunner(tracked().tool.toStdString()), sources.preferences, platform, pool) {
        platform.setSetting(QString::fromLatin1(ExclusionsModel::settingKey), tracked().paths.mid(0, items));
        frame.resize(900, 700);
        frame.show();
        bench::longestStall([] { return false; }, 300ms);
    }
    // Opening the section: the screen is made and shown, which reads every status again.
    void open() {
        view = new ExclusionsView(model, &frame);
        view->resize(900, 700);
        view->show();
    }
    // Runs `action` from the event loop while the probe watches, until the model is idle again.
    double stallOf(const std::function<void()>& action) {
        bool started = false;
        QTimer::singleShot(5, &frame, [&] {
            action();
            started = true;
        });
        // The last frame's paint comes after the model is idle: the probe runs a little longer.
        return bench::longestStall([&] { return !started || model.isBusy(); }, 300ms);
    }

    DesktopServices desktop;
    QuietServices platform;
    Sources sources = Sources::world(tracked().dir.path().toStdString());
    QThreadPool pool;
    ExclusionsModel model;
    QWidget frame;
    ExclusionsView* view = nullptr;
};

void idle(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(bench::longestStall([] { return false; }, 1s));
}

void open(benchmark::State& state) {
    const auto items = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Section section(items);
        state.SetIterationTime(section.stallOf([&] { section.open(); }));
        if (section.model.statuses().size() != static_cast<std::size_t>(items)) state.SkipWithError("statuses missing");
    }
}

void toggle(benchmark::State& state) {
    Section section(kItems);
    section.open();
    bench::longestStall([&] { return section.model.isBusy(); }, 300ms);
    for (auto _ : state) {
        // The first item that can still be switched (an excluded one shows a badge here: the tool
        // sets no marker).
        auto* toggle = section.view->findChild<QAbstractButton*>(QStringLiteral("excludedSwitch"));
        if (!toggle || !toggle->isVisible()) {
            state.SkipWithError("no switch on screen");
            return;
        }
        state.SetIterationTime(section.stallOf([&] { toggle->click(); }));
        if (section.model.error()) state.SkipWithError("the change failed");
    }
}

BENCHMARK(idle)->Name("exclusions_stall:baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(open)
    ->Name("exclusions_stall:opening with n items")
    ->Arg(10)
    ->Arg(kItems)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(toggle)->Name("exclusions_stall:switching an item of 10,000")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kestrix::app
