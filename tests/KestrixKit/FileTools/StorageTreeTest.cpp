/*
 * Tests StorageTree::build, which folds a list of ChangeRecords into a tree of Nodes keyed by
 * normalized path, where each record adds to its own node and to every enclosing folder up to "/".
 * The helpers change, node and paths keep inputs and expectations short. Each test builds a tree
 * and then reads it through node, root, children, sizedChildren, unsizedChildCount,
 * sizedChildrenByPath and breadcrumb. The tables pin down how magnitude, net bytes and change
 * count are summed, how sums saturate at the int64 limits, how children are ordered, and that
 * record order and stop requests leave the result as described.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "KestrixKit/Error.h"
#include "KestrixKit/FileTools/StorageTree.h"

namespace kestrix {
namespace {

// The remaining ChangeRecord arguments are held constant, so cases differ only in path, kind,
// size, delta and the directory flag.
ChangeRecord change(std::string path, ChangeKind kind, std::optional<std::int64_t> size,
                    std::optional<std::int64_t> sizeDelta = std::nullopt, bool isDirectory = false) {
    return ChangeRecord::make(std::nullopt, "c", std::move(path), kind, isDirectory, size, sizeDelta, std::nullopt);
}

using Node = StorageTree::Node;

// The arguments run path, name, magnitude, net bytes, change count, isFile. Magnitude adds
// absolute byte counts and net adds them signed, so a removal of 40 gives magnitude 40 and net
// -40. In these expectations isFile is true exactly for nodes without children, including the root
// of an empty tree.
Node node(std::string path, std::string name, std::int64_t magnitude, std::int64_t net, std::int64_t count, bool isFile) {
    return Node{std::move(path), std::move(name), magnitude, net, count, isFile};
}

// Reduces nodes to their paths so that order checks compare plain strings.
std::vector<std::string> paths(const std::vector<Node>& nodes) {
    std::vector<std::string> result;
    for (const auto& n : nodes) result.push_back(n.path);
    return result;
}

// With no records the root is still answered: it has zero sums and no children, every lookup below
// it comes back empty, and breadcrumb still returns the root.
TEST(StorageTree, EmptyTreeAnswersEveryQueryWithTheEmptyRoot) {
    StorageTree tree = StorageTree::build({});
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.root(), node("/", "/", 0, 0, 0, true));
    for (std::string_view p : {"/", "/a", "/a/b"}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(tree.children(p).empty());
        EXPECT_TRUE(tree.sizedChildren(p).empty());
        EXPECT_EQ(tree.unsizedChildCount(p), 0);
        EXPECT_TRUE(tree.sizedChildrenByPath(p).empty());
        EXPECT_EQ(tree.breadcrumb(p), std::vector<Node>{tree.root()});
        EXPECT_FALSE(tree.node(p));
    }
}

TEST(StorageTree, EveryChangeCountsInItsNodeAndEachEnclosingFolder) {
    struct Case {
        const char* name;
        std::vector<ChangeRecord> changes;
        std::vector<Node> expected;  // every node of the tree
    };
    // Worked example for the second case: the removal gives 40 and -40, the addition gives 100 and
    // 100, so /d and / sum to magnitude 140, net 60 and count 2.
    const Case cases[] = {
        {"one added file two folders deep",
         {change("/a/b/file", ChangeKind::added, 100)},
         {node("/", "/", 100, 100, 1, false), node("/a", "a", 100, 100, 1, false),
          node("/a/b", "b", 100, 100, 1, false), node("/a/b/file", "file", 100, 100, 1, true)}},
        {"removed and added in one folder",
         {change("/d/old", ChangeKind::removed, 40), change("/d/new", ChangeKind::added, 100)},
         {node("/", "/", 140, 60, 2, false), node("/d", "d", 140, 60, 2, false), node("/d/old", "old", 40, -40, 1, true),
          node("/d/new", "new", 100, 100, 1, true)}},
        {"modified uses the delta, never the size; unknown sizes count as 0",
         {change("/m/grown", ChangeKind::modified, 5000, -30), change("/m/same", ChangeKind::modified, 7000),
          change("/m/x", ChangeKind::added, std::nullopt), change("/m/y", ChangeKind::removed, std::nullopt)},
         {node("/", "/", 30, -30, 4, false), node("/m", "m", 30, -30, 4, false), node("/m/grown", "grown", 30, -30, 1, true),
          node("/m/same", "same", 0, 0, 1, true), node("/m/x", "x", 0, 0, 1, true), node("/m/y", "y", 0, 0, 1, true)}},
        {"a folder's own record and its contents both count",
         {change("/f", ChangeKind::added, 10, std::nullopt, true), change("/f/in", ChangeKind::added, 5)},
         {node("/", "/", 15, 15, 2, false), node("/f", "f", 15, 15, 2, false), node("/f/in", "in", 5, 5, 1, true)}},
        {"empty components are dropped; a path of slashes touches only the top",
         {change("//a///b/", ChangeKind::added, 3), change("///", ChangeKind::removed, 2), change("", ChangeKind::added, 1)},
         {node("/", "/", 6, 2, 3, false), node("/a", "a", 3, 3, 1, false), node("/a/b", "b", 3, 3, 1, true)}},
        {"a relative path hangs under the top",
         {change("x/y", ChangeKind::added, 4)},
         {node("/", "/", 4, 4, 1, false), node("/x", "x", 4, 4, 1, false), node("/x/y", "y", 4, 4, 1, true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageTree tree = StorageTree::build(c.changes);
        // The loop only looks up the listed paths, so this size check is what rules out extra
        // nodes.
        EXPECT_EQ(tree.nodes.size(), c.expected.size());
        for (const Node& want : c.expected) {
            SCOPED_TRACE(want.path);
            auto got = tree.node(want.path);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, want);
        }
        // Even the slash-only and empty paths, which touch only the top, leave the tree non-empty.
        EXPECT_FALSE(tree.isEmpty());
    }
}

TEST(StorageTree, GrewIsNetZeroOrMore) {
    // A net of exactly 0 still counts as grown; only a negative net does not.
    const std::pair<std::int64_t, bool> cases[] = {{60, true}, {0, true}, {-1, false}};
    for (auto [net, grew] : cases) {
        Node n;
        n.netBytes = net;
        EXPECT_EQ(n.grew(), grew) << net;
    }
}

TEST(StorageTree, SizesNearTheLimitsSaturate) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Sums clamp at the int64 limits instead of wrapping. Two additions of max keep /up at max. In
    // /down, a delta of min gives net min, while its magnitude, which cannot hold minus min, stays
    // at max. Removing a size of min negates to max.
    const StorageTree tree = StorageTree::build({
        change("/up/a", ChangeKind::added, max),
        change("/up/b", ChangeKind::added, max),
        change("/down/a", ChangeKind::modified, std::nullopt, min),
        change("/down/b", ChangeKind::removed, max),
        change("/odd/a", ChangeKind::removed, min),  // minus the lowest value
    });
    EXPECT_EQ(tree.node("/up"), node("/up", "up", max, max, 2, false));
    EXPECT_EQ(tree.node("/down"), node("/down", "down", max, min, 2, false));
    EXPECT_EQ(tree.node("/down/a"), node("/down/a", "a", max, min, 1, true));
    EXPECT_EQ(tree.node("/odd/a"), node("/odd/a", "a", max, max, 1, true));
    const Node root = tree.root();
    EXPECT_EQ(root.magnitude, max);
    // The count still includes every record, however its byte sums saturated.
    EXPECT_EQ(root.changeCount, 5);
}

TEST(StorageTree, ChildrenComeLargestFirstWithUnsizedOnesCounted) {
    // Only meta (no delta) and touched (delta 0) add no bytes under /u. Every other child carries
    // a size.
    StorageTree tree = StorageTree::build({
        change("/u/small", ChangeKind::added, 10),
        change("/u/meta", ChangeKind::modified, 999),  // no delta: unsized
        change("/u/big", ChangeKind::removed, 500),
        change("/u/mid/deep/file", ChangeKind::added, 200),
        change("/u/mid/other", ChangeKind::modified, 1, 50),
        change("/u/touched", ChangeKind::modified, 1, 0),
        change("/v/file", ChangeKind::added, 1),
    });
    EXPECT_EQ(paths(tree.children("/")), (std::vector<std::string>{"/u", "/v"}));
    // Sized children come largest magnitude first: big 500, mid 250, small 10. Meta and touched
    // follow them, are left out of sizedChildren, and are counted by unsizedChildCount.
    EXPECT_EQ(paths(tree.children("/u")), (std::vector<std::string>{"/u/big", "/u/mid", "/u/small", "/u/meta", "/u/touched"}));
    EXPECT_EQ(paths(tree.sizedChildren("/u")), (std::vector<std::string>{"/u/big", "/u/mid", "/u/small"}));
    EXPECT_EQ(tree.unsizedChildCount("/u"), 2);
    auto sized = tree.sizedChildrenByPath("/u");
    ASSERT_EQ(sized.size(), 3u);
    // Mid sums the 200 of deep/file and the 50 delta of other, giving count 2 and isFile false.
    EXPECT_EQ(sized.at("/u/mid"), node("/u/mid", "mid", 250, 250, 2, false));
    // childrenByPath maps a folder path to the full paths of its children.
    EXPECT_EQ(tree.childrenByPath.at("/u/mid"), (std::vector<std::string>{"/u/mid/deep", "/u/mid/other"}));
    EXPECT_FALSE(tree.childrenByPath.contains("/u/small")) << "leaves have no child list";
    EXPECT_TRUE(tree.children("/u/small").empty());
    EXPECT_TRUE(tree.children("/nowhere").empty());
}

TEST(StorageTree, BreadcrumbSkipsPrefixesWithoutANode) {
    // One record yields nodes for /, /a, /a/b and /a/b/c only.
    StorageTree tree = StorageTree::build({change("/a/b/c", ChangeKind::added, 1)});
    struct Case {
        std::string path;
        std::vector<std::string> expected;
    };
    // The query is normalized like a record path, so "a//b/" reads as /a/b. Only prefixes that
    // have a node are listed, which leaves "/a/zz/c" with just / and /a.
    const Case cases[] = {
        {"/", {"/"}},
        {"/a/b/c", {"/", "/a", "/a/b", "/a/b/c"}},
        {"a//b/", {"/", "/a", "/a/b"}},
        {"/a/zz/c", {"/", "/a"}},
        {"/zz/b", {"/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths(tree.breadcrumb(c.path)), c.expected) << c.path;
}

TEST(StorageTree, RecordOrderDoesNotChangeTheTree) {
    // Consecutive records sharing ancestors take a shortcut; shuffled input must give the same tree.
    std::vector<ChangeRecord> changes;
    // The fixed seed makes the sizes and the shuffle repeat from run to run.
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        std::string p = "/r" + std::to_string(i % 3) + "/s" + std::to_string(i % 5) + "/t" + std::to_string(i % 7) + "/f" +
                        std::to_string(i);
        // Every eleventh path stops at the /r/s level, so it lands on a node that other records
        // also pass through.
        if (i % 11 == 0) p = "/r" + std::to_string(i % 3) + "/s" + std::to_string(i % 5);  // a folder record
        changes.push_back(change(p, static_cast<ChangeKind>(i % 3), static_cast<std::int64_t>(rng() % 1000),
                                 static_cast<std::int64_t>(rng() % 1000) - 500));
    }
    std::vector<ChangeRecord> sorted = changes;
    // Sorting by path puts records with shared ancestors next to each other, and that build serves
    // as the reference.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    StorageTree expected = StorageTree::build(sorted);
    std::shuffle(changes.begin(), changes.end(), rng);
    StorageTree shuffled = StorageTree::build(changes);
    EXPECT_EQ(shuffled.nodes, expected.nodes);
    EXPECT_EQ(shuffled.childrenByPath, expected.childrenByPath);
    // Sibling names that share a prefix or repeat at another depth are not mistaken for each other.
    StorageTree tricky = StorageTree::build({change("/a/b", ChangeKind::added, 1), change("/ab/b", ChangeKind::added, 2),
                                             change("/b/b", ChangeKind::added, 4), change("/a/b/b", ChangeKind::added, 8)});
    // /a/b holds its own 1 plus the 8 of /a/b/b. /ab/b and /b/b share a name or prefix with it but
    // keep only their own bytes.
    EXPECT_EQ(tricky.node("/a/b")->magnitude, 9);
    EXPECT_EQ(tricky.node("/ab/b")->magnitude, 2);
    EXPECT_EQ(tricky.node("/b/b")->magnitude, 4);
    EXPECT_EQ(tricky.node("/a/b/b")->magnitude, 8);
    EXPECT_EQ(tricky.root().changeCount, 4);
}

TEST(StorageTree, AStopRequestEndsTheBuildWithoutATree) {
    // Lists shorter than one check interval, exactly one, and several: each is noticed.
    for (std::size_t count : {std::size_t{0}, std::size_t{3}, StorageTree::stopCheckInterval,
                              3 * StorageTree::stopCheckInterval + 1}) {
        SCOPED_TRACE(count);
        std::vector<ChangeRecord> changes;
        for (std::size_t i = 0; i < count; ++i) {
            changes.push_back(change("/d" + std::to_string(i % 9) + "/f" + std::to_string(i), ChangeKind::added, 10));
        }
        StopSource running;
        // A token that is never stopped must give the same tree as a build without a token.
        const StorageTree tree = StorageTree::build(changes, running.get_token());
        EXPECT_EQ(tree, StorageTree::build(changes));
        EXPECT_EQ(tree.root().changeCount, static_cast<std::int64_t>(count));

        StopSource stopped;
        stopped.request_stop();
        // A stop requested before the build throws Cancelled for every count, including an empty
        // list.
        EXPECT_THROW(StorageTree::build(changes, stopped.get_token()), Cancelled);
    }
}

}  // namespace
}  // namespace kestrix
