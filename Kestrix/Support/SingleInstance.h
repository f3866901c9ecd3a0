// One running application per person and machine: a later launch asks the running one to show its
// window and exits. They meet at a local socket in the user's own runtime folder, named after the
// system root (so simulated machines and tests each have their own). Only "show yourself" passes;
// a connection from another user is closed unread.
//
// Plain POSIX sockets on both systems, not Qt Network: the window's start does not pay for loading
// the network stack.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <map>

class QSocketNotifier;

namespace kestrix::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        first,  // no other instance: this one now listens for later launches
        shown,  // another instance runs and was asked to show itself: this one should exit
        alone,  // no private place to meet, or the other instance never answered: run anyway
    };

    // The socket for this user and system root, or "" when the user has no private runtime folder.
    static QString defaultPath();

    explicit SingleInstance(QString path, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to show itself, or becomes the one that is asked. An instance that
    // is still starting is given `patience` to begin listening. A socket left by one that crashed
    // is replaced.
    Outcome start(std::chrono::milliseconds patience = std::chrono::seconds(2));
    bool isListening() const { return listener_ >= 0; }
    const QString& path() const { return path_; }

signals:
    // A later launch asked for the window.
    void showRequested();

private:
    bool askToShow() const;
    bool claim();
    void accept();
    void read(int connection);
    void drop(int connection);

    QString path_;
    int lock_ = -1;
    int listener_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::map<int, QSocketNotifier*> connections_;
};

}  // namespace kestrix::app
