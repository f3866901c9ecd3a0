// The core speaks UTF-8 in std::string; the screens speak QString.
#pragma once

#include <QString>

#include <string_view>

namespace kestrix::app {

inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace kestrix::app
