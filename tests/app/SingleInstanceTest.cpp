#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Kestrix/Shell/KestrixApp.h"
#include "Kestrix/Support/SingleInstance.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/RecordingServices.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::SingleInstance;
using Outcome = SingleInstance::Outcome;

namespace {

constexpr std::chrono::milliseconds noPatience{0};

sockaddr_un addressOf(const QString& path) {
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const QByteArray file = QFile::encodeName(path);
    std::memcpy(at.sun_path, file.constData(), static_cast<std::size_t>(file.size()));
    return at;
}

// A connection to `path` that says `message` and closes.
bool say(const QString& path, const QByteArray& message) {
    const sockaddr_un to = addressOf(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool said = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                      ::send(fd, message.constData(), static_cast<std::size_t>(message.size()), 0) == message.size();
    ::close(fd);
    return said;
}

// What a crashed instance leaves: a socket file nobody listens at.
void leaveStaleSocket(const QString& path) {
    const sockaddr_un at = addressOf(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0);
    ::close(fd);
    QVERIFY(QFile::exists(path));
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // The first launch listens; the second asks it to show itself and is told to exit; another
    // system root is another meeting place.
    void secondLaunchAsksTheFirst() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("kestrix.socket"));
        SingleInstance first(path);
        QCOMPARE(first.start(noPatience), Outcome::first);
        QVERIFY(first.isListening());
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        SingleInstance second(path);
        QCOMPARE(second.start(noPatience), Outcome::shown);
        QVERIFY(!second.isListening());
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.count(), 1);

        SingleInstance elsewhere(folder.filePath(QStringLiteral("other-root.socket")));
        QCOMPARE(elsewhere.start(noPatience), Outcome::first);
    }

    // The running application answers with its window.
    void requestRaisesTheWindow() {
        ScriptedMachine machine;
        RecordingServices platform;
        app::KestrixApp kestrix(platform, machine.sources());
        QTemporaryDir folder;
        SingleInstance instance(folder.filePath(QStringLiteral("kestrix.socket")));
        QCOMPARE(instance.start(noPatience), Outcome::first);
        kestrix.answerLaterLaunches(instance);
        QSignalSpy shown(&instance, &SingleInstance::showRequested);
        const int before = platform.activations;
        SingleInstance later(instance.path());
        QCOMPARE(later.start(noPatience), Outcome::shown);
        QVERIFY(shown.wait(5000));
        QCOMPARE(platform.activations, before + 1);
        QVERIFY(kestrix.pool().waitForDone(20000));
    }

    // A socket left by an instance that crashed is replaced, and the new one answers.
    void staleSocketIsReplaced() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("kestrix.socket"));
        leaveStaleSocket(path);
        SingleInstance first(path);
        QCOMPARE(first.start(noPatience), Outcome::first);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        SingleInstance second(path);
        QCOMPARE(second.start(noPatience), Outcome::shown);
        QVERIFY(shown.wait(5000));
    }

    // Only "show yourself" passes: anything else is dropped, and the next real request still works.
    void onlyTheRequestPasses() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("kestrix.socket"));
        SingleInstance first(path);
        QCOMPARE(first.start(noPatience), Outcome::first);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QVERIFY(say(path, QByteArrayLiteral("open /etc/passwd\n")));
        QVERIFY(say(path, QByteArrayLiteral("show\nshow\n")));
        QVERIFY(!shown.wait(300));
        QVERIFY(say(path, QByteArrayLiteral("show\n")));
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.count(), 1);
    }

    // A folder others can write to is no place to meet: the application runs on its own rather
    // than trust a socket someone else could have put there. So is a socket path too long to bind.
    void noPrivateFolderMeansAlone() {
        QTemporaryDir folder;
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
        SingleInstance shared(folder.filePath(QStringLiteral("kestrix.socket")));
        QCOMPARE(shared.start(noPatience), Outcome::alone);
        QVERIFY(!shared.isListening());

        QTemporaryDir privateFolder;
        SingleInstance tooLong(privateFolder.filePath(QString(200, QLatin1Char('k'))));
        QCOMPARE(tooLong.start(noPatience), Outcome::alone);
        SingleInstance none{QString()};
        QCOMPARE(none.start(noPatience), Outcome::alone);
    }
};

KESTRIX_APP_TEST(SingleInstanceTest);

}  // namespace kestrix::apptest

#include "SingleInstanceTest.moc"
