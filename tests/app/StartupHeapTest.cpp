#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <cstring>

#include "Kestrix/Support/StartupHeap.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

namespace {

bool hugePagesOffered() {
    QFile settings(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return settings.open(QIODevice::ReadOnly) && !settings.readAll().contains("[never]");
}

// The flags of the mapping that holds `address`, as the kernel reports them.
QByteArray mappingFlags(std::uintptr_t address) {
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly)) return {};
    bool inside = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // A mapping starts with its range, "from-to", in hexadecimal.
        const QList<QByteArray> bounds = line.left(line.indexOf(' ')).split('-');
        bool fromOk = false, toOk = false;
        const auto from = bounds.value(0).toULongLong(&fromOk, 16), to = bounds.value(1).toULongLong(&toOk, 16);
        if (bounds.size() == 2 && fromOk && toOk) inside = from <= address && address < to;
        else if (inside && line.startsWith("VmFlags:")) return line.mid(8).trimmed();
    }
    return {};
}

}  // namespace

class StartupHeapTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // The next blocks the program asks for land on the advised pages, not below them.
    void blocksThatFollowLandOnTheAdvisedHugePages() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers bring their own allocator");
#endif
        if (!hugePagesOffered()) QSKIP("this system offers no transparent huge pages");
        if (!qEnvironmentVariableIsSet("KESTRIX_FRESH_HEAP")) {
            // Blocks freed by the tests before this one would be handed out first: the check runs
            // in a process of its own, as the program makes the call on a heap that is still new.
            QProcess fresh;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("KESTRIX_FRESH_HEAP"), QStringLiteral("1"));
            environment.insert(QStringLiteral("KESTRIX_APP_TEST"), QStringLiteral("StartupHeapTest"));
            fresh.setProcessEnvironment(environment);
            fresh.setProcessChannelMode(QProcess::MergedChannels);
            fresh.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
            QVERIFY(fresh.waitForFinished(60'000));
            QVERIFY2(fresh.exitStatus() == QProcess::NormalExit && fresh.exitCode() == 0, fresh.readAll().constData());
            return;
        }
        const app::StartupHeap::Range range = app::StartupHeap::reserve(std::size_t{8} << 20);
        // A block larger than any the test has freed comes from the top of the heap, which now
        // starts on the first advised page.
        constexpr std::size_t size = std::size_t{4} << 20;
        void* block = std::malloc(size);
        QVERIFY(block);
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        std::memset(block, 1, size);
        std::free(block);

        QVERIFY(!range.empty());
        QCOMPARE(at, range.begin);
        QCOMPARE(range.begin % (2u << 20), 0u);
        QCOMPARE(range.end % (2u << 20), 0u);
        QVERIFY(range.end - range.begin >= (6u << 20));
        const QByteArray flags = mappingFlags(range.begin);
        QVERIFY2(flags.split(' ').contains("hg"), flags.constData());
    }

    void aRequestTooLargeToServeOrTooSmallForAHugePageIsRefused() {
        QVERIFY(app::StartupHeap::reserve(std::size_t{64} << 20).empty());
        QVERIFY(app::StartupHeap::reserve(std::size_t{1} << 20).empty());
    }
};

KESTRIX_APP_TEST(StartupHeapTest);

}  // namespace kestrix::apptest

#include "StartupHeapTest.moc"
