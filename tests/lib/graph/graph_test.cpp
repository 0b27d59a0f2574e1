/*
 * Checks the entity graph from name normalisation to community detection. Neighbour search is
 * tested on a bare adjacency list, on the in-memory TenantGraph and on SqliteGraph, where writes
 * are queued, flushed as a group and then read back per tenant. Louvain detection is checked on
 * small graphs with known partitions and on a large random one, where the work done is counted as
 * well. The community store is tested for its id arrays and its row order.
 */
#include "lib/graph/graph.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <tuple>
#include <unordered_map>
#include <string>

#include "lib/graph/community_sqlite.hpp"
#include "lib/graph/louvain.hpp"
#include "lib/graph/memory_graph.hpp"
#include "lib/graph/sqlite_graph.hpp"

namespace qo::graph {
namespace {

TEST(NormalizeEntity, TrimsLowersAndCollapsesUnicodeWhiteSpace) {
  EXPECT_EQ(NormalizeEntity("\tNew  York\n"), "new york");
  EXPECT_EQ(NormalizeEntity("\xc2\xa0ΟΔΟΣ\xe2\x80\xa8X"), "οδος x");  // NBSP, final sigma, U+2028
  EXPECT_EQ(NormalizeEntity("A-b, C"), "a-b, c");
  EXPECT_EQ(NormalizeEntity(" \x1c "), "");
  EXPECT_EQ(NormalizeEntity("İ"), "i\xcc\x87");  // full mapping: one character to two
}

TEST(BfsNeighbors, FirstPathWinsAndDecayIsPerHop) {
  // a=0 -> b=1 (2.0), c=2 (1.0); b -> c (4.0), d=3 (1.0)
  Adjacency adj{{{1, 2.0}, {2, 1.0}}, {{2, 4.0}, {3, 1.0}}, {}, {}};
  // A weight is the product of the edges on the path, halved at each hop: b gets 2.0 × 0.5 = 1.0,
  // and d gets 1.0 × 1.0 × 0.5 = 0.5. c keeps the 0.5 of its direct edge, although the way through
  // b would give 2.0.
  auto r = BfsNeighbors(adj, 0, 2);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].node, 1);
  EXPECT_DOUBLE_EQ(r[0].weight, 1.0);
  EXPECT_EQ(r[1].node, 2);
  EXPECT_DOUBLE_EQ(r[1].weight, 0.5);
  EXPECT_EQ(r[2].node, 3);
  EXPECT_EQ(r[2].hop, 2);
  EXPECT_DOUBLE_EQ(r[2].weight, 0.5);
  EXPECT_TRUE(BfsNeighbors(adj, 0, 0).empty());
  // A self-loop and an edge back to the start: the start node must not be listed as its own
  // neighbour.
  Adjacency loop{{{0, 1.0}, {1, 1.0}}, {{0, 1.0}}};
  auto l = BfsNeighbors(loop, 0, 5);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].node, 1);
}

TEST(TenantGraph, MergesRelationsAndExportsInOrder) {
  TenantGraph g;
  g.UpsertEntity("a", "A", "X");
  g.UpsertRelation("a", "b", "r1", 1.0);
  g.UpsertRelation("a", "b", "r2", 2.0);
  g.UpsertRelation("b", "a", "r1", 1.0);
  g.UpsertRelation("a", "b", "r1", 1.0);
  auto edges = g.ExportEdges();
  ASSERT_EQ(edges.size(), 2u);
  // Weights add up over all relations from a to b: 1 + 2 + 1 = 4. Direction matters, so b to a is
  // an edge of its own.
  EXPECT_EQ(std::get<2>(edges[0]), 4.0);
  EXPECT_EQ(std::get<0>(edges[1]), "b");
  EXPECT_EQ(g.Neighbors("a", 1).size(), 1u);
  EXPECT_TRUE(g.Neighbors("b", 1).empty());  // no entity b
  g.AddMembership("a", "c1");
  g.AddMembership("a", "c1");
  auto scores = g.ChunkScores({{"a", 1.0}, {"zz", 2.0}});
  // The repeated membership counts once, and the unknown entity zz adds nothing.
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].second, 1.0);
}

TEST(SqliteGraph, GroupCommitAndCacheFollowWrites) {
  std::string path = ::testing::TempDir() + "graph_test.db";
  // A database left by an earlier run would add its weights to those expected here.
  std::remove(path.c_str());
  SqliteGraph g(path);
  int flushes = 0;
  auto write = [&](GraphWrite::Kind kind, std::string a, std::string b, std::string c, double w = 1.0) {
    // Shared ownership lets the test read done after the flush, whatever the queue does with its
    // own pointer.
    auto op = std::make_shared<GraphWrite>();
    op->kind = kind;
    op->tenant = "t";
    op->a = a;
    op->b = b;
    op->c = c;
    op->weight = w;
    // A true result makes the caller responsible for calling Flush; writes queued before that
    // flush get false and are covered by it.
    if (g.EnqueueForFlush(op)) flushes++;
    return op;
  };
  auto e1 = write(GraphWrite::kEntity, "a", "A", "UNKNOWN");
  auto r1 = write(GraphWrite::kRelation, "a", "b", "x");
  auto r2 = write(GraphWrite::kRelation, "a", "b", "x", 2.0);
  EXPECT_EQ(flushes, 1);  // one flusher for the three queued writes
  g.Flush();
  EXPECT_TRUE(e1->done && r1->done && r2->done);
  auto n = g.Neighbors("t", "a", 1);
  ASSERT_EQ(n.size(), 1u);
  // The two relations merge to 1 + 2 = 3, halved for one hop.
  EXPECT_DOUBLE_EQ(std::get<2>(n[0]), 1.5);
  auto r3 = write(GraphWrite::kRelation, "a", "c", "x");
  EXPECT_EQ(flushes, 2);
  g.Flush();
  // The neighbours of a were read before this write, so an answer kept from then would still show
  // one.
  EXPECT_EQ(g.Neighbors("t", "a", 1).size(), 2u);
  EXPECT_TRUE(g.Neighbors("u", "a", 1).empty());
  EXPECT_TRUE(g.IntegrityCheck().empty());
  g.Close();
  // Relations create no entities: b and c are missing from the list. Reads are still answered
  // after Close.
  EXPECT_EQ(g.EntityIds("t"), std::vector<std::string>{"a"});
}

TEST(Louvain, TwoTrianglesAndTies) {
  std::vector<std::tuple<std::string, std::string, double>> edges{
      {"a", "b", 1}, {"b", "c", 1}, {"a", "c", 1}, {"d", "e", 1}, {"e", "f", 1}, {"d", "f", 1}, {"c", "d", 0.1}};
  auto r = LouvainDetect(edges, {"q"}, 3);
  ASSERT_EQ(r.levels.size(), 2u);
  // The order is a to f, then q. The edge of 0.1 is too weak to join the triangles, and q, which
  // has no edge, stays alone.
  EXPECT_EQ(r.levels[0], (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(r.parents[0].size(), 3u);
  auto tie = LouvainDetect({{"a", "b", 1}, {"c", "d", 1}, {"x", "b", 1}, {"x", "c", 1}}, {}, 1);
  // nodes a b c d x
  EXPECT_EQ(tie.levels[0], (std::vector<int32_t>{0, 0, 1, 1, 0}));
  EXPECT_TRUE(LouvainDetect({}, {}, 3).levels.empty());
  auto zero = LouvainDetect({{"a", "b", 0.0}, {"b", "c", 0.0}}, {}, 3);
  EXPECT_EQ(zero.levels.size(), 1u);
  // With a total weight of 0 no move can gain anything, so each node keeps its own community.
  EXPECT_EQ(zero.levels[0], (std::vector<int32_t>{0, 1, 2}));
}

TEST(SqliteCommunities, IdArraysAndOrders) {
  EXPECT_EQ(DumpIds({"e2", "e1", "é"}), "[\"e1\", \"e2\", \"\\u00e9\"]");
  EXPECT_EQ(DumpIds({}), "[]");
  SqliteCommunities s(":memory:");
  for (const char* id : {"c10", "c2", "c1"}) {
    s.UpsertCommunity("t", {std::string(id), int64_t{1}, qo::sqlite::Value(), std::string("[]"), std::string("[]")});
  }
  auto rows = s.Communities("t", int64_t{1});
  ASSERT_EQ(rows.size(), 3u);
  // Ids sort as text, which puts c10 between c1 and c2.
  EXPECT_EQ(*qo::sqlite::TextOf(rows[1][0]), "c10");
  s.Clear("t");
  EXPECT_TRUE(s.AllCommunities("t").empty());
}

// Local moving over unit weights visits, past its first passes, only the nodes a move changed: on a
// sparse random graph of 20,000 nodes, whose late passes move a few nodes each, the first level
// visits a fraction of what a visit of every node in every pass makes (the one-level entry, whose
// rows need not be symmetric, visits so), with the same partition.
TEST(Louvain, LatePassesVisitOnlyTheNodesAMoveChanged) {
  // The fixed seed gives the same graph on each run, as the standard defines the output of
  // mt19937.
  std::mt19937 rng(1);
  const int n = 20000;
  std::vector<std::tuple<std::string, std::string, double>> edges;
  LouvainLevel level;
  std::unordered_map<std::string, int32_t> index;
  auto id = [&](const std::string& name) {
    auto [it, fresh] = index.try_emplace(name, static_cast<int32_t>(level.names.size()));
    if (fresh) {
      level.names.push_back(name);
      level.adj.emplace_back();
    }
    return it->second;
  };
  auto add = [&](int32_t from, int32_t to) {
    // Repeated pairs add to one entry, so the hand-built level has at most one edge per direction
    // between two nodes.
    for (auto& [nb, w] : level.adj[static_cast<size_t>(from)]) {
      if (nb == to) {
        w += 1.0;
        return;
      }
    }
    level.adj[static_cast<size_t>(from)].emplace_back(to, 1.0);
  };
  for (int i = 0; i < 3 * n; ++i) {
    std::string a = "v" + std::to_string(rng() % n), b = "v" + std::to_string(rng() % n);
    edges.emplace_back(a, b, 1.0);
    const int32_t ia = id(a), ib = id(b);
    // The ids are taken before this test, so a node seen only in a self-loop still exists in the
    // level.
    if (ia == ib) continue;
    add(ia, ib);
    add(ib, ia);
  }
  // The counter runs on between calls, so each run is measured as a difference.
  uint64_t before = LouvainVisits();
  const LouvainResult marked = LouvainDetect(edges, {}, 1);
  const uint64_t marked_visits = LouvainVisits() - before;
  before = LouvainVisits();
  const std::vector<int32_t> plain = LouvainOneLevel(level);
  const uint64_t plain_visits = LouvainVisits() - before;
  ASSERT_EQ(marked.levels.size(), 1u);
  for (size_t i = 0; i < marked.nodes.size(); ++i) {
    // The two runs may number nodes differently, so a node is looked up by name; the community
    // numbers themselves must agree.
    ASSERT_EQ(marked.levels[0][i], plain[static_cast<size_t>(index.at(marked.nodes[i]))]) << marked.nodes[i];
  }
  // More than 40 visits per node show that the plain run has many late passes; without them the
  // comparison below would prove little.
  EXPECT_GT(plain_visits, uint64_t{40} * n);
  EXPECT_LT(marked_visits * 3, plain_visits);
}

}  // namespace
}  // namespace qo::graph
