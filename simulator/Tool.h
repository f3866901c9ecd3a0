// The simulator run as "tmutil": answers the backup tool's command lines in its output forms.
#pragma once

namespace kestrix::sim::Tool {

// argv[0] is the name the tool was started by; the world is the one KESTRIX_SYSTEM_ROOT names,
// or the one the tool lies in (ROOT/usr/bin/tmutil).
int main(int argc, char** argv);

}  // namespace kestrix::sim::Tool
