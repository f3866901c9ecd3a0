/*
 * Registers each group of commands on one Cli object, then runs it with the process arguments and
 * returns its result as the exit status.
 */
#include "kestrix_cli/Cli.h"
#include "kestrix_cli/InsightCommands.h"

int main(int argc, char** argv) {
    kestrix::cli::Cli cli;
    kestrix::cli::addToolCommands(cli);
    kestrix::cli::addComparisonCommands(cli);
    kestrix::cli::addFileToolsCommands(cli);
    kestrix::cli::addInsightCommands(cli);
    kestrix::cli::addHelperCommands(cli);
    return cli.main(argc, argv);
}
