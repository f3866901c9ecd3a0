#include "KestrixKit/PropertyList/LibplistGuard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KestrixKit/PropertyList/BinaryLayout.h"
#include "KestrixKit/PropertyList/PropertyList.h"

namespace kestrix::PropertyList::LibplistGuard {

std::string tooDeepMessage() {
    return "The property list is nested more than " + std::to_string(kMaxNestingDepth) + " levels deep.";
}

namespace {

// ---------------------------------------------------------------------------------------------
// Binary

const char* const kNotBinary = "The data isn\xE2\x80\x99t a valid binary property list.";

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / 2;
    return (a > limit - std::min(b, limit)) ? limit : a + b;
}

class BinaryGraph {
public:
    explicit BinaryGraph(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), length_(bytes.size()) {}

    void check() {
        readTrailer();
        walk();
    }

private:
    // A container as libplist reads it: `count` references of layout_.refSize bytes from `refs`.
    struct Container {
        std::uint64_t index = 0;
        std::uint64_t refs = 0;
        std::uint64_t count = 0;
        std::uint64_t keys = 0;  // a dictionary's first `keys` references are its keys
        std::uint64_t next = 0;
        std::uint32_t tallestChild = 0;
        std::uint64_t expanded = 1;
        std::uint64_t copied = 0;
    };
    struct Info {
        bool done = false;
        std::uint32_t height = 0;  // containers on the longest path down, this one included
        std::uint64_t expanded = 0;  // nodes libplist creates for it, shared objects counted each time
        std::uint64_t copied = 0;    // bytes of text and data it copies, shared objects counted each time
    };

    const unsigned char* data_;
    std::uint64_t length_;
    BinaryTrailer layout_;
    std::unordered_set<std::uint64_t> checkedKeys_;

    [[noreturn]] static void malformed() { throw PropertyListError(kNotBinary); }

    void readTrailer() {
        const std::optional<BinaryTrailer> trailer =
            BinaryTrailer::read(std::string_view(reinterpret_cast<const char*>(data_), length_));
        if (!trailer) malformed();
        layout_ = *trailer;
    }

    std::uint64_t objectOffset(std::uint64_t index) const {
        const std::uint64_t offset = bigEndian(data_ + layout_.table + index * layout_.offsetSize, layout_.offsetSize);
        if (offset >= layout_.table) malformed();
        return offset;
    }

    // An object's marker (type nibble) and size, and where its payload starts; sizes of 15 and
    // more follow the marker as an integer object, as libplist reads them.
    struct Header {
        unsigned type = 0;
        std::uint64_t size = 0;
        std::uint64_t payload = 0;
    };
    Header header(std::uint64_t index) const {
        std::uint64_t pos = objectOffset(index);
        Header h;
        h.type = data_[pos] & 0xF0u;
        h.size = data_[pos] & 0x0Fu;
        ++pos;
        const bool counted = h.type == 0x40 || h.type == 0x50 || h.type == 0x60 || h.type == 0xA0 ||
                             h.type == 0xC0 || h.type == 0xD0;
        if (counted && h.size == 0x0F) {
            if ((data_[pos] & 0xF0u) != 0x10) malformed();
            const std::uint64_t fieldSize = std::uint64_t{1} << (data_[pos] & 0x0Fu);
            ++pos;
            if (pos + fieldSize > layout_.table) malformed();
            h.size = bigEndian(data_ + pos, fieldSize);
            pos += fieldSize;
        }
        h.payload = pos;
        return h;
    }

    // True (and `out` filled) when object `index` is an array, set or dictionary, whose members
    // libplist parses in turn.
    bool container(std::uint64_t index, Container& out) const {
        const Header h = header(index);
        const bool isArray = h.type == 0xA0 || h.type == 0xC0;
        const bool isDictionary = h.type == 0xD0;
        if (!isArray && !isDictionary) return false;
        if (h.size > layout_.table - h.payload) malformed();
        out.index = index;
        out.refs = h.payload;
        out.count = isDictionary ? h.size * 2 : h.size;  // keys and values alike are objects to parse
        out.keys = isDictionary ? h.size : 0;
        if (out.count > (layout_.table - h.payload) / layout_.refSize) malformed();
        return true;
    }

    // libplist asserts (and so aborts the process) when a dictionary key it has read from UTF-16
    // holds a NUL character.
    void checkKey(std::uint64_t index) {
        if (!checkedKeys_.insert(index).second) return;
        const Header h = header(index);
        if (h.type != 0x60 || h.size > (layout_.table - h.payload) / 2) return;  // libplist refuses or copes
        for (std::uint64_t i = 0; i < h.size; ++i) {
            if (data_[h.payload + 2 * i] == 0 && data_[h.payload + 2 * i + 1] == 0)
                throw PropertyListError("The binary property list has a dictionary key containing a NUL character.");
        }
    }

    std::uint64_t reference(const Container& c, std::uint64_t k) const {
        const std::uint64_t index = bigEndian(data_ + c.refs + k * layout_.refSize, layout_.refSize);
        if (index >= layout_.objects) malformed();
        return index;
    }

    void walk() {
        Container first;
        if (!container(layout_.root, first)) return;
        std::unordered_map<std::uint64_t, Info> seen;
        std::vector<Container> path;
        std::uint64_t distinctReferences = first.count;
        seen[layout_.root] = Info{};
        path.push_back(first);
        Info root;
        while (!path.empty()) {
            Container& top = path.back();
            if (top.next == top.count) {
                const Info finished{true, top.tallestChild + 1, top.expanded, top.copied};
                seen[top.index] = finished;
                path.pop_back();
                if (path.empty()) {
                    root = finished;
                    break;
                }
                Container& parent = path.back();
                parent.tallestChild = std::max(parent.tallestChild, finished.height);
                parent.expanded = saturatingAdd(parent.expanded, finished.expanded);
                parent.copied = saturatingAdd(parent.copied, finished.copied);
                continue;
            }
            const bool isKey = top.next < top.keys;
            const std::uint64_t child = reference(top, top.next++);
            if (isKey) checkKey(child);
            Container next;
            if (!container(child, next)) {
                top.expanded = saturatingAdd(top.expanded, 1);
                top.copied = saturatingAdd(top.copied, copiedBytes(child));
                continue;
            }
            auto [it, inserted] = seen.try_emplace(child);
            if (!inserted) {
                if (!it->second.done)
                    throw PropertyListError("The binary property list contains an object that contains itself.");
                if (path.size() + it->second.height > static_cast<std::uint64_t>(kMaxNestingDepth))
                    throw PropertyListError(tooDeepMessage());
                top.tallestChild = std::max(top.tallestChild, it->second.height);
                top.expanded = saturatingAdd(top.expanded, it->second.expanded);
                top.copied = saturatingAdd(top.copied, it->second.copied);
                continue;
            }
            if (path.size() >= static_cast<std::size_t>(kMaxNestingDepth)) throw PropertyListError(tooDeepMessage());
            distinctReferences += next.count;
            path.push_back(next);
        }
        // Without shared containers libplist makes one node per reference plus the root; allow
        // generous sharing beyond that, but not an explosion.
        constexpr std::uint64_t kSharingAllowance = std::uint64_t{1} << 20;
        if (root.expanded > 2 * distinctReferences + kSharingAllowance)
            throw PropertyListError(
                "The binary property list refers to the same containers too many times to be read.");
        // Each reference to a string or data object gets a copy of its bytes: a long string named
        // from every slot of a large array would ask for terabytes.
        constexpr std::uint64_t kCopyAllowance = std::uint64_t{256} << 20;
        if (root.copied > 64 * length_ + kCopyAllowance)
            throw PropertyListError(
                "The binary property list refers to the same text or data too many times to be read.");
    }

    // Bytes libplist allocates for the text or data of a scalar object (UTF-16 becomes UTF-8).
    std::uint64_t copiedBytes(std::uint64_t index) const {
        const Header h = header(index);
        if (h.type == 0x40 || h.type == 0x50) return h.size;
        if (h.type == 0x60) return h.size > std::numeric_limits<std::uint64_t>::max() / 3 ? h.size : h.size * 3;
        return 0;
    }
};

// ---------------------------------------------------------------------------------------------
// XML

// Text runs with entities are split into pieces of about this many bytes.
constexpr std::size_t kEntityPiece = 256;
constexpr std::string_view kEmptyComment = "<!---->";

// Follows node_from_xml() and get_text_parts() of libplist 2.2 token for token. Wherever libplist
// would report an error, or would stop because the root value is complete, the scan stops too:
// nothing after that point reaches libplist's tree.
class XmlScan {
public:
    explicit XmlScan(std::string_view bytes) : s_(bytes) {}

    std::optional<std::string> run() {
        scan();
        if (splits_.empty()) return std::nullopt;
        std::string out;
        out.reserve(s_.size() + splits_.size() * kEmptyComment.size());
        std::size_t from = 0;
        for (std::size_t at : splits_) {
            out.append(s_.substr(from, at - from));
            out.append(kEmptyComment);
            from = at;
        }
        out.append(s_.substr(from));
        return out;
    }

private:
    enum class Open { Plist, Dict, Array };

    std::string_view s_;
    std::size_t pos_ = 0;
    std::vector<std::size_t> splits_;
    std::vector<Open> path_;   // the elements open around the position
    bool haveRoot_ = false;
    std::size_t parents_ = 0;  // containers from the current parent up to the root
    bool hasContent_ = false;  // the innermost <plist> holds an element

    std::size_t end() const { return s_.size(); }
    bool startsWith(std::size_t at, std::string_view what) const { return s_.substr(at, what.size()) == what; }

    void skipSpace() {
        while (pos_ < end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
    }

    void findChar(char c) {
        while (pos_ < end() && s_[pos_] != c) ++pos_;
    }

    void skipQuoted() {  // at a double quote: to the closing one, or to the end
        ++pos_;
        findChar('"');
    }

    void findString(std::string_view what, bool skipQuotes) {
        while (pos_ + what.size() < end()) {
            if (startsWith(pos_, what)) break;
            if (skipQuotes && s_[pos_] == '"') {
                skipQuoted();
                if (pos_ >= end()) return;
            }
            ++pos_;
        }
    }

    void findNext(std::string_view stops, bool skipQuotes) {
        while (pos_ < end()) {
            if (skipQuotes && s_[pos_] == '"') {
                skipQuoted();
                if (pos_ >= end()) return;
            }
            if (stops.find(s_[pos_]) != std::string_view::npos) return;
            ++pos_;
        }
    }

    // Where the scan goes after one step: on to the next token, or no further (libplist fails
    // there, or the root value is complete).
    enum class Step { next, stop };

    void scan() {
        while (pos_ < end()) {
            skipSpace();
            if (pos_ >= end() || s_[pos_] != '<') return;
            ++pos_;
            if (pos_ >= end()) return;
            const Step step = s_[pos_] == '?'   ? skipDeclaration()
                              : s_[pos_] == '!' ? skipCommentOrDoctype()
                                                : element();
            if (step == Step::stop) return;
        }
    }

    // "<?…?>", skipped whole.
    Step skipDeclaration() {
        findString("?>", true);
        if (pos_ + 2 > end() || !startsWith(pos_, "?>")) return Step::stop;
        pos_ += 2;
        return Step::next;
    }

    // "<!--…-->" or "<!DOCTYPE…>", skipped whole; any other "<!" stops libplist.
    Step skipCommentOrDoctype() {
        if (end() - pos_ > 3 && startsWith(pos_, "!--")) {
            pos_ += 3;
            findString("-->", false);
            if (pos_ + 3 > end() || !startsWith(pos_, "-->")) return Step::stop;
            pos_ += 3;
            return Step::next;
        }
        if (end() - pos_ > 8 && startsWith(pos_, "!DOCTYPE")) {
            pos_ += 8;
            return skipDoctype();
        }
        return Step::stop;
    }

    // The rest of a document type declaration, with its embedded part in brackets if it has one.
    Step skipDoctype() {
        bool embedded = false;
        while (pos_ < end()) {
            findNext(" \t\r\n[>", true);
            if (pos_ >= end()) return Step::stop;
            if (s_[pos_] == '[') {
                embedded = true;
                break;
            }
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            skipSpace();
        }
        if (embedded) {
            findString("]>", true);
            if (pos_ + 2 > end() || !startsWith(pos_, "]>")) return Step::stop;
            pos_ += 2;
        }
        return Step::next;
    }

    // An element's tag, opening or closing, and for a scalar its content up to its closing tag.
    Step element() {
        const std::size_t p = pos_;
        findNext(" \r\n\t<>", false);
        if (pos_ >= end()) return Step::stop;
        const std::size_t tagLength = pos_ - p;
        std::string_view tag = s_.substr(p, tagLength);
        if (s_[pos_] != '>') findNext("<>", true);
        if (pos_ >= end() || s_[pos_] != '>') return Step::stop;
        const bool isEmpty = s_[pos_ - 1] == '/';
        if (isEmpty && pos_ - p - 1 < tagLength) tag = tag.substr(0, pos_ - p - 1);
        ++pos_;

        if (tag == "plist") return openPlist(isEmpty);
        if (tag == "/plist") return closePlist();
        hasContent_ = true;
        if (tag == "dict" || tag == "array") return openContainer(tag == "dict", isEmpty);
        if (!tag.empty() && tag[0] == '/') return closeContainer(tag.substr(1));
        return scalar(tag, s_.substr(p, tagLength), isEmpty);
    }

    Step openPlist(bool isEmpty) {
        if ((path_.empty() && haveRoot_) || isEmpty) return Step::stop;
        path_.push_back(Open::Plist);
        hasContent_ = false;
        return Step::next;
    }

    Step closePlist() {
        if (!hasContent_ || path_.empty() || path_.back() != Open::Plist) return Step::stop;
        path_.pop_back();
        return Step::next;
    }

    Step openContainer(bool isDict, bool isEmpty) {
        if (!haveRoot_) {
            haveRoot_ = true;
            parents_ = 1;
            if (!isEmpty) path_.push_back(isDict ? Open::Dict : Open::Array);
        } else if (!isEmpty) {
            path_.push_back(isDict ? Open::Dict : Open::Array);
            ++parents_;
        }
        // libplist's tree may be one level deeper than `parents_` counts (a root written as
        // "<array/>" still takes members); the exact limit is checked on the tree itself.
        if (parents_ > static_cast<std::size_t>(kMaxNestingDepth) + 1) throw PropertyListError(tooDeepMessage());
        return Step::next;
    }

    Step closeContainer(std::string_view name) {
        if (path_.empty()) return Step::stop;
        const Open top = path_.back();
        if (!((top == Open::Dict && name == "dict") || (top == Open::Array && name == "array") ||
              (top == Open::Plist && name == "plist")))
            return Step::stop;
        path_.pop_back();
        if (parents_ == 0 || --parents_ == 0) return Step::stop;  // the root is complete
        return Step::next;
    }

    // A scalar element named `name`, whose opening tag is `tag` as written.
    Step scalar(std::string_view name, std::string_view tag, bool isEmpty) {
        const bool isText = name == "string" || name == "key";
        const bool known = isText || name == "integer" || name == "real" || name == "true" || name == "false" ||
                           name == "data" || name == "date";
        if (!known) return Step::stop;
        if (!isEmpty && !textContent(tag, !isText, isText)) return Step::stop;
        if (!haveRoot_) return Step::stop;  // a scalar root ends the document
        return Step::next;
    }

    // The content of a scalar element up to and including its closing tag; false where libplist
    // fails. In strings and keys, long runs with entities get split points.
    bool textContent(std::string_view tag, bool skipLeadingSpace, bool decodesEntities) {
        if (skipLeadingSpace) skipSpace();
        for (;;) {
            const std::size_t p = pos_;
            findChar('<');
            if (decodesEntities) planSplits(p, pos_);
            if (pos_ >= end()) return false;
            ++pos_;
            if (pos_ >= end()) return false;
            if (s_[pos_] == '!') {
                ++pos_;
                if (pos_ + 1 >= end()) return false;
                if (s_[pos_] == '-' && s_[pos_ + 1] == '-') {
                    pos_ += 2;
                    findString("-->", false);
                    if (pos_ + 3 > end() || !startsWith(pos_, "-->")) return false;
                    pos_ += 3;
                } else if (s_[pos_] == '[') {
                    ++pos_;
                    if (pos_ + 8 >= end()) return false;
                    if (!startsWith(pos_, "CDATA[")) return false;
                    pos_ += 6;
                    findString("]]>", false);
                    if (pos_ + 3 > end() || !startsWith(pos_, "]]>")) return false;
                    pos_ += 3;
                } else {
                    return false;
                }
            } else if (s_[pos_] == '/') {
                break;
            } else {
                return false;
            }
        }
        ++pos_;
        if (pos_ + tag.size() >= end() || !startsWith(pos_, tag)) return false;
        pos_ += tag.size();
        skipSpace();
        if (pos_ >= end() || s_[pos_] != '>') return false;
        ++pos_;
        return true;
    }

    // libplist decodes each piece of text (the runs between comments and CDATA sections) in place,
    // moving the rest of the piece once per entity. Split pieces that hold entities so that none
    // is much longer than kEntityPiece; split points lie outside entities and never right after
    // a "&", so each piece decodes exactly as it did inside the whole run.
    void planSplits(std::size_t from, std::size_t to) {
        std::size_t pieceStart = from;
        std::size_t afterEntity = from;
        bool pieceHasEntity = false;
        std::size_t at = from;
        for (;;) {
            const std::size_t amp = s_.substr(0, to).find('&', at);
            const std::size_t limit = amp == std::string_view::npos ? to : amp;
            if (pieceHasEntity) {
                const std::size_t split = std::max(pieceStart + kEntityPiece, afterEntity);
                if (split <= limit && split < to) {
                    splits_.push_back(split);
                    pieceStart = split;
                    pieceHasEntity = false;
                }
            }
            if (amp == std::string_view::npos) return;
            const std::size_t semicolon = s_.substr(0, to).find(';', amp + 1);
            if (semicolon == std::string_view::npos) return;  // libplist keeps or refuses the rest as it is
            pieceHasEntity = true;
            afterEntity = semicolon + 1;
            at = afterEntity;
        }
    }
};

}  // namespace

void checkBinary(std::string_view bytes) { BinaryGraph(bytes).check(); }

std::optional<std::string> prepareXML(std::string_view bytes) { return XmlScan(bytes).run(); }

}  // namespace kestrix::PropertyList::LibplistGuard
