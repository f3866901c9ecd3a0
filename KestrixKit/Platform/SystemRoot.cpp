/*
 * Maps system paths onto a root folder taken once from KESTRIX_SYSTEM_ROOT, and back again. With
 * no root set, both directions return the path unchanged.
 */
#include "KestrixKit/Platform/SystemRoot.h"

#include <cstdlib>

namespace kestrix::SystemRoot {

const std::string& root() {
    static const std::string value = [] {
        const char* env = std::getenv("KESTRIX_SYSTEM_ROOT");
        std::string r = env ? env : "";
        while (!r.empty() && r.back() == '/') r.pop_back();
        return r;
    }();
    return value;
}

std::string path(std::string_view absolutePath) {
    const std::string& r = root();
    if (r.empty()) return std::string(absolutePath);
    if (absolutePath.empty() || absolutePath.front() != '/') return r + "/" + std::string(absolutePath);
    return r + std::string(absolutePath);
}

std::string strip(std::string_view hostPath) {
    const std::string& r = root();
    if (r.empty()) return std::string(hostPath);
    if (hostPath.size() >= r.size() && hostPath.substr(0, r.size()) == r &&
        (hostPath.size() == r.size() || hostPath[r.size()] == '/')) {
        std::string rest(hostPath.substr(r.size()));
        return rest.empty() ? "/" : rest;
    }
    return std::string(hostPath);
}

}  // namespace kestrix::SystemRoot
