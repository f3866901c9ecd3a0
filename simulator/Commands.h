// The simulator's own commands: create a world, change its live source, take a backup now, and
// grant or withdraw Full Disk Access.
#pragma once

namespace kestrix::sim::Commands {

int main(int argc, char** argv);

}  // namespace kestrix::sim::Commands
