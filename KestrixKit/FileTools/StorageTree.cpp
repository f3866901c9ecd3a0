#include "KestrixKit/FileTools/StorageTree.h"

#include <algorithm>

namespace kestrix {

namespace {

std::int64_t signedChange(const ChangeRecord& change) {
    switch (change.kind) {
        case ChangeKind::added: return change.size.value_or(0);
        case ChangeKind::removed: return -change.size.value_or(0);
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
    node.magnitude += magnitude;
    node.netBytes += delta;
    node.changeCount += 1;
}

}  // namespace

StorageTree StorageTree::build(const std::vector<ChangeRecord>& changes) {
    StorageTree tree;
    // Change lists come sorted by path more often than not, so consecutive records share most of
    // their ancestors: the previous record's chain is reused as far as the components agree, which
    // spares a hash lookup per shared ancestor.
    std::vector<Node*> previous;
    std::vector<Node*> chain;
    std::string prefix;
    for (const ChangeRecord& change : changes) {
        const std::int64_t delta = signedChange(change);
        const std::int64_t magnitude = delta < 0 ? -delta : delta;

        Node* top;
        if (!previous.empty()) {
            top = previous.front();
        } else {
            auto [it, inserted] = tree.nodes.try_emplace(std::string(rootPath));
            top = &it->second;
            if (inserted) top->path = top->name = std::string(rootPath);
        }
        add(*top, magnitude, delta);
        chain.clear();
        chain.push_back(top);
        prefix.clear();
        bool shared = true;
        forEachComponent(change.path, [&](std::string_view component) {
            prefix += '/';
            prefix += component;
            const std::size_t depth = chain.size();
            Node* node;
            if (shared && depth < previous.size() && previous[depth]->name == component) {
                node = previous[depth];
            } else {
                shared = false;
                auto [it, inserted] = tree.nodes.try_emplace(prefix);
                node = &it->second;
                if (inserted) {
                    node->path = prefix;
                    node->name = std::string(component);
                    // A node is created once, so its parent's list never holds it twice.
                    tree.childrenByPath[chain.back()->path].push_back(prefix);
                }
            }
            add(*node, magnitude, delta);
            chain.push_back(node);
        });
        std::swap(previous, chain);
    }

    for (auto& [parent, children] : tree.childrenByPath) {
        std::vector<std::pair<std::int64_t, std::string*>> keyed;
        keyed.reserve(children.size());
        for (std::string& child : children) {
            const Node* node = tree.find(child);
            keyed.emplace_back(node ? node->magnitude : 0, &child);
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return *a.second < *b.second;
        });
        std::vector<std::string> sorted;
        sorted.reserve(children.size());
        for (auto& [magnitude, child] : keyed) sorted.push_back(std::move(*child));
        children = std::move(sorted);
        if (auto it = tree.nodes.find(parent); it != tree.nodes.end()) it->second.isFile = children.empty();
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
