// Where the changed bytes of one comparison lie: its change records folded into a tree of folders
// and items, each node carrying the totals of the changes at or beneath it.
//
// A plain value without input or output; build it on any thread. Every change counts once in its
// own node and once in each enclosing folder up to "/", so a folder that has a change record of its
// own and changed contents counts both.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

// Lets the path maps be searched with a string_view without building a string.
struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct StorageTree {
    struct Node {
        std::string path;  // begins with "/"; "/" for the top
        std::string name;  // last path component; "/" for the top
        std::int64_t magnitude = 0;    // sum of the absolute byte changes at or beneath
        std::int64_t netBytes = 0;     // sum of the signed byte changes at or beneath
        std::int64_t changeCount = 0;  // number of changes at or beneath
        bool isFile = true;            // a leaf: no children in the tree

        bool grew() const { return netBytes >= 0; }
        friend bool operator==(const Node&, const Node&) = default;
    };

    template <typename T>
    using PathMap = std::unordered_map<std::string, T, PathHash, std::equal_to<>>;

    static constexpr std::string_view rootPath = "/";

    // Every folder and item touched by at least one change, plus "/".
    PathMap<Node> nodes;
    // The direct children of each folder that has any, largest magnitude first; children of equal
    // magnitude in path order.
    PathMap<std::vector<std::string>> childrenByPath;

    // Looks at `stop` once every `stopCheckInterval` records and throws Cancelled when it is
    // triggered; a cancelled build returns nothing, so no partial tree escapes.
    static StorageTree build(const std::vector<ChangeRecord>& changes, StopToken stop = {});
    static constexpr std::size_t stopCheckInterval = 4096;

    // The node at "/", or an empty "/" leaf when the tree has none.
    Node root() const;
    std::optional<Node> node(std::string_view path) const;
    // The stored children of `path` that have a node, largest magnitude first.
    std::vector<Node> children(std::string_view path) const;
    // The children whose magnitude is above 0, in the same order.
    std::vector<Node> sizedChildren(std::string_view path) const;
    // The number of children whose magnitude is 0.
    std::int64_t unsizedChildCount(std::string_view path) const;
    PathMap<Node> sizedChildrenByPath(std::string_view path) const;
    // The root, then every prefix folder of `path` that has a node, down to the path itself.
    std::vector<Node> breadcrumb(std::string_view path) const;
    bool isEmpty() const;

    friend bool operator==(const StorageTree&, const StorageTree&) = default;

private:
    const Node* find(std::string_view path) const;
    template <typename Fn>
    void forEachChild(std::string_view path, Fn&& fn) const;
};

}  // namespace kestrix
