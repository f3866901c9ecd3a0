/*
 * Builds the tool's help text, man page and shell completion scripts from the CLI11 command tree,
 * and suggests the nearest command name for a mistyped one. WrappingFormatter and twoColumns lay
 * help out in fixed columns (names in the first 26, descriptions wrapped to 80), and every
 * generator reads the same tree through commands() and visibleOptions(), so hidden options appear
 * in none of them. Per-command examples come from one static table that the help footer and the
 * man page both read, and programFooter supplies text that manPage also reuses as its NOTES
 * section. generatedDocument picks the man, bash or zsh generator by name.
 */
#include "kestrix_cli/Usage.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "kestrix_cli/BackupNames.h"
#include "kestrix_cli/Terminal.h"

namespace kestrix::cli {

namespace {

// Levenshtein distance kept in one row: row[j] holds the distance from a's first i characters to
// b's first j, and diagonal keeps the previous row's value at j−1. For example, "stauts" and
// "status" give 2.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Descriptions start at this column, and names wider than 22 columns push their description to the
// next line.
constexpr std::size_t kNameColumn = 26;
constexpr std::size_t kHelpWidth = 80;

// "  name      description", the description wrapped into the right-hand column.
std::string twoColumns(const std::string& name, const std::string& description) {
    std::string out = "  " + name;
    // Counts display columns rather than bytes, so multibyte names still line up.
    const std::size_t used = 2 + Terminal::displayWidth(name);
    bool first = true;
    // For a name like "--watch", used is 9, so 17 spaces of padding start the description at
    // column 26.
    if (used + 2 > kNameColumn) {
        out += "\n";
        first = false;
    }
    // Descriptions wrap to 54 columns, the room left of the 80-column help width.
    for (const auto& line : Terminal::wrap(description, kHelpWidth - kNameColumn)) {
        out += first ? std::string(kNameColumn - used, ' ') : std::string(kNameColumn, ' ');
        out += line + "\n";
        first = false;
    }
    return out;
}

// Overrides CLI11's layout for descriptions, subcommand lists and option lists; other parts keep
// CLI11's defaults.
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_description(const CLI::App* app) const override {
        std::string out;
        for (const auto& line : Terminal::wrap(app->get_description(), kHelpWidth)) out += line + "\n";
        return out;
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        return twoColumns(sub->get_display_name(true), sub->get_description());
    }
    std::string make_option(const CLI::Option* opt, bool positional) const override {
        return twoColumns(make_option_name(opt, positional) + make_option_opts(opt), make_option_desc(opt));
    }
};

std::vector<const CLI::App*> commands(const CLI::App& root) {
    return root.get_subcommands([](const CLI::App*) { return true; });
}

// CLI11 hides options whose group is empty, so this keeps just the options shown in help.
std::vector<const CLI::Option*> visibleOptions(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return !o->get_group().empty(); });
}

// "--depth N" / "-n, --lines N" / "FROM".
std::string optionSynopsis(const CLI::Option& o) {
    // Positional arguments appear by name only, such as "FROM".
    if (o.get_positional()) return o.get_name(true);
    std::string names;
    for (const auto& s : o.get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const auto& l : o.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    std::string type = o.get_type_name();
    // Keeps the type name only up to its first colon.
    type = type.substr(0, type.find(':'));
    // Flags expect no value, so they get no type after their names.
    if (o.get_expected_max() > 0 && !type.empty()) names += " " + type;
    return names;
}

std::string commandSynopsis(const CLI::App& command) {
    std::string out = "kestrix-cli " + command.get_name();
    // The visible options are fetched twice: once for the marker, once to list positionals.
    if (!visibleOptions(command).empty()) out += " [OPTIONS]";
    for (const auto* o : visibleOptions(command)) {
        if (!o->get_positional()) continue;
        std::string name = o->get_name(true);
        // An argument that takes several values is marked with "...". Required ones appear bare
        // and optional ones in brackets.
        if (o->get_expected_max() > 1) name += "...";
        out += " " + (o->get_required() ? name : "[" + name + "]");
    }
    return out;
}

const std::map<std::string, std::vector<std::string>>& examples() {
    // Keyed by command name. The same lines appear in the --help footer and the man page.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"status", {"kestrix-cli status", "kestrix-cli status --watch"}},
        {"settings", {"kestrix-cli settings", "kestrix-cli --json settings"}},
        {"backups", {"kestrix-cli backups", "kestrix-cli backups --long"}},
        {"start-backup", {"kestrix-cli start-backup --watch"}},
        {"stop-backup", {"kestrix-cli stop-backup"}},
        {"compare", {"kestrix-cli compare", "kestrix-cli compare latest~5 latest --unlimited"}},
        {"comparisons", {"kestrix-cli comparisons"}},
        {"changes",
         {"kestrix-cli changes 1a2b3c4d --kind added", "kestrix-cli changes 1a2b --search report --offset 50",
          "kestrix-cli changes 1a2b --format csv > changes.csv"}},
        {"rollups", {"kestrix-cli rollups 1a2b3c4d --limit 10"}},
        {"search", {"kestrix-cli search report", "kestrix-cli search \"tax 2026\" --limit 10"}},
        {"path-history", {"kestrix-cli path-history /Users/alex/Documents/report.pdf"}},
        {"backfill", {"kestrix-cli backfill", "kestrix-cli backfill --quiet --concurrency 1"}},
        {"forget", {"kestrix-cli forget 1a2b3c4d"}},
        {"history", {"kestrix-cli history ~/Documents/report.pdf"}},
        {"export-version",
         {"kestrix-cli export-version ~/report.pdf --from-backup latest~3 --to old.pdf"}},
        {"exclusions", {"kestrix-cli exclusions ~/Movies ~/Downloads"}},
        {"exclude", {"kestrix-cli exclude ~/Movies"}},
        {"include", {"kestrix-cli include ~/Movies"}},
        {"tree", {"kestrix-cli tree 1a2b3c4d", "kestrix-cli tree 1a2b3c4d /Users/alex"}},
        {"treemap", {"kestrix-cli treemap 1a2b3c4d --width 800 --height 600"}},
        {"diagnose", {"kestrix-cli diagnose", "kestrix-cli diagnose --to ~/Desktop/tm-diagnostics"}},
        {"bench", {"kestrix-cli bench --to ~/Desktop"}},
        {"manifest", {"kestrix-cli manifest"}},
        {"permission", {"kestrix-cli permission"}},
        {"health", {"kestrix-cli health", "kestrix-cli health --exit-status || echo \"needs attention\""}},
        {"overview", {"kestrix-cli overview"}},
        {"helper-status", {"kestrix-cli helper-status -n 20"}},
    };
    return table;
}

std::string globalOptionsText(const CLI::App& root) {
    std::ostringstream out;
    for (const auto* o : visibleOptions(root)) {
        // Skips the option whose only long name is "help".
        if (o->get_lnames() == std::vector<std::string>{"help"}) continue;
        out << twoColumns(optionSynopsis(*o), o->get_description());
    }
    return out.str();
}

// Text for roff: backslashes doubled, a leading dot or quote escaped.
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // A leading dot or apostrophe would be read by roff as a request; "\&" makes it plain text.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

// Text inside a single-quoted shell word; for zsh also inside an _arguments description.
std::string quoted(std::string_view text, bool zshDescription) {
    std::string out;
    for (char c : text) {
        // A single-quoted shell word cannot contain a quote, so the word is closed, an escaped
        // quote added, and the word reopened.
        if (c == '\'') out += "'\\''";
        else if (zshDescription && (c == '[' || c == ']' || c == ':' || c == '\\')) out += std::string("\\") + c;
        else out += c;
    }
    return out;
}

bool takesPath(const CLI::Option& o) {
    // Long options with these names get file completion in zsh.
    static const std::vector<std::string> pathOptions = {"root", "db", "to", "file"};
    for (const auto& l : o.get_lnames()) {
        if (std::find(pathOptions.begin(), pathOptions.end(), l) != pathOptions.end()) return true;
    }
    return false;
}

std::string manPage(const CLI::App& root) {
    std::ostringstream out;
    std::string summary = root.get_description();
    // Drops the part of the description up to the em dash: the dash is 3 bytes in UTF-8, plus 1
    // for the space, hence 4.
    if (const auto dash = summary.find("\u2014 "); dash != std::string::npos) summary = summary.substr(dash + 4);
    out << ".TH KESTRIX-CLI 1\n.SH NAME\nkestrix\\-cli \\- " << roff(summary) << "\n";
    out << ".SH SYNOPSIS\n\\fBkestrix\\-cli\\fR [\\fB\\-\\-root\\fR \\fIDIR\\fR] [\\fB\\-\\-json\\fR] [\\fB\\-\\-db\\fR "
           "\\fIFILE\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR]\n";
    out << ".SH GLOBAL OPTIONS\n";
    for (const auto* o : visibleOptions(root)) out << ".TP\n\\fB" << roff(optionSynopsis(*o)) << "\\fR\n" << roff(o->get_description()) << "\n";
    out << ".SH COMMANDS\n";
    for (const auto* c : commands(root)) {
        out << ".SS " << roff(commandSynopsis(*c)) << "\n" << roff(c->get_description()) << "\n";
        for (const auto* o : visibleOptions(*c)) {
            if (o->get_lnames() == std::vector<std::string>{"help"}) continue;
            out << ".TP\n\\fB" << roff(optionSynopsis(*o)) << "\\fR\n" << roff(o->get_description()) << "\n";
        }
        // Each example becomes its own indented bold paragraph under its command.
        for (const auto& e : examplesFor(c->get_name())) out << ".PP\n.RS\n\\fB" << roff(e) << "\\fR\n.RE\n";
    }
    std::istringstream footer(programFooter());
    std::string line;
    out << ".SH NOTES\n.nf\n";
    while (std::getline(footer, line)) out << roff(line) << "\n";
    out << ".fi\n.SH ENVIRONMENT\n.TP\n\\fBKESTRIX_SYSTEM_ROOT\\fR\nThe system root, as \\fB\\-\\-root\\fR.\n"
        << ".TP\n\\fBNO_COLOR\\fR\nWhen set, output is never coloured.\n";
    return out.str();
}

std::string bashCompletion(const CLI::App& root) {
    std::ostringstream out;
    std::string names, globals;
    for (const auto* c : commands(root)) names += (names.empty() ? "" : " ") + c->get_name();
    for (const auto* o : visibleOptions(root)) {
        for (const auto& l : o->get_lnames()) globals += " --" + l;
    }
    // The generated function skips option words and the value after --root or --db, and takes the
    // first other word as the command; the value-taking options then complete directories or
    // files.
    out << "# bash completion for kestrix-cli, generated from its command tree\n"
        << "_kestrix_cli() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd= i opts=\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        case ${COMP_WORDS[i]} in\n"
        << "            --root|--db) ((i++)) ;;\n"
        << "            -*) ;;\n"
        << "            *) cmd=${COMP_WORDS[i]}; break ;;\n"
        << "        esac\n"
        << "    done\n"
        << "    case $prev in\n"
        << "        --root) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
        << "        --db|--to|--file) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
        << "    esac\n"
        << "    if [[ -z $cmd ]]; then\n"
        << "        COMPREPLY=($(compgen -W '" << names << globals << " --version' -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    case $cmd in\n";
    // Each command gets a case arm setting opts to its own short and long options; the global
    // options are added when completing.
    for (const auto* c : commands(root)) {
        std::string opts;
        for (const auto* o : visibleOptions(*c)) {
            for (const auto& s : o->get_snames()) opts += " -" + s;
            for (const auto& l : o->get_lnames()) opts += " --" + l;
        }
        // Drops the leading space; a command with no options gets opts=''.
        out << "        " << c->get_name() << ") opts='" << opts.substr(opts.empty() ? 0 : 1) << "' ;;\n";
    }
    out << "    esac\n"
        << "    if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$opts" << globals << "\" -- \"$cur\"))\n"
        << "    else\n"
        << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "    fi\n"
        << "}\n"
        << "complete -o filenames -F _kestrix_cli kestrix-cli\n";
    return out.str();
}

std::string zshSpec(const CLI::Option& o) {
    const std::string description = "[" + quoted(o.get_description(), true) + "]";
    // Options that take a value add an argument spec: file completion for path options, free text
    // for others.
    const std::string argument = o.get_expected_max() > 0 ? (takesPath(o) ? ":path:_files" : ":value:") : "";
    std::string out;
    // Each name of an option gets its own spec, so -n and --lines complete alike.
    for (const auto& s : o.get_snames()) out += " '-" + s + description + argument + "'";
    for (const auto& l : o.get_lnames()) out += " '--" + l + description + argument + "'";
    return out;
}

std::string zshCompletion(const CLI::App& root) {
    std::ostringstream out;
    out << "#compdef kestrix-cli\n# zsh completion for kestrix-cli, generated from its command tree\n"
        << "_kestrix-cli() {\n    local -a commands globals\n    commands=(\n";
    for (const auto* c : commands(root)) out << "        '" << c->get_name() << ":" << quoted(c->get_description(), false) << "'\n";
    out << "    )\n    globals=(";
    for (const auto* o : visibleOptions(root)) out << zshSpec(*o);
    out << " '--version[Print the version and exit]')\n"
        << "    local state\n"
        << "    _arguments -C $globals '1:command:->command' '*::argument:->argument'\n"
        << "    case $state in\n"
        << "        command) _describe -t commands 'kestrix-cli command' commands ;;\n"
        << "        argument)\n"
        << "            case $words[1] in\n";
    // Each command's arm repeats the global specs, so global options complete after the command
    // too; any further word completes as a file.
    for (const auto* c : commands(root)) {
        out << "                " << c->get_name() << ") _arguments $globals";
        for (const auto* o : visibleOptions(*c)) {
            // Positional arguments get no spec of their own; the trailing '*:path:_files' covers
            // them.
            if (!o->get_positional()) out << zshSpec(*o);
        }
        out << " '*:path:_files' ;;\n";
    }
    out << "            esac ;;\n    esac\n}\n_kestrix-cli \"$@\"\n";
    return out.str();
}

}  // namespace

std::shared_ptr<CLI::Formatter> wrappingFormatter() { return std::make_shared<WrappingFormatter>(); }

// Returns the closest candidate when it is close enough; on ties the earliest candidate wins, and
// an empty list gives nothing.
std::optional<std::string> nearestName(std::string_view typed, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    for (const auto& c : candidates) {
        std::size_t d = editDistance(typed, c);
        // A typed prefix of 3 or more characters counts as distance at most 1: "sett" is 4 edits
        // from "settings" but counts as 1.
        if (typed.size() >= 3 && c.starts_with(typed)) d = std::min<std::size_t>(d, 1);
        if (!best || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    // The allowed distance is at least 2, growing by one per three typed characters: 9 characters
    // allow 3.
    const std::size_t allowed = std::max<std::size_t>(2, typed.size() / 3);
    if (best && bestDistance <= allowed) return best;
    return std::nullopt;
}

const std::vector<std::string>& examplesFor(const std::string& command) {
    // Unknown commands get a static empty list, so the returned reference stays valid.
    static const std::vector<std::string> none;
    auto it = examples().find(command);
    return it == examples().end() ? none : it->second;
}

std::string commandFooter(const CLI::App& root, const std::string& command) {
    // Global options are listed on every command's help page, followed by that command's examples
    // when it has any.
    std::string out = "\nGlobal options (before or after the command):\n" + globalOptionsText(root);
    const auto& list = examplesFor(command);
    if (!list.empty()) {
        out += "\nExamples:\n";
        for (const auto& e : list) out += "  " + e + "\n";
    }
    return out;
}

std::string programFooter() {
    std::string out = "Everyday tasks (each a kestrix-cli command):\n"
           "  Is my backup healthy?     health\n"
           "  What changed last backup? compare\n"
           "  Which backups hold FILE?  history FILE\n"
           "  Get an old version back   export-version FILE --from-backup STAMP --to PATH\n"
           "  Why is FOLDER excluded?   exclusions FOLDER\n"
           "  Back up now and watch     start-backup --watch\n"
           "  Find a file by name       backfill (once), then search WORDS\n"
           "\n";
    for (const std::string& paragraph :
         {"Naming a backup: " + std::string(BackupNames::forms) + ".",
          std::string("Naming a comparison: its short ID as listings show it (1a2b3c4d), or its first four or more "
                      "digits."),
          std::string("Exit status: 0 done; 1 failed, nothing matched, or the rows shown are those of a comparison "
                      "that did not finish; 2 usage error; 3 backups are not set up; 4 another run of the same "
                      "comparison took it over; 128+N stopped by signal N."),
          std::string("Run 'kestrix-cli COMMAND --help' for a command's options and examples.")}) {
        // Each paragraph wraps to 78 columns on its own, with no blank line between paragraphs.
        for (const auto& line : Terminal::wrap(paragraph, 78)) out += line + "\n";
    }
    return out;
}

std::string generatedDocument(const CLI::App& root, std::string_view kind) {
    if (kind == "man") return manPage(root);
    if (kind == "bash") return bashCompletion(root);
    if (kind == "zsh") return zshCompletion(root);
    // Any other kind gives an empty string; the caller decides what that means.
    return {};
}

}  // namespace kestrix::cli
