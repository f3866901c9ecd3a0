/*
 * Keeps one running instance per user and system root. start first tries to send a show request to
 * a listener at the socket path. Failing that, it takes an exclusive flock on a companion lock
 * file and binds a listening socket there. It retries every 50 ms until its patience runs out
 * while another launch holds the lock without listening yet. Each accepted connection gets its own
 * notifier and is read once, then closed; only the exact request from the same user emits
 * showRequested. The destructor closes connections, unlinks the socket it made and releases the
 * lock.
 */
#include "Kestrix/Support/SingleInstance.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix::app {

namespace {

constexpr char request[] = "show\n";
// Five bytes: the terminating zero of the literal is not sent.
constexpr std::size_t requestSize = sizeof(request) - 1;

bool address(const QString& path, sockaddr_un& out) {
    const QByteArray bytes = QFile::encodeName(path);
    out = {};
    out.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero; `out` was zeroed, so the copy leaves one
    // after it.
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) >= sizeof(out.sun_path)) return false;
    std::memcpy(out.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

int localSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#ifdef __APPLE__
    // A request to an instance that just went away must not kill this one.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

// The user on the other end of a connected local socket.
bool peerIsUs(int fd) {
#if defined(__linux__)
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return false;
    return uid == ::geteuid();
#endif
}

// A folder only this user can enter: nobody else can put a socket there or reach ours.
bool isPrivateFolder(const QString& folder) {
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

QString SingleInstance::defaultPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) return {};
    // Hashing the system root gives each root its own socket; the first 16 hex digits of the
    // SHA-256 form the name.
    const QByteArray root = QByteArray::fromStdString(SystemRoot::root().empty() ? "/" : SystemRoot::root());
    const QString key = QString::fromLatin1(QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(16));
    return folder + QStringLiteral("/kestrix-") + key + QStringLiteral(".socket");
}

SingleInstance::SingleInstance(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

SingleInstance::~SingleInstance() {
    for (const auto& [connection, notifier] : connections_) {
        delete notifier;
        ::close(connection);
    }
    if (listener_ >= 0) {
        delete notifier_;
        ::close(listener_);
        ::unlink(QFile::encodeName(path_).constData());
    }
    if (lock_ >= 0) ::close(lock_);  // releases the lock
}

SingleInstance::Outcome SingleInstance::start(std::chrono::milliseconds patience) {
    // Without a private folder for the socket, the instance runs alone, with no socket and no
    // lock.
    if (path_.isEmpty() || !isPrivateFolder(QFileInfo(path_).absolutePath())) return Outcome::alone;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Asking first means a running instance is found before any lock is tried; only if nobody
        // answers does this process try to claim.
        if (askToShow()) return Outcome::shown;
        // A claim taken without a listener (the lock or socket failed) still counts as running
        // alone.
        if (claim()) return listener_ >= 0 ? Outcome::first : Outcome::alone;
        // Another launch holds the claim and is not listening yet.
        if (std::chrono::steady_clock::now() >= deadline) return Outcome::alone;
        QThread::msleep(50);
    }
}

bool SingleInstance::askToShow() const {
    sockaddr_un to{};
    if (!address(path_, to)) return false;
    const int fd = localSocket();
    if (fd < 0) return false;
    bool asked = false;
    // A socket the other instance cannot answer any more refuses the connection.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 && peerIsUs(fd)) {
#ifdef MSG_NOSIGNAL
        constexpr int flags = MSG_NOSIGNAL;
#else
        constexpr int flags = 0;
#endif
        // The send counts only if all five bytes went out in one call, which matches what read
        // accepts.
        asked = ::send(fd, request, requestSize, flags) == static_cast<ssize_t>(requestSize);
    }
    ::close(fd);
    return asked;
}

// True once this process holds the claim (then listening, unless the socket cannot be made);
// false while another process holds it.
bool SingleInstance::claim() {
    if (lock_ < 0) {
        const QByteArray lockPath = QFile::encodeName(path_ + QStringLiteral(".lock"));
        lock_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Failing to open the lock file counts as claimed, so start reports running alone instead
        // of waiting.
        if (lock_ < 0) return true;
    }
    // EWOULDBLOCK means another process holds the lock; any other error counts as claimed without
    // a listener.
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    sockaddr_un at{};
    if (!address(path_, at)) return true;
    const QByteArray file = QFile::encodeName(path_);
    // Holding the claim, any socket at the path is one a crashed instance left.
    struct stat info {};
    if (::lstat(file.constData(), &info) == 0) {
        // Something other than a socket at the path is left in place, and the instance runs
        // without listening.
        if (!S_ISSOCK(info.st_mode)) return true;
        ::unlink(file.constData());
    }
    const int fd = localSocket();
    if (fd < 0) return true;
    // chmod narrows the socket to owner-only access before listen makes it reachable.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::chmod(file.constData(), 0600) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return true;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    listener_ = fd;
    notifier_ = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        ::fcntl(connection, F_SETFD, FD_CLOEXEC);
        // Connections from other users are closed unread.
        if (!peerIsUs(connection)) {
            ::close(connection);
            continue;
        }
        ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) | O_NONBLOCK);
        auto* notifier = new QSocketNotifier(static_cast<qintptr>(connection), QSocketNotifier::Read, this);
        connections_[connection] = notifier;
        connect(notifier, &QSocketNotifier::activated, this, [this, connection] { read(connection); });
    }
}

void SingleInstance::read(int connection) {
    // The request is five bytes, sent at once; anything else, or more, is not a request.
    char buffer[16];
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    // A spurious wakeup with no data keeps the connection open for the next notification; anything
    // else, including end of file, ends it.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    drop(connection);
    if (got == static_cast<ssize_t>(requestSize) && std::memcmp(buffer, request, requestSize) == 0) emit showRequested();
}

void SingleInstance::drop(int connection) {
    const auto found = connections_.find(connection);
    if (found == connections_.end()) return;
    // drop runs from inside the notifier's own activated signal, so it is disabled and deleted
    // later rather than deleted at once.
    found->second->setEnabled(false);
    found->second->deleteLater();
    connections_.erase(found);
    ::close(connection);
}

}  // namespace kestrix::app
