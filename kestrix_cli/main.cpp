#include "kestrix_cli/Cli.h"

int main(int argc, char** argv) {
    kestrix::cli::Cli cli;
    kestrix::cli::addToolCommands(cli);
    return cli.main(argc, argv);
}
