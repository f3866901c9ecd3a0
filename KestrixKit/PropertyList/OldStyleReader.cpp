#include "KestrixKit/PropertyList/OldStyleReader.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KestrixKit/PropertyList/PropertyList.h"
#include "KestrixKit/Text/Utf8.h"

namespace kestrix::PropertyList {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '/' || c == ':' || c == '.' || c == '-' || c == '+';
}

// Returns -1 for anything that is not a hex digit, so callers test for a negative result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char32_t kReplacementCharacter = 0xFFFD;

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Value document() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skipSpaceAndComments();
        // Recorded before value() consumes the root: only a root that began as quoted or bare text
        // can turn into a strings file, so "(a) = b" still fails as trailing input.
        const bool startsWithText = !atEnd() && (peek() == '"' || peek() == '\'' || isWordChar(peek()));
        Value root = value();
        skipSpaceAndComments();
        if (atEnd()) return root;
        // The dereference relies on startsWithText: a root starting with a quote or word character
        // comes from quoted() or word(), both of which give text.
        if (startsWithText && peek() == '=') return stringsFile(std::move(*root.asText()));
        // fail never returns, so no return statement follows.
        fail(pos_, "nothing more after the value");
    }

private:
    // An open array or dictionary while its members are read.
    struct Frame {
        bool isDictionary = false;
        // Where the "{" or "(" stood, so messages about an unclosed container can name its line.
        std::size_t openedAt = 0;
        Array array;
        Dictionary dictionary;
        std::string key;  // the dictionary key whose value is being read
    };

    std::string_view text_;
    std::size_t pos_ = 0;

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    std::size_t lineOf(std::size_t at) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
            if (text_[i] == '\n') ++line;
            else if (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n')) ++line;
        }
        return line;
    }

    std::string lineText(std::size_t at) const { return std::to_string(lineOf(at)); }

    static std::string hexByte(unsigned char byte) {
        static const char* digits = "0123456789ABCDEF";
        return std::string("the byte 0x") + digits[byte >> 4] + digits[byte & 0xF];
    }

    // What stands at `at`, for messages: a quoted character, "the end of the text", a named space.
    std::string describe(std::size_t at) const {
        if (at >= text_.size()) return "the end of the text";
        const auto byte = static_cast<unsigned char>(text_[at]);
        if (byte == '\n' || byte == '\r') return "a line break";
        if (byte == ' ') return "a space";
        if (byte == '\t') return "a tab";
        if (byte > 0x20 && byte < 0x7F) return "\xE2\x80\x9C" + std::string(1, static_cast<char>(byte)) + "\xE2\x80\x9D";
        // A UTF-8 lead byte: its sequence is 2 bytes below 0xE0, 3 below 0xF0, else 4, and the
        // whole character is quoted only when every continuation byte is present and of the form
        // 10xxxxxx; otherwise the message falls back to the byte in hex, such as "the byte 0xFF".
        if (byte >= 0xC2 && byte <= 0xF4) {
            const std::size_t length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            bool complete = at + length <= text_.size();
            for (std::size_t i = 1; complete && i < length; ++i)
                complete = (static_cast<unsigned char>(text_[at + i]) & 0xC0) == 0x80;
            if (complete) return "\xE2\x80\x9C" + std::string(text_.substr(at, length)) + "\xE2\x80\x9D";
        }
        return hexByte(byte);
    }

    [[noreturn]] void failMessage(std::size_t at, const std::string& message) const {
        throw PropertyListError("The property list is malformed at line " + lineText(at) + ": " + message + ".");
    }

    [[noreturn]] void fail(std::size_t at, const std::string& expected) const {
        failMessage(at, "expected " + expected + ", found " + describe(at));
    }

    static std::string quote(std::string_view text) {
        return "\xE2\x80\x9C" + std::string(text) + "\xE2\x80\x9D";
    }

    void skipSpaceAndComments() {
        while (!atEnd()) {
            const char c = peek();
            if (isSpace(c)) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                pos_ += 2;
                while (!atEnd() && peek() != '\n' && peek() != '\r') ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                const std::size_t close = text_.find("*/", pos_ + 2);
                // An unclosed block comment is reported at the end of the text, with the line
                // where it began.
                if (close == std::string_view::npos)
                    fail(text_.size(), "\xE2\x80\x9C*/\xE2\x80\x9D to close the comment begun on line " + lineText(pos_));
                pos_ = close + 2;
            } else {
                break;
            }
        }
    }

    // One value of any kind. Containers are kept on an explicit stack, so the depth of the input
    // costs heap, never call stack.
    Value value() {
        std::vector<Frame> stack;
        for (;;) {
            skipSpaceAndComments();
            Value current;
            if (!atEnd() && (peek() == '{' || peek() == '(')) {
                // Checked before pushing, so at most kMaxNestingDepth containers are open at once.
                if (stack.size() >= static_cast<std::size_t>(kMaxNestingDepth))
                    failMessage(pos_, "the values are nested more than " + std::to_string(kMaxNestingDepth) +
                                          " levels deep");
                Frame frame;
                frame.isDictionary = peek() == '{';
                frame.openedAt = pos_;
                stack.push_back(std::move(frame));
                ++pos_;
                // True means a member value follows (for a dictionary its key and "=" are already
                // read), so the loop goes round to read it; false means "{}" or "()" closed at
                // once and the empty container is itself a finished value.
                if (beginMembers(stack.back())) continue;
                current = close(stack);
            } else {
                current = scalar();
            }
            // Hand finished values to their containers until one of them wants another member.
            for (;;) {
                if (stack.empty()) return current;
                if (addMember(stack.back(), std::move(current))) break;
                current = close(stack);
            }
        }
    }

    // Moves the frame's contents out before popping it, since pop_back destroys the frame.
    static Value close(std::vector<Frame>& stack) {
        Frame& top = stack.back();
        Value done = top.isDictionary ? Value(std::move(top.dictionary)) : Value(std::move(top.array));
        stack.pop_back();
        return done;
    }

    std::string closing(const Frame& frame) const {
        return std::string(frame.isDictionary ? "the dictionary" : "the array") + " opened on line " +
               lineText(frame.openedAt);
    }

    // Right after "{" or "(": true when a member value follows, false when the container closed.
    bool beginMembers(Frame& frame) {
        skipSpaceAndComments();
        if (frame.isDictionary) {
            if (!atEnd() && peek() == '}') {
                ++pos_;
                return false;
            }
            readKey(frame, "a key or \xE2\x80\x9C}\xE2\x80\x9D to close " + closing(frame));
            return true;
        }
        if (!atEnd() && peek() == ')') {
            ++pos_;
            return false;
        }
        return true;
    }

    void readKey(Frame& frame, const std::string& expected) {
        frame.key = key(expected);
        skipSpaceAndComments();
        if (atEnd() || peek() != '=') fail(pos_, "\xE2\x80\x9C=\xE2\x80\x9D after the key " + quote(frame.key));
        ++pos_;
    }

    // Stores a finished member; true when the container wants another member, false when it closed.
    bool addMember(Frame& frame, Value member) {
        skipSpaceAndComments();
        if (frame.isDictionary) {
            if (atEnd() || (peek() != ';' && peek() != '}'))
                fail(pos_, "\xE2\x80\x9C;\xE2\x80\x9D after the value of " + quote(frame.key));
            const bool closed = peek() == '}';
            ++pos_;
            frame.dictionary.insert_or_assign(std::move(frame.key), std::move(member));
            // The key was moved from, so it is cleared to leave the frame in a known state before
            // the next readKey.
            frame.key.clear();
            if (closed) return false;
            skipSpaceAndComments();
            if (!atEnd() && peek() == '}') {
                ++pos_;
                return false;
            }
            readKey(frame, "a key or \xE2\x80\x9C}\xE2\x80\x9D to close " + closing(frame));
            return true;
        }
        if (atEnd() || (peek() != ',' && peek() != ')'))
            fail(pos_, "\xE2\x80\x9C,\xE2\x80\x9D or \xE2\x80\x9C)\xE2\x80\x9D to close " + closing(frame));
        const bool closed = peek() == ')';
        ++pos_;
        frame.array.push_back(std::move(member));
        if (closed) return false;
        skipSpaceAndComments();
        if (!atEnd() && peek() == ')') {  // a trailing comma
            ++pos_;
            return false;
        }
        return true;
    }

    // The rest of a strings file, after its first key.
    Value stringsFile(std::string firstKey) {
        Dictionary dictionary;
        std::string currentKey = std::move(firstKey);
        for (;;) {
            ++pos_;  // the "=", checked by the caller
            Value member = value();
            skipSpaceAndComments();
            if (!atEnd() && peek() != ';') fail(pos_, "\xE2\x80\x9C;\xE2\x80\x9D after the value of " + quote(currentKey));
            if (!atEnd()) ++pos_;
            dictionary.insert_or_assign(std::move(currentKey), std::move(member));
            skipSpaceAndComments();
            if (atEnd()) return dictionary;
            currentKey = key("a key or the end of the text");
            skipSpaceAndComments();
            if (atEnd() || peek() != '=') fail(pos_, "\xE2\x80\x9C=\xE2\x80\x9D after the key " + quote(currentKey));
        }
    }

    std::string key(const std::string& expected) {
        if (!atEnd() && (peek() == '"' || peek() == '\'')) return quoted();
        if (!atEnd() && isWordChar(peek())) return word();
        fail(pos_, expected);
    }

    // Bare words are always text here, numbers included; "<" begins hex data.
    Value scalar() {
        if (!atEnd()) {
            const char c = peek();
            if (c == '"' || c == '\'') return quoted();
            if (c == '<') return data();
            if (isWordChar(c)) return word();
        }
        fail(pos_, "a value");
    }

    std::string word() {
        const std::size_t start = pos_;
        while (!atEnd() && isWordChar(peek())) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    // Copies each run between escapes in one append. "\U" takes one to four hex digits as a UTF-16
    // unit and joins surrogate pairs: "\UD83D\UDE00" gives 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600. A high surrogate not followed at once by a low one, and a lone low surrogate, each
    // become U+FFFD.
    std::string quoted() {
        const std::size_t start = pos_;
        const char quoteChar = text_[pos_++];
        std::string out;
        char32_t pendingHigh = 0;  // a high surrogate waiting for its low half
        auto flushPending = [&] {
            if (pendingHigh != 0) Utf8::append(out, kReplacementCharacter);
            pendingHigh = 0;
        };
        auto unterminated = [&]() -> void {
            fail(text_.size(), "a closing " + quote(std::string(1, quoteChar)) + " for the text begun on line " +
                                   lineText(start));
        };
        for (;;) {
            std::size_t runEnd = pos_;
            while (runEnd < text_.size() && text_[runEnd] != quoteChar && text_[runEnd] != '\\') ++runEnd;
            if (runEnd > pos_) {
                flushPending();
                out.append(text_.substr(pos_, runEnd - pos_));
            }
            pos_ = runEnd;
            if (atEnd()) unterminated();
            if (text_[pos_++] == quoteChar) {
                flushPending();
                return out;
            }
            if (atEnd()) unterminated();
            const std::size_t escapeAt = pos_ - 1;
            const char e = text_[pos_++];
            if (e == 'U') {
                char32_t unit = 0;
                int digits = 0;
                while (digits < 4 && !atEnd() && hexValue(peek()) >= 0) {
                    unit = unit * 16 + static_cast<char32_t>(hexValue(text_[pos_++]));
                    ++digits;
                }
                if (digits == 0) fail(pos_, "hexadecimal digits after \xE2\x80\x9C\\U\xE2\x80\x9D");
                if (unit >= 0xDC00 && unit <= 0xDFFF && pendingHigh != 0) {
                    Utf8::append(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                    pendingHigh = 0;
                } else {
                    flushPending();
                    if (unit >= 0xD800 && unit <= 0xDBFF) pendingHigh = unit;
                    else if (unit >= 0xDC00 && unit <= 0xDFFF) Utf8::append(out, kReplacementCharacter);
                    else Utf8::append(out, unit);
                }
                continue;
            }
            flushPending();
            switch (e) {
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'v': out.push_back('\v'); break;
                // Up to three octal digits, given to Utf8::append as a code point like the "\U"
                // units; "\351" is 233, while "\777" is 511 and fails.
                case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                    unsigned value = static_cast<unsigned>(e - '0');
                    for (int i = 0; i < 2 && !atEnd() && peek() >= '0' && peek() <= '7'; ++i)
                        value = value * 8 + static_cast<unsigned>(text_[pos_++] - '0');
                    if (value > 0377) failMessage(escapeAt, "the octal escape in the text goes beyond \\377");
                    Utf8::append(out, value);
                    break;
                }
                default: out.push_back(e); break;  // \" \' \\ and any other character stand for themselves
            }
        }
    }

    // Hex digits pair up into bytes with white space allowed anywhere, even between the two digits
    // of a byte: "<0 f>" gives 0x0F, while "<0f a>" fails at ">" with half a byte pending.
    Data data() {
        const std::size_t start = pos_++;
        Data out;
        int high = -1;
        for (;;) {
            if (atEnd())
                fail(pos_, "\xE2\x80\x9C>\xE2\x80\x9D to close the data begun on line " + lineText(start));
            const char c = peek();
            if (c == '>') {
                if (high >= 0) fail(pos_, "a second hexadecimal digit to complete the last byte of the data");
                ++pos_;
                return out;
            }
            if (isSpace(c)) {
                ++pos_;
                continue;
            }
            const int digit = hexValue(c);
            if (digit < 0) fail(pos_, "a hexadecimal digit or \xE2\x80\x9C>\xE2\x80\x9D in the data");
            ++pos_;
            if (high < 0) {
                high = digit;
            } else {
                out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
                high = -1;
            }
        }
    }
};

}  // namespace

// Each call parses with a fresh Parser, so no state carries over between reads.
Value OldStyleReader::read(std::string_view text) { return Parser(text).document(); }

}  // namespace kestrix::PropertyList
