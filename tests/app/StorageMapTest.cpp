/*
 * Checks the storage map: how a single tile picks its texts, tooltip, fill, border and text ink,
 * the WCAG contrast ratios, the summary lines, and then whole sheets driven through the event
 * loop. For the sheet tests, Cache seeds comparisons into a SQLite-backed BackupStore in a
 * temporary folder. shownSheet builds a StorageMapSheet around a TreemapModel that runs on the
 * cache's thread pool, and loaded waits for the build to finish. The tests then click tile centres
 * found with tileFor and centre, walk the breadcrumb, resize the sheet, cancel a build, and reach
 * the empty and error pages.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <numeric>

#include "Kestrix/Components/Contrast.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Sheets/BackupChangesModel.h"
#include "Kestrix/Sheets/StorageMapSheet.h"
#include "Kestrix/Sheets/TreemapModel.h"
#include "Kestrix/Sheets/TreemapTileView.h"
#include "Kestrix/Sheets/TreemapView.h"
#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/Insight/Fmt.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

using app::StorageMapSheet;
using app::TreemapModel;
using app::TreemapTileView;
using app::TreemapView;
using Node = StorageTree::Node;
namespace Theme = app::Theme;
namespace Contrast = app::Contrast;

namespace {

using app::q;

// Makes an added-kind change with only a path and an optional size; a nullopt size stands for a
// change that carries no size. The comparison id is left empty for Cache::seed to fill in.
ChangeRecord added(const std::string& path, std::optional<std::int64_t> size) {
    return ChangeRecord::make(std::nullopt, "", path, ChangeKind::added, false, size, std::nullopt, std::nullopt);
}
// Same as added but for a removed change, whose size is always given.
ChangeRecord removed(const std::string& path, std::int64_t size) {
    return ChangeRecord::make(std::nullopt, "", path, ChangeKind::removed, false, size, std::nullopt, std::nullopt);
}

// A cache in a temporary folder, with finished comparisons stored in it.
struct Cache {
    // dir is declared before store, so the folder exists when the store opens cache.sqlite in it.
    // Members are destroyed in reverse order: the pool goes first and waits for its tasks, then
    // the store, then the folder.
    Cache() : store(std::make_shared<BackupStore>(dir.filePath(QStringLiteral("cache.sqlite")).toStdString())) {}

    // Each call bumps seeded, so every comparison gets its own folder pair and key; the second
    // call, for example, uses the suffix 2 and "key2". The two fixed times lie 3,600 seconds
    // apart. Pass finished = false to leave the comparison unfinished.
    QString seed(std::vector<ChangeRecord> changes, bool finished = true) {
        const auto n = std::to_string(++seeded);
        const Comparison c = Comparison::make("/Volumes/B/2026-01-0" + n + "-100000", "/Volumes/B/2026-01-0" + n + "-110000",
                                              Date(std::chrono::seconds(1'767'261'600)),
                                              Date(std::chrono::seconds(1'767'265'200)), 0, "key" + n,
                                              std::chrono::system_clock::now());
        store->beginComparison(c);
        // The changes are stamped with the new comparison's id before they are appended, because
        // the records from added and removed carry none.
        for (auto& change : changes) change.comparisonID = c.id;
        store->appendChanges(changes, c.id);
        // An unfinished comparison is what the last case of emptyAndErrorStates uses to bring up
        // the "partial" label.
        if (finished) store->finishComparison(c.id, std::nullopt);
        return q(c.id);
    }

    QTemporaryDir dir;
    std::shared_ptr<BackupStore> store;
    QThreadPool pool;
    int seeded = 0;
};

// Two top-level folders, one of which grew and one shrank, and a few levels beneath.
std::vector<ChangeRecord> homeFolder() {
    return {added("/Users/alex/Documents/report.pdf", 4'000'000), added("/Users/alex/Documents/notes.txt", 20'000),
            added("/Users/alex/Movies/trip.mov", 900'000'000), removed("/Library/Caches/old.db", 300'000'000),
            added("/Library/Caches/new.db", 1'000)};
}

// Animation is turned off so that a click changes the current folder and the tiles without waiting
// for a transition. The comparison is selected before the sheet is shown, so the sheet opens on
// the loading page.
std::unique_ptr<StorageMapSheet> shownSheet(Cache& cache, const QString& id) {
    auto sheet = std::make_unique<StorageMapSheet>(std::make_unique<TreemapModel>(cache.pool, cache.store));
    sheet->setAnimated(false);
    sheet->model().select(id);
    sheet->resize(820, 600);
    sheet->show();
    return sheet;
}

// QTRY spins the event loop, so results posted from the pool arrive while it waits; it allows up
// to 60 seconds.
void loaded(const TreemapModel& model) { QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), 60000); }

// Returns the tile's midpoint in view coordinates, truncated to whole pixels; a rect at x 10 and
// 63 wide gives x 41.
QPoint centre(const TreemapTileView& tile) {
    const auto& r = tile.tile.rect;
    return QPoint(static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2));
}

// Tile ids are node paths. The result is nullptr for a path with no laid-out tile, including tiles
// skipped for being under a pixel.
const TreemapTileView* tileFor(const TreemapView& view, const std::string& path) {
    for (const auto& tile : view.tiles()) {
        if (tile.tile.id == path) return &tile;
    }
    return nullptr;
}

// Returns a copy of the colour at opacity a, for comparing against fills, which are theme colours
// at a fixed opacity.
QColor alpha(QColor color, double a) {
    color.setAlphaF(static_cast<float>(a));
    return color;
}

}  // namespace

class StorageMapTest : public QObject {
    Q_OBJECT
private slots:
    // QTest calls init before every test function.
    void init() { failOnQtWarnings(); }

    // What a tile shows, by its size and node: texts only above 62 × 26 points, the size line only
    // above 42 points tall and with a node, the folder symbol only for folders.
    void tileTextsAndTooltips() {
        // Node fields as these cases use them: path, name, bytes moved, net change, change count,
        // and whether the node is a file.
        const Node grewFolder{"/Users/alex", "alex", 1'500, 1'500, 3, false};
        const Node shrankFolder{"/Library/Caches", "Caches", 300'001'000, -299'999'000, 2, false};
        const Node file{"/Users/alex/notes.txt", "notes.txt", 20'000, 20'000, 1, true};
        const Node unchanged{"/Users/alex/same.bin", "same.bin", 2'000, 0, 2, true};
        using Texts = TreemapTileView::Texts;
        struct Case {
            const char* name;
            double width, height;
            std::optional<Node> node;
            std::optional<Texts> texts;
            QString tooltip;
            QColor fill;
        };
        // Boundaries covered: texts need a width above 62 and a height above 26, and the size line
        // needs a height above 42 and a node. The tooltip signs the net with + or U+2212, and with
        // no sign when it is zero; folders add "click to open". A negative net fills with
        // critical, anything else with healthy.
        const Case cases[] = {
            {"60 wide: no text however tall", 60, 400, grewFolder, std::nullopt,
             QStringLiteral("/Users/alex\n3 changes \u00B7 +") + q(Fmt::size(1'500)) + QStringLiteral(" \u00B7 click to open"),
             Theme::healthy()},
            {"exactly 62 wide: no text", 62, 100, grewFolder, std::nullopt,
             QStringLiteral("/Users/alex\n3 changes \u00B7 +") + q(Fmt::size(1'500)) + QStringLiteral(" \u00B7 click to open"),
             Theme::healthy()},
            {"exactly 26 tall: no text", 200, 26, file, std::nullopt,
             QStringLiteral("/Users/alex/notes.txt\n1 changes \u00B7 +") + q(Fmt::size(20'000)), Theme::healthy()},
            {"just over 26 tall: the label", 200, 26.5, file, Texts{false, QStringLiteral("notes.txt"), std::nullopt},
             QStringLiteral("/Users/alex/notes.txt\n1 changes \u00B7 +") + q(Fmt::size(20'000)), Theme::healthy()},
            {"folder 27 tall: symbol and label", 200, 27, grewFolder, Texts{true, QStringLiteral("alex"), std::nullopt},
             QStringLiteral("/Users/alex\n3 changes \u00B7 +") + q(Fmt::size(1'500)) + QStringLiteral(" \u00B7 click to open"),
             Theme::healthy()},
            {"shrinking folder, room for both lines", 200, 43, shrankFolder,
             Texts{true, QStringLiteral("Caches"), q(Fmt::size(300'001'000))},
             QStringLiteral("/Library/Caches\n2 changes \u00B7 \u2212") + q(Fmt::size(299'999'000)) +
                 QStringLiteral(" \u00B7 click to open"),
             Theme::critical()},
            {"file 42 tall: label only, no symbol", 63, 42, file, Texts{false, QStringLiteral("notes.txt"), std::nullopt},
             QStringLiteral("/Users/alex/notes.txt\n1 changes \u00B7 +") + q(Fmt::size(20'000)), Theme::healthy()},
            {"no net change: no sign", 100, 100, unchanged, Texts{false, QStringLiteral("same.bin"), q(Fmt::size(2'000))},
             QStringLiteral("/Users/alex/same.bin\n2 changes \u00B7 ") + q(Fmt::size(0)), Theme::healthy()},
            {"no node: the label, no size line", 100, 100, std::nullopt, Texts{false, QStringLiteral("label"), std::nullopt},
             QStringLiteral("label"), Theme::healthy()},
        };
        // Each case places its tile at (10, 10). Without a node, the tile's id is "id" and its
        // name is "label". The fill is checked at 0.55 opacity, then at 0.9 once the tile is
        // selected.
        for (const auto& c : cases) {
            TreemapTileView tile;
            tile.tile = TreemapTile{c.node ? c.node->path : "id", c.node ? c.node->name : "label", 1, {10, 10, c.width, c.height}};
            tile.node = c.node;
            QVERIFY2(tile.texts() == c.texts, c.name);
            QVERIFY2(tile.tooltip() == c.tooltip, qPrintable(QLatin1String(c.name) + QStringLiteral(": ") + tile.tooltip()));
            QVERIFY2(tile.fill() == alpha(c.fill, 0.55), c.name);
            tile.isSelected = true;
            QVERIFY2(tile.fill() == alpha(c.fill, 0.9), c.name);
        }
    }

    // An unselected border is 0.5 wide in black at 18% in either appearance; a selected one is 2.0
    // wide in the palette's primary text colour.
    void tileBorders() {
        const QPalette light = Theme::palette(Theme::Appearance::light);
        const QPalette dark = Theme::palette(Theme::Appearance::dark);
        TreemapTileView tile;
        QCOMPARE(tile.borderWidth(), 0.5);
        QCOMPARE(tile.borderColor(dark), alpha(Qt::black, 0.18));
        tile.isSelected = true;
        QCOMPARE(tile.borderWidth(), 2.0);
        QCOMPARE(tile.borderColor(light), Theme::primaryText(light));
        QCOMPARE(tile.borderColor(dark), Theme::primaryText(dark));
    }

    // Tiles are painted with opaque inks: the fill and thin border composed over the background.
    // The half-point border covers half a pixel at 1x and a whole one at 2x.
    void inksOverTheBackground() {
        const QColor white(255, 255, 255);
        TreemapTileView tile;
        const QColor healthy = Theme::healthy();
        // Allows one step per channel for float rounding, and demands full opacity because the
        // inks must be opaque.
        auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 && std::abs(a.blue() - b.blue()) <= 1 &&
                   a.alpha() == 255;
        };
        // Source-over blending: each channel is top × a + bottom × (1 − a), so healthy at 0.55
        // over white keeps 45% of white.
        auto mix = [](const QColor& top, double a, const QColor& bottom) {
            return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                                    static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                                    static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
        };
        const QColor fill = mix(healthy, 0.55, white);
        QVERIFY(near(tile.fillOver(white), fill));
        const QPalette light = Theme::palette(Theme::Appearance::light);
        // At scale 2 the half-point border covers a whole pixel, so black at 0.18 is laid over the
        // composed fill. At scale 1 it covers half a pixel, so the effective opacity halves to
        // 0.09.
        QVERIFY(near(tile.borderOver(white, light, 2), mix(Qt::black, 0.18, fill)));
        QVERIFY(near(tile.borderOver(white, light, 1), mix(Qt::black, 0.09, fill)));
        tile.isSelected = true;
        QVERIFY(near(tile.fillOver(white), mix(healthy, 0.9, white)));
    }

    // Every tile the map can paint, in both appearances, and colours well beyond them: its texts
    // reach 4.5:1 against it (WCAG 2).
    void tileTextsReachTheMinimumContrast() {
        // Collects 8 real fills (2 appearances × grown or shrunk × selected or not), then 52 greys
        // (0 to 255 in steps of 5) and 24 hues × 3 lightnesses, for 132 colours in all.
        QList<QColor> tiles;
        for (auto appearance : {Theme::Appearance::light, Theme::Appearance::dark}) {
            const QColor background = Theme::palette(appearance).color(QPalette::Window);
            for (std::int64_t net : {std::int64_t{100}, std::int64_t{-100}}) {
                for (bool selected : {false, true}) {
                    TreemapTileView tile;
                    tile.node = Node{"/a", "a", 100, net, 1, false};
                    tile.isSelected = selected;
                    tiles.append(tile.fillOver(background));
                }
            }
        }
        // Greys from black to white and a ring of hues at three lightnesses.
        for (int v = 0; v <= 255; v += 5) tiles.append(QColor(v, v, v));
        for (int hue = 0; hue < 360; hue += 15) {
            for (int lightness : {60, 128, 200}) tiles.append(QColor::fromHsl(hue, 255, lightness));
        }
        for (const QColor& colour : tiles) {
            // Both the label ink and the size ink must reach 4.5:1, and the light flag must be
            // true exactly when the label ink is white.
            const auto ink = TreemapTileView::textInk(colour);
            QVERIFY2(Contrast::ratio(ink.label, colour) >= 4.5, qPrintable(colour.name()));
            QVERIFY2(Contrast::ratio(ink.size, colour) >= 4.5, qPrintable(colour.name()));
            QCOMPARE(ink.light, ink.label == QColor(Qt::white));
        }
        // The pale green of the light appearance gets dark text; white stays where it reads.
        TreemapTileView grown;
        grown.node = Node{"/a", "a", 100, 100, 1, false};
        // Over a near-white background the grown fill is pale, so dark text must be chosen there.
        QVERIFY(!TreemapTileView::textInk(grown.fillOver(QColor(246, 246, 248))).light);
        QVERIFY(TreemapTileView::textInk(QColor(20, 60, 40)).light);
    }

    // WCAG ratio = (lighter luminance + 0.05) / (darker + 0.05). Black on white gives 1.05 / 0.05
    // = 21, and the same colour twice gives 1. Grey 118 on white gives about 4.54. The lighter
    // colour always goes on top, so the order of the two arguments does not matter.
    void contrastRatios_data() {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(120, 30, 200) << QColor(120, 30, 200) << 1.0;
        QTest::newRow("mid grey on white") << QColor(118, 118, 118) << QColor(Qt::white) << 4.54;
        QTest::newRow("order does not matter") << QColor(Qt::white) << QColor(118, 118, 118) << 4.54;
    }
    void contrastRatios() {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // A tolerance of 0.01 absorbs the rounding in the two-decimal expected values.
        QVERIFY2(std::abs(Contrast::ratio(a, b) - ratio) < 0.01, qPrintable(QString::number(Contrast::ratio(a, b))));
    }

    // The summary shows the change count with a thousands separator, the signed net, and the bytes
    // moved. The second argument counts items without a size change and picks the singular or
    // plural note, with no note at zero. The root crumb is titled "Top"; any other crumb uses the
    // node's name.
    void summaryTexts() {
        const Node folder{"/a", "a", 3'000, -1'000, 1'234, false};
        const QString base = QStringLiteral("1,234 changes \u00B7 \u2212") + q(Fmt::size(1'000)) + QStringLiteral(" net \u00B7 ") +
                             q(Fmt::size(3'000)) + QStringLiteral(" moved");
        QCOMPARE(StorageMapSheet::summary(folder, 0), base);
        QCOMPARE(StorageMapSheet::summary(folder, 1), base + QStringLiteral(" \u00B7 1 item without a size change is not shown"));
        QCOMPARE(StorageMapSheet::summary(folder, 2500),
                 base + QStringLiteral(" \u00B7 2,500 items without a size change are not shown"));
        QCOMPARE(StorageMapSheet::crumbTitle(StorageTree().root()), QStringLiteral("Top"));
        QCOMPARE(StorageMapSheet::crumbTitle(folder), QStringLiteral("a"));
    }

    // The map reads every change of the comparison, not the first page the change lists load.
    void mapsEveryChangeOfTheComparison() {
        Cache cache;
        // One more change than the larger of the two page sizes, so a map that stopped at either
        // page would come up short.
        const std::int64_t count = std::max<std::int64_t>(app::BackupChangesModel::loadLimit, TreemapModel::pageSize) + 1;
        std::vector<ChangeRecord> changes;
        std::int64_t bytes = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            // Files spread over the folders d0 to d39 by i % 40, with sizes 100 + i, so bytes ends
            // up as the exact total the root must report.
            changes.push_back(added("/Users/u/d" + std::to_string(i % 40) + "/f" + std::to_string(i), 100 + i));
            bytes += 100 + i;
        }
        const QString id = cache.seed(changes);
        QCOMPARE(cache.store->changeCount(id.toStdString()), count);
        auto sheet = shownSheet(cache, id);
        QCOMPARE(sheet->page(), QStringLiteral("loading"));
        loaded(sheet->model());
        QCOMPARE(sheet->page(), QStringLiteral("map"));
        QVERIFY(sheet->model().tree());
        QCOMPARE(sheet->model().tree()->root().changeCount, count);
        QCOMPARE(sheet->model().tree()->root().magnitude, bytes);
        // d7 holds the indices 7, 47, 87 and so on: count / 40 full rounds, plus one if the
        // remainder passes 7. For a count of 10,001 that is 250 + 0.
        QCOMPARE(sheet->model().tree()->node("/Users/u/d7")->changeCount, count / 40 + (7 < count % 40 ? 1 : 0));
    }

    // A click on a folder tile opens it; a click on a file selects it; the breadcrumb walks back.
    void clickOpensAFolderAndTheBreadcrumbReturns() {
        Cache cache;
        auto sheet = shownSheet(cache, cache.seed(homeFolder()));
        loaded(sheet->model());
        TreemapView* view = sheet->view();
        // At the root, homeFolder yields exactly two tiles, /Users and /Library.
        QTRY_VERIFY(!view->isLayoutPending() && !view->tiles().empty());
        QCOMPARE(view->tiles().size(), std::size_t{2});
        const auto* users = tileFor(*view, "/Users");
        QVERIFY(users);
        QCOMPARE(users->tooltip().endsWith(QStringLiteral(" \u00B7 click to open")), true);

        QTest::mouseClick(view, Qt::LeftButton, {}, centre(*users));
        QCOMPARE(sheet->model().currentPath(), std::string("/Users"));
        // /Users holds only alex, so opening it leaves a single tile.
        QCOMPARE(view->tiles().size(), std::size_t{1});
        QCOMPARE(view->tiles().front().tile.id, std::string("/Users/alex"));
        QTest::mouseClick(view, Qt::LeftButton, {}, centre(view->tiles().front()));
        QCOMPARE(sheet->model().currentPath(), std::string("/Users/alex"));
        QTest::mouseClick(view, Qt::LeftButton, {}, centre(*tileFor(*view, "/Users/alex/Movies")));
        const auto* trip = tileFor(*view, "/Users/alex/Movies/trip.mov");
        QVERIFY(trip);
        QVERIFY(trip->node && trip->node->isFile);
        // A click on a file selects it and keeps the current folder, which stays
        // /Users/alex/Movies.
        QTest::mouseClick(view, Qt::LeftButton, {}, centre(*trip));
        QCOMPARE(sheet->model().currentPath(), std::string("/Users/alex/Movies"));
        QCOMPARE(sheet->model().selectedPath(), std::optional<std::string>("/Users/alex/Movies/trip.mov"));
        QVERIFY(tileFor(*view, "/Users/alex/Movies/trip.mov")->isSelected);

        std::vector<std::string> crumbs;
        for (const auto& node : sheet->model().breadcrumb()) crumbs.push_back(node.path);
        // The breadcrumb runs from "/" down to the current folder, and clickCrumb takes an index
        // into it; QTRY waits for the move to land.
        QCOMPARE(crumbs, (std::vector<std::string>{"/", "/Users", "/Users/alex", "/Users/alex/Movies"}));
        sheet->clickCrumb(1);
        QTRY_COMPARE(sheet->model().currentPath(), std::string("/Users"));
        QVERIFY(tileFor(*view, "/Users/alex"));
        sheet->clickCrumb(0);
        QTRY_COMPARE(sheet->model().currentPath(), std::string("/"));
        QVERIFY(tileFor(*view, "/Library"));
        QVERIFY(tileFor(*view, "/Users"));
    }

    // Resizing lays the tiles out again once the single-shot timer fires, not on every step.
    void resizeRelaysOutFromATimer() {
        Cache cache;
        auto sheet = shownSheet(cache, cache.seed(homeFolder()));
        loaded(sheet->model());
        TreemapView* view = sheet->view();
        QTRY_VERIFY(!view->isLayoutPending() && !view->tiles().empty());
        // Gives the rightmost tile edge, which equals the view's width while the tiles fill it.
        auto right = [&] {
            double edge = 0;
            for (const auto& tile : view->tiles()) edge = std::max(edge, tile.tile.rect.x + tile.tile.rect.width);
            return edge;
        };
        const double before = right();
        QCOMPARE(before, static_cast<double>(view->width()));
        sheet->resize(sheet->width() + 200, sheet->height());
        QTRY_COMPARE(static_cast<double>(view->width()), before + 200);
        // Right after the resize the view is already wider, but the layout is only pending, so the
        // old tiles still end at the old edge.
        QVERIFY(view->isLayoutPending());
        QCOMPARE(right(), before);
        QTRY_VERIFY(!view->isLayoutPending());
        QCOMPARE(right(), before + 200);
    }

    // Tiles thinner than a pixel are neither painted nor clickable.
    void tilesUnderAPixelAreSkipped() {
        Cache cache;
        // Beside a 1,000,000,000,000-byte file, each 1-byte file would take about a trillionth of
        // the area, far under a pixel, so fewer than 51 tiles are left.
        std::vector<ChangeRecord> changes{added("/big/huge.bin", 1'000'000'000'000)};
        for (int i = 0; i < 50; ++i) changes.push_back(added("/big/tiny" + std::to_string(i), 1));
        auto sheet = shownSheet(cache, cache.seed(changes));
        loaded(sheet->model());
        QVERIFY(sheet->model().open("/big"));
        const auto& tiles = sheet->view()->tiles();
        QVERIFY(!tiles.empty());
        QVERIFY(tiles.size() < 51);
        for (const auto& tile : tiles) QVERIFY(tile.tile.rect.width >= 1 && tile.tile.rect.height >= 1);
    }

    // A build stopped before it ends leaves the model as it was and posts nothing later.
    void cancellingABuildWritesNothing() {
        Cache cache;
        std::vector<ChangeRecord> changes;
        // 30,000 changes in 50 folders, so the build is still loading when cancel is called, as
        // the check after select confirms.
        for (int i = 0; i < 30000; ++i) changes.push_back(added("/d" + std::to_string(i % 50) + "/f" + std::to_string(i), i + 1));
        const QString id = cache.seed(changes);
        TreemapModel model(cache.pool, cache.store);
        model.select(id);
        QVERIFY(model.isLoading());
        // The spies are attached after select, so they count only what happens from the cancel
        // onward.
        QSignalSpy spy(&model, &TreemapModel::changed);
        QSignalSpy tiles(&model, &TreemapModel::tilesChanged);
        model.cancel();
        QVERIFY(!model.isLoading());
        const int afterCancel = spy.count();
        // waitForDone lets the cancelled task end, and the 150 ms wait delivers anything it might
        // have queued; unchanged counts show it posted nothing.
        cache.pool.waitForDone();
        QTest::qWait(150);
        QCOMPARE(spy.count(), afterCancel);
        QCOMPARE(tiles.count(), 0);
        QVERIFY(!model.tree());
        QVERIFY(!model.error());
        QVERIFY(!model.progressText());
        // Selecting again builds it in full.
        model.select(id);
        loaded(model);
        QVERIFY(model.tree());
        QCOMPARE(model.tree()->root().changeCount, 30000);
    }

    // A folder tile always offers to open; one whose contents carry no size opens onto the note
    // that says so, not onto a silent click.
    void aFolderWithNothingSizedInsideOpensOntoItsNote() {
        Cache cache;
        // Tool.app has its own size and one child, Info.plist, without a size, so it is a folder
        // whose contents carry no size. It still offers to open, and opening it gives zero tiles
        // and the "nothing to map" note.
        auto sheet = shownSheet(cache, cache.seed({added("/Apps/Tool.app", 5'000), added("/Apps/Tool.app/Info.plist", std::nullopt),
                                                   added("/Users/alex/a.txt", 3'000)}));
        loaded(sheet->model());
        TreemapView* view = sheet->view();
        QTRY_VERIFY(!view->isLayoutPending() && !view->tiles().empty());
        QTest::mouseClick(view, Qt::LeftButton, {}, centre(*tileFor(*view, "/Apps")));
        const auto* tool = tileFor(*view, "/Apps/Tool.app");
        QVERIFY(tool && tool->isFolder());
        QVERIFY2(tool->tooltip().endsWith(QStringLiteral(" \u00B7 click to open")), qPrintable(tool->tooltip()));
        QTest::mouseClick(view, Qt::LeftButton, {}, centre(*tool));
        QCOMPARE(sheet->model().currentPath(), std::string("/Apps/Tool.app"));
        QTRY_VERIFY(view->tiles().empty());
        QVERIFY(sheet->findChild<QLabel*>(QStringLiteral("summary"))->text().contains(QStringLiteral("nothing to map")));
    }

    // Each case's sheet lives in its own block, so it is destroyed before the next one is made.
    void emptyAndErrorStates() {
        Cache cache;
        {
            // The id matches no seeded comparison, so the model reports an error and the message
            // page says the comparison is no longer in the cache.
            auto sheet = shownSheet(cache, QStringLiteral("/nowhere|/none|key"));
            loaded(sheet->model());
            QCOMPARE(sheet->page(), QStringLiteral("message"));
            QVERIFY(sheet->model().error());
            QVERIFY(sheet->findChild<QLabel*>(QStringLiteral("message"))->text().contains(QStringLiteral("no longer in the cache")));
        }
        {
            // A finished comparison with no changes gives the "Nothing changed" message without an
            // error.
            auto sheet = shownSheet(cache, cache.seed({}));
            loaded(sheet->model());
            QCOMPARE(sheet->page(), QStringLiteral("message"));
            QVERIFY(!sheet->model().error());
            QVERIFY(sheet->findChild<QLabel*>(QStringLiteral("message"))->text().startsWith(QStringLiteral("Nothing changed")));
        }
        {
            // Changes without sizes: the map page explains why there are no tiles.
            auto sheet = shownSheet(cache, cache.seed({added("/a/x", std::nullopt), added("/a/y", 0)}, false));
            loaded(sheet->model());
            QCOMPARE(sheet->page(), QStringLiteral("map"));
            QVERIFY(sheet->view()->tiles().empty());
            QVERIFY(sheet->findChild<QLabel*>(QStringLiteral("summary"))->text().contains(QStringLiteral("nothing to map")));
            QVERIFY(!sheet->findChild<QLabel*>(QStringLiteral("partial"))->isHidden());
        }
    }
};

KESTRIX_APP_TEST(StorageMapTest);

}  // namespace kestrix::apptest

#include "StorageMapTest.moc"
