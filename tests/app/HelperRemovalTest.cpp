/*
 * Tests removal of the privileged helper: the confirmation, the privileged uninstall, the result
 * alert and what its buttons do, the menu entry, and the message box and presenter that show
 * alerts. RemovalRig places an executable script at the privileged shell's path under the machine
 * root. The script records its arguments, sleeps when a flag file exists, and then runs the answer
 * text chosen by the test. The rig installs the helper and owns a HelperRemoval wired to recording
 * services, recording alerts and a private thread pool. Tests call confirmAndUninstall, answer
 * alerts by button index and wait on removalFinished.
 */
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <optional>

#include "Kestrix/Shell/HelperRemoval.h"
#include "Kestrix/Shell/MainWindow.h"
#include "Kestrix/Shell/UpdaterController.h"
#include "Kestrix/Support/AlertPresenter.h"
#include "KestrixKit/Platform/HelperSetup.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/RecordingAlerts.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::Alert;
using app::HelperRemoval;

namespace {

// Text of the confirmation alert; it heads every case's list of alert messages.
const QString confirmMessage = QStringLiteral("Remove Kestrix\u2019s helper?");

// Creates the parent directories, writes the text, then grants the owner read, write and execute
// so the file can run as a program. None of these steps is checked for failure.
void writeExecutable(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A machine whose privileged shell is a stand-in: it records its arguments, waits a second with the
// flag "shell-slow" (the prompt staying up), and then answers as the test says.
struct RemovalRig {
    // The default answer makes the shell succeed. The tool path is chosen by platform kind, so the
    // same rig works whether the shell goes through osascript or pkexec.
    explicit RemovalRig(const QString& answer = QStringLiteral("exit 0\n")) {
        const QString tool = QString::fromLatin1(PrivilegedShell::platformKind == PrivilegedShell::Kind::appleScript
                                                     ? PrivilegedShell::osascriptPath.data()
                                                     : PrivilegedShell::pkexecPath.data());
        // The script writes each argument on its own line to shell-args, sleeps a second if
        // shell-slow exists, and then runs the appended answer. Its exit status and stderr are
        // what the removal sees.
        writeExecutable(root() + tool,
                        QStringLiteral("#!/bin/sh\n"
                                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1/shell-args'\n"
                                       "[ -f '%1/shell-slow' ] && sleep 1\n")
                                .arg(root())
                                .toUtf8() +
                            answer.toUtf8());
        // The helper starts installed, so removal has something to remove.
        installHelper(true);
    }
    QString root() const { return machine.root(); }
    QString helperPath() const { return root() + QString::fromLatin1(HelperSetup::helperExecutablePath.data()); }
    // The helper's presence is only the existence of this file; the menu entry's enabled state
    // tracks it.
    void installHelper(bool installed) const {
        if (installed) writeExecutable(helperPath(), "#!/bin/sh\n");
        else QFile::remove(helperPath());
    }
    // The uninstall script's presence selects the script form of the command, matching
    // expectedArguments(true).
    void installScript() const {
        writeExecutable(root() + QString::fromLatin1(HelperSetup::uninstallScriptPath.data()), "#!/bin/sh\n");
    }
    // The shell's arguments, or none when it never ran.
    std::optional<QStringList> shellArguments() const {
        QFile file(root() + QStringLiteral("/shell-args"));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // printf ends every argument with a newline, so splitting leaves one empty tail: "a\nb\n"
        // gives ["a","b",""], trimmed to ["a","b"].
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
        return lines;
    }
    // Builds the command the same way the removal should, from the script flag, the platform
    // service manager and the root, and wraps it in the shell's own argument form.
    QStringList expectedArguments(bool script) const {
        QStringList out;
        const std::string command = HelperSetup::uninstallCommand(script, HelperSetup::platformServiceManager,
                                                                  root().toStdString());
        for (const auto& argument : PrivilegedShell::arguments(PrivilegedShell::platformKind, command)) {
            out << QString::fromStdString(argument);
        }
        return out;
    }

    ScriptedMachine machine;
    RecordingServices platform;
    RecordingAlerts alerts;
    QThreadPool pool;
    // Declared last because members are built in declaration order: machine, platform, alerts and
    // pool must exist before removal takes them. Destruction in reverse order also removes removal
    // before the pool it runs on.
    HelperRemoval removal{helperPath().toStdString(), machine.sources().uninstallHelper, platform, alerts, pool};
};

QStringList entries(QMenu* menu) {
    QStringList out;
    // Separators show as a dash so the whole menu compares as one list.
    for (QAction* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return out;
}

QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
    }
    return nullptr;
}

// What a label shows, whichever way it reads its text.
QString shownText(const QLabel* label) {
    QTextDocument document;
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
        document.setHtml(label->text());
    } else {
        document.setPlainText(label->text());
    }
    return document.toPlainText();
}

}  // namespace

class HelperRemovalTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // The whole flow against the recording shell: what is asked, what runs, what is said, and
    // whether the application reveals itself and quits.
    void removalFlow() {
        struct Case {
            const char* name;
            bool script;
            QString answer;
            int confirm;
            QStringList alerts;
            QString informative;
            // confirm and resultButton are button indexes passed to answer; a confirm of -1 closes
            // the confirmation without choosing Remove or Cancel.
            int resultButton;  // -1: the result alert is left as it is
            QStringList revealed;
            int quits;
        };
        const QString removed = QStringLiteral("Helper removed");
        const QString failed = QStringLiteral("Couldn\u2019t remove the helper");
        // Only a confirm of 0 runs the shell. Exit 126 with a dismissed-request message adds no
        // result alert. Text on stderr becomes the failure's informative text, a silent failure
        // gets a generic sentence, and the script cases reveal the app before quitting.
        const QList<Case> cases = {
            {"cancelled", true, QStringLiteral("exit 0\n"), 1, {confirmMessage}, {}, -1, {}, 0},
            {"closedOtherwise", true, QStringLiteral("exit 0\n"), -1, {confirmMessage}, {}, -1, {}, 0},
            {"removedRevealAndQuit", true, QStringLiteral("exit 0\n"), 0, {confirmMessage, removed},
             QStringLiteral("The background helper and its files are gone. Quit Kestrix and drag it from your "
                            "Applications folder to the Trash to finish removing it."),
             0, {QStringLiteral("/Applications/Kestrix.app")}, 1},
            {"removedInlineQuitOnly", false, QStringLiteral("exit 0\n"), 0, {confirmMessage, removed}, {}, 1, {}, 1},
            {"promptDismissed", true,
             QStringLiteral("echo 'Error executing command as another user: Request dismissed' >&2; exit 126\n"),
             0, {confirmMessage}, {}, -1, {}, 0},
            {"failedWithReason", false,
             QStringLiteral("echo 'rm: cannot remove: Read-only file system' >&2; exit 1\n"), 0,
             {confirmMessage, failed}, QStringLiteral("rm: cannot remove: Read-only file system"), 0, {}, 0},
            {"failedSilently", true, QStringLiteral("exit 1\n"), 0, {confirmMessage, failed},
             QStringLiteral("The uninstall didn\u2019t complete."), 0, {}, 0},
        };
        for (const auto& c : cases) {
            // A fresh rig per case keeps shell-args and the recorded calls from leaking between
            // cases.
            RemovalRig rig(c.answer);
            if (c.script) rig.installScript();
            QSignalSpy finished(&rig.removal, &HelperRemoval::removalFinished);
            rig.removal.confirmAndUninstall();
            QCOMPARE(rig.alerts.current(), HelperRemoval::confirmation());
            rig.alerts.answer(c.confirm);
            if (c.confirm == 0) {
                QVERIFY2(finished.wait(10000), c.name);
                QCOMPARE(rig.shellArguments(), std::optional<QStringList>(rig.expectedArguments(c.script)));
            } else {
                // The shell never ran, so there is no signal to wait on; a short pause gives any
                // stray start time to write shell-args.
                QTest::qWait(50);
                QVERIFY2(!rig.shellArguments(), c.name);
            }
            QVERIFY2(rig.alerts.messages() == c.alerts, qPrintable(rig.alerts.messages().join(" | ")));
            if (!c.informative.isEmpty()) QCOMPARE(rig.alerts.current()->informativeText, c.informative);
            // Answering the result alert is what triggers reveal and quit, so both are checked
            // only afterwards.
            if (c.resultButton >= 0) rig.alerts.answer(c.resultButton);
            QVERIFY2(rig.platform.revealed == c.revealed, c.name);
            QVERIFY2(rig.platform.quits == c.quits, c.name);
            QVERIFY(!rig.removal.isRemoving());
        }
    }

    // The prompt may stay up for minutes: the removal waits on a pool thread while the UI goes on,
    // and a second request meanwhile starts nothing.
    void theWindowNeverWaitsForThePrompt() {
        RemovalRig rig;
        // The flag file makes the script sleep a second while the removal is running, which stands
        // for a password prompt left open.
        rig.machine.setFlag(QStringLiteral("shell-slow"), true);
        QSignalSpy finished(&rig.removal, &HelperRemoval::removalFinished);
        rig.removal.confirmAndUninstall();
        QElapsedTimer timer;
        timer.start();
        rig.alerts.answer(0);
        // Answering must return well before the one-second sleep; otherwise the shell ran on this
        // thread.
        QVERIFY2(timer.elapsed() < 500, "the removal ran on the UI thread");
        QVERIFY(rig.removal.isRemoving());
        // A second request while removing shows no new alert, so shown keeps its single
        // confirmation.
        rig.removal.confirmAndUninstall();
        QCOMPARE(rig.alerts.shown.size(), 1);
        QVERIFY(finished.wait(10000));
        QCOMPARE(rig.alerts.current()->message, QStringLiteral("Helper removed"));
        QVERIFY(!rig.removal.isRemoving());
    }

    // "Uninstall Kestrix…" sits after About and "Check for Updates…", and follows the helper's file
    // each time the menu opens.
    void menuEntryFollowsTheInstalledHelper() {
        RemovalRig rig;
        // Removing the helper before the window is built leaves the entry disabled from the start.
        rig.installHelper(false);
        QThreadPool pool;
        app::AppModel model(rig.machine.sources(), rig.platform, pool);
        app::DiagnosticsModel diagnostics(model);
        app::MainWindow window(model, diagnostics, rig.platform);
        app::UpdaterController updater(rig.platform, rig.alerts, QStringLiteral("0.1.0"));
        window.addAppCommands(updater, rig.removal);
        QMenu* menu = window.appMenu();
        QCOMPARE(menu->title(), QStringLiteral("Kestrix"));
        QCOMPARE(entries(menu), (QStringList{"Check for Updates\u2026", "—", "Uninstall Kestrix\u2026", "—", "Quit"}));
        QAction* uninstall = action(menu, QStringLiteral("Uninstall Kestrix\u2026"));
        QVERIFY(!uninstall->isEnabled());

        rig.installHelper(true);
        // Emitting aboutToShow by hand triggers the same recheck that opening the menu does.
        emit menu->aboutToShow();
        QVERIFY(uninstall->isEnabled());
        uninstall->trigger();
        QCOMPARE(rig.alerts.current()->message, confirmMessage);
        // Index 1 cancels, so the shell never runs.
        rig.alerts.answer(1);

        rig.installHelper(false);
        emit menu->aboutToShow();
        QVERIFY(!uninstall->isEnabled());
    }

    // The message box carries the alert's texts as they read, whatever they hold, and its buttons
    // in order with their roles.
    void messageBoxShowsTheAlert() {
        const Alert confirmation = HelperRemoval::confirmation();
        std::unique_ptr<QMessageBox> box(app::messageBox(confirmation));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->text(), confirmMessage);
        QCOMPARE(box->informativeText(),
                 QStringLiteral("This unloads and deletes the privileged background helper and the files it installed. "
                                "You\u2019ll be asked for your administrator password, and per-backup sizes will stop "
                                "working unless you reinstall.\n\nAfterward, quit and drag Kestrix to the Trash to finish."));
        const auto buttons = box->buttons();
        QCOMPARE(buttons.size(), 2);
        QAbstractButton* remove = nullptr;
        QAbstractButton* cancel = nullptr;
        // alertIndex maps each button back to its index in the alert, which is how answers reach
        // callers.
        for (QAbstractButton* b : buttons) (app::alertIndex(b) == 0 ? remove : cancel) = b;
        QCOMPARE(remove->text(), QStringLiteral("Remove Helper\u2026"));
        QCOMPARE(box->buttonRole(remove), QMessageBox::AcceptRole);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(box->buttonRole(cancel), QMessageBox::RejectRole);
        QCOMPARE(box->defaultButton(), remove);
        QCOMPARE(box->escapeButton(), cancel);

        // "&" is an ampersand on the button, not a mnemonic that swallows it.
        std::unique_ptr<QMessageBox> result(app::messageBox(*HelperRemoval::resultAlert(std::nullopt)));
        for (QAbstractButton* b : result->buttons()) {
            if (app::alertIndex(b) != 0) continue;
            // "&&" in button text displays as one ampersand instead of marking a mnemonic.
            QCOMPARE(b->text(), QStringLiteral("Reveal in Finder && Quit"));
        }

        // A reason from outside shown as its characters, never as markup.
        const Alert failure = *HelperRemoval::resultAlert(std::string("rm: <b>/x</b> & <i>y</i>"));
        std::unique_ptr<QMessageBox> failed(app::messageBox(failure));
        auto* informative = failed->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(shownText(informative), QStringLiteral("rm: <b>/x</b> & <i>y</i>"));
        // A cancelled uninstall produces no result alert at all.
        QCOMPARE(HelperRemoval::resultAlert(std::string(HelperSetup::cancelled)), std::nullopt);
    }

    // The application's presenter: the answer is the alert's own button index; a dismissed alert
    // gives none.
    void presenterAnswersWithTheButtonChosen() {
        // The offscreen platform says so for every dialog it shows.
        const char* offscreenNote = "This plugin does not support propagateSizeHints()";
        app::MessageBoxPresenter presenter;
        QList<int> answers;
        // ignoreMessage consumes one occurrence, so it is repeated before each dialog is
        // presented.
        QTest::ignoreMessage(QtWarningMsg, offscreenNote);
        presenter.present(*HelperRemoval::resultAlert(std::nullopt), [&](int button) { answers << button; });
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr);
        QVERIFY(box->isModal());
        for (QAbstractButton* b : box->buttons()) {
            // Clicking "Quit" must report index 1, the alert's own button index, rather than a
            // message-box code.
            if (b->text() == QStringLiteral("Quit")) b->click();
        }
        QCOMPARE(answers, QList<int>{1});

        QTest::ignoreMessage(QtWarningMsg, offscreenNote);
        const int id = presenter.present(HelperRemoval::confirmation(), [&](int button) { answers << button; });
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        // Dismissing closes the dialog without calling the callback, so answers keeps its single
        // entry.
        presenter.dismiss(id);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(answers, QList<int>{1});
    }
};

KESTRIX_APP_TEST(HelperRemovalTest);

}  // namespace kestrix::apptest

#include "HelperRemovalTest.moc"
