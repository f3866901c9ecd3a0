// The person's home folder on the machine Kestrix watches, where file dialogs start: inside the
// system root when that is a simulated machine with the user's folder, otherwise this user's own.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <string>

#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix::app {

inline QString homeFolder(const std::string& userName) {
    if (!SystemRoot::root().empty() && !userName.empty()) {
        const QString simulated = QString::fromStdString(SystemRoot::path("/Users/" + userName));
        if (QFileInfo(simulated).isDir()) return simulated;
    }
    return QDir::homePath();
}

}  // namespace kestrix::app
