// kestrix-sim: one program, two faces. Started under the name "tmutil" (the link in a world's
// /usr/bin) it is the backup tool; under any other name it builds and drives worlds.
#include <cstring>

#include "simulator/Commands.h"
#include "simulator/Tool.h"

int main(int argc, char** argv) {
    const char* name = argc > 0 && argv[0] ? argv[0] : "";
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    if (std::strcmp(name, "tmutil") == 0) return kestrix::sim::Tool::main(argc, argv);
    return kestrix::sim::Commands::main(argc, argv);
}
