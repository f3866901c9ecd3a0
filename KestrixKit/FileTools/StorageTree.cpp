#include "KestrixKit/FileTools/StorageTree.h"

#include <algorithm>
#include <limits>

#include "KestrixKit/Error.h"

namespace kestrix {

namespace {

// Sizes come from the backup tool and may be anything a 64-bit integer holds, so every sum and
// negation saturates at the limits instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturatingNegate(std::int64_t value) {
    return value == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -value;
}

std::int64_t signedChange(const ChangeRecord& change) {
    switch (change.kind) {
        case ChangeKind::added: return change.size.value_or(0);
        case ChangeKind::removed: return saturatingNegate(change.size.value_or(0));
        case ChangeKind::modified: return change.sizeDelta.value_or(0);
    }
    return 0;
}

// Calls fn(component) for every non-empty component of `path`, in order.
template <typename Fn>
void forEachComponent(std::string_view path, Fn&& fn) {
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        if (end > pos) fn(path.substr(pos, end - pos));
        pos = end + 1;
    }
}

void add(StorageTree::Node& node, std::int64_t magnitude, std::int64_t delta) {
    node.magnitude = saturatingAdd(node.magnitude, magnitude);
    node.netBytes = saturatingAdd(node.netBytes, delta);
    node.changeCount += 1;
}

}  // namespace

StorageTree StorageTree::build(const std::vector<ChangeRecord>& changes, StopToken stop) {
    StorageTree tree;
    tree.nodes.reserve(changes.size() + 1);
    // Children are gathered as node pointers (stable in the node map) and turned into sorted path
    // lists once every magnitude is known.
    std::unordered_map<Node*, std::vector<const Node*>> children;
    // Change lists come sorted by path more often than not, so consecutive records share most of
    // their ancestors: the previous record's chain is reused as far as the components agree, which
    // spares a hash lookup per shared ancestor.
    struct Link {
        Node* node;
        std::vector<const Node*>* children;  // looked up when the first child is added
    };
    std::vector<Link> previous;
    std::vector<Link> chain;
    std::string prefix;
    std::size_t untilCheck = 0;
    for (const ChangeRecord& change : changes) {
        if (untilCheck-- == 0) {
            if (stop.stop_requested()) throw Cancelled();
            untilCheck = stopCheckInterval - 1;
        }
        const std::int64_t delta = signedChange(change);
        const std::int64_t magnitude = delta < 0 ? saturatingNegate(delta) : delta;

        if (previous.empty()) {
            auto [it, inserted] = tree.nodes.try_emplace(std::string(rootPath));
            if (inserted) it->second.path = it->second.name = std::string(rootPath);
            previous.push_back({&it->second, nullptr});
        }
        chain.clear();
        chain.push_back(previous.front());
        add(*chain.back().node, magnitude, delta);
        prefix.clear();
        bool shared = true;
        forEachComponent(change.path, [&](std::string_view component) {
            prefix += '/';
            prefix += component;
            const std::size_t depth = chain.size();
            if (shared && depth < previous.size() && previous[depth].node->name == component) {
                chain.push_back(previous[depth]);
            } else {
                shared = false;
                auto [it, inserted] = tree.nodes.try_emplace(prefix);
                Node* node = &it->second;
                if (inserted) {
                    node->path = prefix;
                    node->name = std::string(component);
                    // A node is created once, so its parent's list never holds it twice.
                    Link& parent = chain.back();
                    if (!parent.children) parent.children = &children[parent.node];
                    parent.children->push_back(node);
                }
                chain.push_back({node, nullptr});
            }
            add(*chain.back().node, magnitude, delta);
        });
        // A link taken over from the previous chain may have learnt its child list meanwhile.
        std::swap(previous, chain);
    }

    if (stop.stop_requested()) throw Cancelled();
    tree.childrenByPath.reserve(children.size());
    for (auto& [parent, kids] : children) {
        std::sort(kids.begin(), kids.end(), [](const Node* a, const Node* b) {
            if (a->magnitude != b->magnitude) return a->magnitude > b->magnitude;
            return a->path < b->path;
        });
        std::vector<std::string> paths;
        paths.reserve(kids.size());
        for (const Node* kid : kids) paths.push_back(kid->path);
        tree.childrenByPath.emplace(parent->path, std::move(paths));
        parent->isFile = kids.empty();
    }
    return tree;
}

const StorageTree::Node* StorageTree::find(std::string_view path) const {
    auto it = nodes.find(path);
    return it == nodes.end() ? nullptr : &it->second;
}

StorageTree::Node StorageTree::root() const {
    if (const Node* top = find(rootPath)) return *top;
    Node empty;
    empty.path = empty.name = std::string(rootPath);
    return empty;
}

std::optional<StorageTree::Node> StorageTree::node(std::string_view path) const {
    if (const Node* found = find(path)) return *found;
    return std::nullopt;
}

template <typename Fn>
void StorageTree::forEachChild(std::string_view path, Fn&& fn) const {
    auto it = childrenByPath.find(path);
    if (it == childrenByPath.end()) return;
    for (const std::string& child : it->second) {
        if (const Node* found = find(child)) fn(*found);
    }
}

std::vector<StorageTree::Node> StorageTree::children(std::string_view path) const {
    std::vector<Node> result;
    forEachChild(path, [&](const Node& n) { result.push_back(n); });
    return result;
}

std::vector<StorageTree::Node> StorageTree::sizedChildren(std::string_view path) const {
    std::vector<Node> result;
    forEachChild(path, [&](const Node& n) {
        if (n.magnitude > 0) result.push_back(n);
    });
    return result;
}

std::int64_t StorageTree::unsizedChildCount(std::string_view path) const {
    std::int64_t count = 0;
    forEachChild(path, [&](const Node& n) {
        if (n.magnitude == 0) ++count;
    });
    return count;
}

StorageTree::PathMap<StorageTree::Node> StorageTree::sizedChildrenByPath(std::string_view path) const {
    PathMap<Node> result;
    forEachChild(path, [&](const Node& n) {
        if (n.magnitude > 0) result.emplace(n.path, n);
    });
    return result;
}

std::vector<StorageTree::Node> StorageTree::breadcrumb(std::string_view path) const {
    std::vector<Node> result{root()};
    if (path == rootPath) return result;
    std::string prefix;
    forEachComponent(path, [&](std::string_view component) {
        prefix += '/';
        prefix += component;
        if (const Node* found = find(prefix)) result.push_back(*found);
    });
    return result;
}

bool StorageTree::isEmpty() const {
    const Node* top = find(rootPath);
    return top == nullptr || top->changeCount == 0;
}

}  // namespace kestrix
