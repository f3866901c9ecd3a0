// The one seam through which every fixed location of the operating system is reached.
//
// The root is "/" unless KESTRIX_SYSTEM_ROOT names another folder. It is read once, at first use,
// so a program that wants another root (the CLI's --root) sets the variable before anything else
// runs; child processes inherit it and find the same world.
#pragma once

#include <string>
#include <string_view>

namespace kestrix::SystemRoot {

// The root folder without a trailing slash; "" stands for "/".
const std::string& root();

// The location of an absolute system path under the root: path("/usr/bin/tmutil").
std::string path(std::string_view absolutePath);

// The reverse of path(): a path under the root made absolute to the simulated system again.
// Paths outside the root come back unchanged.
std::string strip(std::string_view hostPath);

}  // namespace kestrix::SystemRoot
