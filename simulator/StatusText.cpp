/*
 * Builds the text of the status verb. dictionary turns the world summary and the session's state
 * into a property-list dictionary, and render writes that dictionary after a heading line in
 * old-style form, using quoted for every key and text value and recursing into nested
 * dictionaries. A session that is not running gets a fixed three-key dictionary; a running one
 * gets its phase, destination and progress fields, plus a nested Progress dictionary only when
 * totals are known.
 */
#include "simulator/StatusText.h"

#include <cctype>
#include <charconv>

#include "simulator/BackupSession.h"
#include "simulator/TimeText.h"
#include "simulator/World.h"
#include "simulator/WorldSummary.h"

namespace kestrix::sim::StatusText {

using PropertyList::Dictionary;
using PropertyList::Value;

namespace {

// Old-style text needs no quotes only for plain words; numbers written as text are quoted.
std::string quoted(const std::string& text) {
    // A word is plain only if it starts with a letter and every byte is an ASCII letter, digit or
    // underscore, so Running stays bare while "-1", "0.5" or an empty text get quotes.
    bool plain = !text.empty() && std::isalpha(static_cast<unsigned char>(text.front()));
    for (unsigned char c : text) {
        if (!(std::isalnum(c) || c == '_') || c >= 0x80) plain = false;
    }
    if (plain) return text;
    std::string out = "\"";
    for (char c : text) {
        // Only quote marks and backslashes are escaped; for example a"b becomes "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void renderDictionary(const Dictionary& d, int level, std::string& out) {
    // Each level adds four spaces; the entries sit four spaces deeper than their dictionary's
    // closing brace.
    std::string indent(static_cast<size_t>(level) * 4, ' ');
    out += "{\n";
    // std::map orders by bytes, which is ASCII order.
    for (const auto& [key, value] : d) {
        out += indent + "    " + quoted(key) + " = ";
        if (const auto* text = value.asText()) {
            out += quoted(*text);
        } else if (const auto* integer = value.asInteger()) {
            // Integers are written bare, unlike numeric texts such as Percent, which quoted wraps
            // in quotes.
            out += std::to_string(*integer);
        } else if (const auto* nested = value.asDictionary()) {
            // The service pads a nested dictionary's opening brace this way.
            out += "    ";
            renderDictionary(*nested, level + 1, out);
        }
        out += ";\n";
    }
    out += indent + "}";
}

}  // namespace

std::string number(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

Dictionary dictionary(const WorldSummary& world, const SessionStatus& status) {
    // A stopped session reports Percent as the text "-1" and Running as the integer 0.
    if (!status.running) {
        return {{"ClientID", Value("com.apple.backupd")}, {"Percent", Value("-1")}, {"Running", Value(0)}};
    }
    const auto& p = status.progress;
    Dictionary d{
        {"BackupPhase", Value(p.phase)},
        {"ClientID", Value("com.apple.backupd")},
        {"DateOfStateChange", Value(TimeText::statusDate(p.phaseChanged ? p.phaseChanged : status.start))},
        {"DestinationID", Value(world.destinationID)},
        {"DestinationMountPoint", Value(World::machineDirectory(world.destinationName))},
        {"FractionOfProgressBar", Value(number(p.fraction))},
        {"Running", Value(1)},
        {"Stopping", Value(status.stopping ? 1 : 0)},
    };
    // Without totals the Progress dictionary is left out entirely rather than filled with zeros.
    if (p.hasTotals) {
        d.emplace("Progress", Value(Dictionary{
                                  {"Percent", Value(number(p.percent))},
                                  {"TimeRemaining", Value(p.timeRemaining)},
                                  {"bytes", Value(p.bytes)},
                                  {"files", Value(p.files)},
                                  {"totalBytes", Value(p.totalBytes)},
                                  {"totalFiles", Value(p.totalFiles)},
                              }));
    }
    return d;
}

std::string render(const WorldSummary& world, const SessionStatus& status) {
    std::string out = "Backup session status:\n";
    renderDictionary(dictionary(world, status), 0, out);
    // render ends the text with a newline after the outer dictionary's closing brace.
    return out + "\n";
}

}  // namespace kestrix::sim::StatusText
