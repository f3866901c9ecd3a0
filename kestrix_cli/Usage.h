// How the program explains itself: the nearest command to a mistyped one, the examples and the
// global options at the foot of every command's help, the man page and the shell completions
// (generated from the same command tree at build time, so they cannot drift from it).
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::cli {

// CLI11's help layout with descriptions wrapped to fit 80 columns.
std::shared_ptr<CLI::Formatter> wrappingFormatter();

// The candidate closest to `typed` by edit distance, when it is close enough to be a slip.
std::optional<std::string> nearestName(std::string_view typed, const std::vector<std::string>& candidates);

// One or two command lines showing a command at work.
const std::vector<std::string>& examplesFor(const std::string& command);

// The foot of a command's help: the global options and the command's examples.
std::string commandFooter(const CLI::App& root, const std::string& command);

// The foot of the program's help: how backups and comparisons are named, everyday tasks and the
// exit statuses.
std::string programFooter();

// Generated documents for the command tree: "man" (roff), "bash" or "zsh". Empty for another kind.
std::string generatedDocument(const CLI::App& root, std::string_view kind);

}  // namespace kestrix::cli
