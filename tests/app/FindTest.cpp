// Finding a file in any backup from the window's toolbar: the search of every cached comparison,
// its results grouped by path, and where choosing one leads.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "Kestrix/Compare/DiffModel.h"
#include "Kestrix/FileHistory/FileHistoryModel.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/FindModel.h"
#include "Kestrix/Shell/FindPanel.h"
#include "Kestrix/Shell/FindResults.h"
#include "Kestrix/Shell/MainWindow.h"
#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/DiffEngine.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::FindModel;
using app::FindPanel;
using app::FindResults;
using app::MainWindow;
using app::q;

namespace {

// A file name with spaces and digits, which the tests below put into several cached comparisons.
const std::string kTaxReturn = "/Users/sam/Documents/Tax Return 2024.pdf";

// A simulated machine with a comparison cache of its own, which the window's search reads.
struct CachedWorld : SimWorld {
    // The store opens the cache file in a temporary folder. The backups are listed once from the
    // world's tool, so cached() can refer to them by position.
    CachedWorld() {
        store = std::make_shared<BackupStore>(cache());
        backups = DiffEngine(TMUtilRunner((root() + QStringLiteral("/usr/bin/tmutil")).toStdString()), store, 500)
                      .availableBackups();
    }
    // The same file the store writes, so app models built from sources() search what cached()
    // stored.
    std::string cache() const { return cacheDir.filePath(QStringLiteral("cache.sqlite")).toStdString(); }
    // The base sources, with the comparison cache pointed at that file.
    app::Sources sources() const {
        app::Sources s = SimWorld::sources();
        s.comparisonCache = cache();
        return s;
    }
    // A finished comparison of backups `from` and `to` (positions in the listing) holding `paths`,
    // each modified by `delta` bytes.
    Comparison cached(std::size_t from, std::size_t to, const std::vector<std::string>& paths, std::int64_t delta = 2) const {
        // The comparison is begun, given its records, then finished, giving the finished
        // comparison the tests search.
        const auto options = CompareOptions::fromFlags(3, false, false);
        const Comparison c = Comparison::make(backups.at(from).path, backups.at(to).path, backups.at(from).date,
                                              backups.at(to).date, 3, options.cacheKey(), std::chrono::system_clock::now());
        store->beginComparison(c);
        std::vector<ChangeRecord> records;
        for (const auto& path : paths)
            records.push_back(ChangeRecord::make(std::nullopt, c.id, path, ChangeKind::modified, false, 1000, delta, {{"size"}}));
        store->appendChanges(records, c.id);
        store->finishComparison(c.id, std::nullopt);
        return c;
    }

    QTemporaryDir cacheDir;
    std::shared_ptr<BackupStore> store;
    std::vector<DiffEngine::AvailableBackup> backups;
};

// Shown and active: the window's shortcuts answer only then.
bool shownActive(QWidget& window) {
    // Shows the window, activates it and waits for activation; false if it never became active.
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// Types `text` into the search field and waits for the answer to it.
bool searched(MainWindow& window, const QString& text) {
    // Focusing the field and selecting everything makes the typed text replace the previous query
    // instead of adding to it.
    window.findField()->setFocus();
    window.findField()->selectAll();
    QTest::keyClicks(window.findField(), text);
    // Done only when no search is running and the answered query equals the field's text, so an
    // answer to an earlier query cannot end the wait.
    return waitFor([&] {
        return !window.findModel()->isSearching() && window.findModel()->answered() == window.findField()->text();
    });
}

// The comparison ids of a result row's child rows, in display order.
QStringList entryComparisons(const QModelIndex& row) {
    QStringList out;
    for (int i = 0; i < row.model()->rowCount(row); ++i)
        out << row.model()->index(i, 0, row).data(FindResults::comparisonRole).toString();
    return out;
}

// The paths of the panel's rows, in order.
QStringList paths(const FindResults& rows) {
    QStringList out;
    for (int i = 0; i < rows.rowCount(); ++i) out << rows.index(i, 0).data(FindResults::pathRole).toString();
    return out;
}

}  // namespace

class FindTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // A file changed in three comparisons is one result with three changes, the newest first;
    // Return on it traces its history.
    void pathInThreeComparisonsOpensItsHistory() {
        // CachedWorld serves as the rig's machine, so the app's model searches its cache.
        Rig<CachedWorld> rig;
        auto& world = rig.machine;
        // Positions up to 5 are used below, so at least six backups must be listed.
        QVERIFY(world.backups.size() >= 6);
        // Stored out of date order, beside other files.
        const Comparison middle = world.cached(2, 3, {kTaxReturn, "/Users/sam/Music/taxi.mp3"});
        const Comparison oldest = world.cached(0, 1, {kTaxReturn}, -300);
        const Comparison newest = world.cached(4, 5, {kTaxReturn, "/Users/sam/Documents/other.txt"});
        MainWindow window(rig.model, rig.diagnostics, rig.platform);
        rig.model.setFdaStatus(FDAStatus::granted);
        window.findModel()->searchNames(nullptr);  // the cache alone, here
        window.findModel()->setPause(std::chrono::milliseconds(1));
        QVERIFY(shownActive(window));
        QCOMPARE(window.findField()->placeholderText(), QStringLiteral("Find a file in any backup"));

        // Lower-case words find "Tax Return", so case is ignored; both words must match for the
        // one file.
        QVERIFY(searched(window, QStringLiteral("tax ret")));
        FindPanel* panel = window.findPanel();
        QVERIFY(panel->isVisible());
        QTreeView* list = panel->list();
        FindResults& rows = *panel->rows();
        // Checks the tree model's structure and signals while the test drives it; any violation
        // fails the test.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(rows.rowCount(), 1);
        const QModelIndex row = rows.index(0, 0);
        // The display text is the name, an em dash, then the folder. The full path is both the
        // tooltip and pathRole.
        QCOMPARE(row.data().toString(), QStringLiteral("Tax Return 2024.pdf \u2014 /Users/sam/Documents"));
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), q(kTaxReturn));
        QCOMPARE(row.data(FindResults::pathRole).toString(), q(kTaxReturn));
        // The comparisons were stored as middle, oldest, newest, but are listed newest first.
        QCOMPARE(entryComparisons(row), (QStringList{q(newest.id), q(middle.id), q(oldest.id)}));
        const QString arrow = QStringLiteral(" \u2192 ");
        // A change's text ends with the labels of its two backups joined by an arrow.
        const QString between = app::BackupChoice{newest.fromPath, newest.fromDate}.label() + arrow +
                                app::BackupChoice{newest.toPath, newest.toDate}.label();
        QCOMPARE(rows.index(0, 0, row).data().toString(), QStringLiteral("Modified \u00b7 +2 bytes \u00b7 ") + between);
        const QString oldestText = rows.index(2, 0, row).data().toString();
        // The oldest comparison's delta of -300 shows with a true minus sign.
        QVERIFY2(oldestText.startsWith(QStringLiteral("Modified \u00b7 \u2212300 bytes \u00b7 ")), qPrintable(oldestText));
        // Column 1 of a change row holds its action; column 1 of a path row is empty.
        QCOMPARE(rows.index(1, 1, row).data().toString(), QStringLiteral("Show in comparison"));
        QVERIFY(rows.index(1, 1, row).data(Qt::ToolTipRole).toString().startsWith(
            QStringLiteral("Open this comparison filtered to this file (")));
        QVERIFY(rows.index(0, 1).data().toString().isEmpty());  // a path's row has no comparison of its own
        // The changes' rows show under their path's row.
        QVERIFY(list->isExpanded(row));
        // The path row spans both columns, and its changes are drawn below it.
        QVERIFY(list->isFirstColumnSpanned(0, {}));
        QVERIFY(list->visualRect(rows.index(0, 0, row)).top() > list->visualRect(row).top());

        // Another word finds the other files, each once.
        QVERIFY(searched(window, QStringLiteral("ta")));
        // taxi.mp3 matches "ta" too. The tax return is still one row despite three comparisons,
        // and other.txt does not match.
        QCOMPARE(paths(rows), (QStringList{q(kTaxReturn), QStringLiteral("/Users/sam/Music/taxi.mp3")}));

        QVERIFY(searched(window, QStringLiteral("tax return")));
        // A fresh search makes the first path row current; Down from the field moves into that
        // row's children.
        QCOMPARE(list->currentIndex(), rows.index(0, 0));
        QTest::keyClick(window.findField(), Qt::Key_Down);  // to its newest change, still the same file
        QCOMPARE(list->currentIndex(), rows.index(0, 0, rows.index(0, 0)));
        // Return on a change row still opens the file's history: the panel closes and the history
        // section traces the path.
        QTest::keyClick(window.findField(), Qt::Key_Return);
        QVERIFY(!panel->isVisible());
        QCOMPARE(window.section(), app::Section::history);
        QCOMPARE(window.historyModel()->logicalPath(), q(kTaxReturn));
        // Waits up to 20 seconds for the trace itself to finish.
        QVERIFY(waitFor([&] { return window.historyModel()->hasSearched(); }, 20000));
    }

    // "Show in comparison" (clicked, or Ctrl+Return) opens that comparison filtered to the path.
    void showInComparisonFiltersToThePath() {
        Rig<CachedWorld> rig;
        auto& world = rig.machine;
        // Both comparisons hold the 2024 return. The newer one also holds the 2023 return and
        // beach.jpg, which the later checks rely on.
        const Comparison older = world.cached(1, 2, {kTaxReturn, "/Users/sam/Documents/budget.xlsx"});
        const Comparison newer = world.cached(3, 4, {kTaxReturn, "/Users/sam/Documents/Tax Return 2023.pdf",
                                                    "/Users/sam/Pictures/beach.jpg"});
        MainWindow window(rig.model, rig.diagnostics, rig.platform);
        rig.model.setFdaStatus(FDAStatus::granted);
        window.findModel()->setPause(std::chrono::milliseconds(1));
        QVERIFY(shownActive(window));

        struct Case {
            const char* how;
            int entry;  // of the 2024 return's changes
            bool byKeyboard;
            const Comparison* expected;
        };
        // Entry 1 is the older change, because changes are listed newest first.
        const Case cases[] = {{"click on the older change", 1, false, &older},
                              {"Ctrl+Return on the newer change", 0, true, &newer}};
        for (const Case& c : cases) {
            QVERIFY2(searched(window, QStringLiteral("return 2024")), c.how);
            QTreeView* list = window.findPanel()->list();
            const FindResults& rows = *window.findPanel()->rows();
            QCOMPARE(rows.rowCount(), 1);
            const QModelIndex change = rows.index(c.entry, 0, rows.index(0, 0));
            QVERIFY(change.isValid());
            // runFinished is emitted once the comparison has been opened and filtered.
            QSignalSpy finished(window.compareModel(), &app::DiffModel::runFinished);
            if (c.byKeyboard) {
                // From the path row, entry + 1 presses of Down reach the chosen change: one press
                // for entry 0.
                for (int i = 0; i <= c.entry; ++i) QTest::keyClick(window.findField(), Qt::Key_Down);
                QCOMPARE(list->currentIndex(), change);
                QTest::keyClick(window.findField(), Qt::Key_Return, Qt::ControlModifier);
            } else {
                const QRect rect = list->visualRect(change);
                // Clicks the middle of column 1, the "Show in comparison" cell, on the change's
                // row.
                const int x = list->header()->sectionViewportPosition(1) + list->header()->sectionSize(1) / 2;
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
            }
            QVERIFY2(finished.wait(10000), c.how);
            QCOMPARE(window.section(), app::Section::compare);
            app::DiffModel& compare = *window.compareModel();
            QVERIFY2(compare.comparison(), c.how);
            QCOMPARE(compare.comparison()->id, c.expected->id);
            QCOMPARE(compare.fromPath(), std::optional<std::string>(c.expected->fromPath));
            QCOMPARE(compare.toPath(), std::optional<std::string>(c.expected->toPath));
            // The comparison is filtered by the full path, which leaves exactly one visible
            // change.
            QCOMPARE(compare.searchText(), q(kTaxReturn));
            const auto visible = compare.visibleChanges();
            QCOMPARE(visible.size(), std::size_t{1});
            QCOMPARE(visible.front().path, kTaxReturn);
        }

        // A comparison gone from the cache since the search says so.
        QVERIFY(searched(window, QStringLiteral("beach")));
        // beach.jpg is only in newer, so once that comparison is deleted the result points to one
        // the store no longer holds. Opening it must set the compare model's error instead.
        world.store->deleteComparison(newer.id);
        QSignalSpy finished(window.compareModel(), &app::DiffModel::runFinished);
        QTest::keyClick(window.findField(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(finished.wait(10000));
        QCOMPARE(window.compareModel()->error(),
                 std::optional<QString>(QStringLiteral("That comparison is no longer in the cache.")));
    }

    // What the panel says around the results, and the keys that close it.
    void statusAndClosing() {
        Rig<CachedWorld> rig;
        // One cached comparison holds the tax return and names are off, so "tax" gives one row and
        // the other queries none.
        rig.machine.cached(0, 1, {kTaxReturn});
        MainWindow window(rig.model, rig.diagnostics, rig.platform);
        window.findModel()->searchNames(nullptr);  // the cache alone, here
        window.findModel()->setPause(std::chrono::milliseconds(1));
        QVERIFY(shownActive(window));
        FindPanel* panel = window.findPanel();

        struct Case {
            QString typed;
            QString status;
            int rows;
        };
        // A query made only of punctuation reports no match like any other. With results, the
        // status explains Return and Ctrl+Return, writing the shortcut in the platform's own text.
        const Case cases[] = {
            {QStringLiteral("holiday"),
             QStringLiteral("No compared backups changed a file matching \u201Choliday\u201D. Only backups compared "
                            "before are searched."),
             0},
            {QStringLiteral("!!"),
             QStringLiteral("No compared backups changed a file matching \u201C!!\u201D. Only backups compared "
                            "before are searched."),
             0},
            {QStringLiteral("tax"),
             QStringLiteral("Return opens a file\u2019s history; %1 shows it in the comparison.")
                 .arg(QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText)),
             1},
        };
        for (const Case& c : cases) {
            QVERIFY2(searched(window, c.typed), qPrintable(c.typed));
            QVERIFY(panel->isVisible());
            QCOMPARE(panel->status()->text(), c.status);
            QCOMPARE(panel->rows()->rowCount(), c.rows);
            // The list is shown only when there are rows; otherwise the status stands alone.
            QCOMPARE(panel->list()->isVisibleTo(panel), c.rows > 0);
        }
        // Escape hides the panel without choosing anything, so the window stays on its starting
        // overview section.
        QTest::keyClick(window.findField(), Qt::Key_Escape);
        QVERIFY(!panel->isVisible());
        QCOMPARE(window.section(), app::Section::overview);  // nothing was chosen
        QTest::keyClick(window.findField(), Qt::Key_Down);   // brings the results back
        QVERIFY(panel->isVisible());
        // Emptied, the field asks nothing and shows nothing.
        window.findField()->selectAll();
        // Deleting the whole query hides the panel, stops any search and clears the results.
        QTest::keyClick(window.findField(), Qt::Key_Backspace);
        QVERIFY(!panel->isVisible());
        QVERIFY(!window.findModel()->isSearching());
        QVERIFY(window.findModel()->results().empty());
    }

    // With Full Disk Access, a file no compared backup changed is found by its name in the newest
    // backup, after the changed ones, and opens its history; without it, only the cache is asked.
    void namesInTheNewestBackup() {
        Rig<CachedWorld> rig;
        // A name with an en dash and an umlaut that no cached comparison holds, so only the name
        // search can find it.
        const std::string notes = "/Users/alex/Documents/Notes \u2013 M\u00e4rz.txt";
        rig.machine.cached(0, 1, {"/Users/alex/Documents/notes-old.txt"});
        MainWindow window(rig.model, rig.diagnostics, rig.platform);
        // With Full Disk Access granted, the model also reads names from the newest backup.
        rig.model.setFdaStatus(FDAStatus::granted);
        FindModel& model = *window.findModel();
        model.setPause(std::chrono::milliseconds(1));
        QVERIFY(shownActive(window));
        FindResults& rows = *window.findPanel()->rows();
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);

        QVERIFY(searched(window, QStringLiteral("notes alex")));
        // The cache can answer first, so this waits up to 20 seconds until names are present and
        // no search is running.
        QVERIFY(waitFor([&] { return model.names() && !model.isSearching(); }, 20000));
        // The cached result is listed before the name result.
        QCOMPARE(paths(rows), (QStringList{QStringLiteral("/Users/alex/Documents/notes-old.txt"), q(notes)}));
        const QModelIndex byName = rows.index(1, 0);
        QCOMPARE(rows.rowCount(byName), 1);
        QCOMPARE(rows.index(0, 0, byName).data().toString(),
                 QStringLiteral("In the latest backup; not changed in a compared backup"));
        // A name result has no comparison, so its action column is empty and comparisonRole holds
        // nothing.
        QVERIFY(rows.index(0, 1, byName).data().toString().isEmpty());
        QVERIFY(rows.index(0, 0, byName).data(FindResults::comparisonRole).isNull());
        QVERIFY(searched(window, QStringLiteral("zzz nothing")));
        QCOMPARE(window.findPanel()->status()->text(),
                 QStringLiteral("No file matching \u201Czzz nothing\u201D in the latest backup or in a compared backup."));

        // Only the file found by name is expected to match here.
        QVERIFY(searched(window, QStringLiteral("notes m")));
        QCOMPARE(rows.rowCount(), 1);
        QTest::keyClick(window.findField(), Qt::Key_Return, Qt::ControlModifier);  // no comparison: its history
        QCOMPARE(window.section(), app::Section::history);
        QCOMPARE(window.historyModel()->logicalPath(), q(notes));

        // Denying access drops the names, so the same query finds only the cached file and reads
        // no names.
        rig.model.setFdaStatus(FDAStatus::denied);
        QVERIFY(!model.names());
        QVERIFY(searched(window, QStringLiteral("notes alex")));
        QCOMPARE(rows.rowCount(), 1);
        QVERIFY(!model.isReadingNames());
    }

    // A change row draws its whole text, in parts or elided, and the same again after its other
    // column was drawn at another width (each column keeps its own layout).
    void changeRowDrawsItsWholeText() {
        using namespace std::chrono;
        // Two backups a day apart give the change text its fixed "between" part.
        const auto day = sys_days{2025y / May / 5} + 9h;
        const Comparison c = Comparison::make("/Volumes/B/1", "/Volumes/B/2", day, day + 24h, 0, "k", system_clock::now());
        // Results built by hand: one path with one modified change, with no search involved.
        auto results = std::make_shared<std::vector<PathSearch::Result>>();
        results->push_back({kTaxReturn,
                            {{ChangeRecord::make(std::nullopt, c.id, kTaxReturn, ChangeKind::modified, false, 1000, 2,
                                                 std::nullopt),
                              c}}});
        FindResults rows;
        const QFont font;
        rows.setResults(results, QPalette(), font);
        const QModelIndex change = rows.index(0, 0, rows.index(0, 0));
        const QString text = change.data().toString();
        QVERIFY2(text.startsWith(QStringLiteral("Modified \u00b7 +2 bytes \u00b7 ")), qPrintable(text));

        app::FindRow row;
        // Paints one cell into a white image of the given width, 24 pixels high, with a 14-pixel
        // decoration.
        auto paint = [&](const QModelIndex& index, int width) {
            QImage image(width, 24, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.rect = image.rect();
            option.font = font;
            option.fontMetrics = QFontMetrics(font);
            option.decorationSize = QSize(14, 14);
            option.state = QStyle::State_Enabled | QStyle::State_Active;
            row.paint(&painter, option, index);
            return image;
        };
        // The right edge of what was drawn.
        auto inkedTo = [](const QImage& image) {
            int right = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = image.width() - 1; x > right; --x)
                    if (image.pixel(x, y) != qRgb(255, 255, 255)) right = x;
            return right;
        };
        const int whole = QFontMetrics(font).horizontalAdvance(text);
        struct Case {
            const char* what;
            int width;
        };
        // One width leaves room for the whole text; half its width forces elision.
        const Case cases[] = {{"room to spare", whole + 200}, {"too narrow: elided", whole / 2}};
        for (const Case& k : cases) {
            const QImage first = paint(change, k.width);
            const int right = inkedTo(first);
            // All of it (or all the room), not only the kind and the size before the backups.
            QVERIFY2(right > 14 + std::min(whole, k.width - 40) - 20, k.what);
            // Drawing the other column at an unrelated width must not change how column 0 draws
            // afterwards: the repaint has to match the first image pixel for pixel.
            paint(change.siblingAtColumn(1), 97);
            QVERIFY2(paint(change, k.width) == first, k.what);
        }
    }

    // A newer query replaces one waiting or running: only the newest answer is kept.
    void newerQueryWins() {
        // No window here: the model is driven directly against the cache file.
        CachedWorld world;
        world.cached(0, 1, {kTaxReturn, "/Users/sam/Music/song.mp3"});
        QThreadPool pool;
        FindModel model(pool, world.cache());
        QSignalSpy answers(&model, &FindModel::resultsChanged);
        // The first query starts at once; setting the second before it answers replaces it.
        model.setQuery(QStringLiteral("tax"));
        model.searchNow();
        model.setQuery(QStringLiteral("song"));
        QVERIFY(answers.wait(5000));
        // Exactly one answer arrives, and it belongs to the second query.
        QCOMPARE(answers.count(), 1);
        QCOMPARE(model.answered(), QStringLiteral("song"));
        QCOMPARE(model.results().size(), std::size_t{1});
        QCOMPARE(model.results().front().path, std::string("/Users/sam/Music/song.mp3"));
        QVERIFY(!model.isSearching());
        // A further 400 ms with no signal shows that the replaced query's answer was dropped.
        QVERIFY(!answers.wait(400));  // the replaced query never answers
    }
};

KESTRIX_APP_TEST(FindTest);

}  // namespace kestrix::apptest

#include "FindTest.moc"
