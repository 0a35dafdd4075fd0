/*
 * Exercises the link queries against a test database, checking both what the functions return and
 * what the tables hold. The first test follows one document's links through several replacements
 * and a forced failure. The second takes links to one target through backlinks, dangling and
 * reconnected states. The third runs a table of changes and checks which documents lose their link
 * marks. The fixture's helpers create documents of a chosen age and links without an id or source.
 */
#include "models/links.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "models/documents.h"
#include "models/test_util.h"

namespace tolv::models {
namespace {

class LinksTest : public DbTest {
 protected:
  // Stores a document whose title is its path, then sets updated_at directly, so that the order of
  // backlinks depends on hours_ago and not on how fast the test runs. A larger value means an
  // older document.
  int64_t Doc(const std::string& path, int hours_ago) {
    Document d{.title = path, .rel_path = path};
    auto id = *UpsertDoc(db_, d);
    auto s = S();
    EXPECT_TRUE(s.Exec("UPDATE documents SET updated_at = ? WHERE id = ?",
                       {Time::Now().Add(-std::chrono::hours(hours_ago)), id}));
    return id;
  }
  // Reads the ids from the table itself, so that ids written back by ReplaceDocLinks can be
  // checked against an independent source.
  std::vector<int64_t> LinkIds(int64_t src) {
    std::vector<int64_t> ids;
    for (const Row& r : Rows("SELECT id FROM doc_links WHERE src_doc_id = ? ORDER BY id", {src}))
      ids.push_back(r.Int("id"));
    return ids;
  }
  // Leaves id and src_doc_id at their defaults; ReplaceDocLinks has to fill them in.
  static DocLink To(std::optional<int64_t> target, std::string raw) {
    return DocLink{.target_doc_id = target, .target_raw = std::move(raw)};
  }
};

TEST_F(LinksTest, ReplaceGivesNewRowsAndAFailedInsertKeepsTheOldLinks) {
  int64_t a = Doc("a.md", 3), b = Doc("b.md", 2), c = Doc("c.md", 1);
  std::vector<DocLink> three{To(b, "b"), To(c, "c"), To(std::nullopt, "missing")};
  ASSERT_TRUE(ReplaceDocLinks(db_, a, three));
  auto before = LinkIds(a);
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(three[2].id, before[2]);
  EXPECT_EQ(three[0].src_doc_id, a);

  // More links than one insert statement takes: every id written back is its row's.
  std::vector<DocLink> many;
  // 37 links need statements of 16, 16 and 5 rows, so the shorter last statement is covered as
  // well. Each raw text is different, which ties every id to exactly one row.
  for (int i = 0; i < 37; ++i)
    many.push_back(To(i % 2 ? std::optional<int64_t>(b) : c, "t" + std::to_string(i)));
  ASSERT_TRUE(ReplaceDocLinks(db_, a, many));
  auto rows = Rows("SELECT id, target_raw FROM doc_links WHERE src_doc_id = ? ORDER BY id", {a});
  ASSERT_EQ(rows.size(), many.size());
  for (size_t i = 0; i < many.size(); ++i) {
    EXPECT_EQ(many[i].id, rows[i].Int("id"));
    EXPECT_EQ(rows[i].Text("target_raw"), many[i].target_raw);
  }

  std::vector<DocLink> two{To(b, "b"), To(c, "c")};
  ASSERT_TRUE(ReplaceDocLinks(db_, a, two));
  auto after = LinkIds(a);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_GT(after[0], before[2]);  // ids are never reused

  // The same links in the same order keep their rows; any difference replaces them all.
  std::vector<DocLink> again{To(b, "b"), To(c, "c")};
  ASSERT_TRUE(ReplaceDocLinks(db_, a, again));
  EXPECT_EQ(LinkIds(a), after);
  EXPECT_EQ(again[1].id, after[1]);
  EXPECT_EQ(again[1].src_doc_id, a);
  // Each variant differs from b, c in one respect: the order, the letter case of a raw text, or a
  // missing target.
  for (auto changed :
       {std::vector<DocLink>{To(c, "c"), To(b, "b")}, std::vector<DocLink>{To(b, "b"), To(c, "C")},
        std::vector<DocLink>{To(b, "b"), To(std::nullopt, "c")}}) {
    ASSERT_TRUE(ReplaceDocLinks(db_, a, changed));
    auto ids = LinkIds(a);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_GT(ids[0], after[1]);
    auto rows = Rows(
        "SELECT target_doc_id AS t, target_raw AS r FROM doc_links "
        "WHERE src_doc_id = ? ORDER BY id",
        {a});
    EXPECT_EQ(rows[1].Text("r"), changed[1].target_raw);
    EXPECT_EQ(rows[1].Find("t")->IsNull(), !changed[1].target_doc_id);
    // The next variant is compared with the ids of this round, so each replacement must produce
    // ids above the latest ones.
    after = ids;
  }

  // Fault injection: the second insert of the next replacement fails.
  Sql("CREATE TRIGGER fail_link BEFORE INSERT ON doc_links WHEN NEW.target_raw = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'injected link failure'); END");
  // All three links fit in one insert statement, which the trigger aborts at its second row. The
  // old rows are already deleted by then, so only the rollback of the transaction can bring them
  // back with their ids.
  std::vector<DocLink> bad{To(c, "c"), To(b, "boom"), To(b, "b")};
  auto st = ReplaceDocLinks(db_, a, bad);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("injected link failure"), std::string::npos);
  EXPECT_EQ(LinkIds(a), after);
  // The connection is usable again after the rollback.
  std::vector<DocLink> none;
  // An empty list differs in size from the two stored links, so this takes the delete path and
  // inserts nothing.
  EXPECT_TRUE(ReplaceDocLinks(db_, a, none));
  EXPECT_TRUE(LinkIds(a).empty());
}

TEST_F(LinksTest, BacklinksDanglingAndResolvedPairs) {
  // The ages fix the expected order: new.md at 1 hour, old.md at 4 and target.md at 5. The links
  // set below are two from old.md, one from new.md and one from the target to itself, four in
  // total.
  int64_t t = Doc("target.md", 5), old_src = Doc("old.md", 4), new_src = Doc("new.md", 1);
  std::vector<DocLink> two_to_t{To(t, "target"), To(t, "target#h")};
  ASSERT_TRUE(ReplaceDocLinks(db_, old_src, two_to_t));
  std::vector<DocLink> one{To(t, "target")};
  ASSERT_TRUE(ReplaceDocLinks(db_, new_src, one));
  std::vector<DocLink> self{To(t, "target")};
  ASSERT_TRUE(ReplaceDocLinks(db_, t, self));

  auto all = *ListBacklinks(db_, t, 0);
  ASSERT_EQ(all.size(), 3u);  // distinct sources, the self-link included
  EXPECT_EQ(all[0].rel_path, "new.md");
  EXPECT_EQ(all[1].rel_path, "old.md");
  auto first = *ListBacklinks(db_, t, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].doc_id, new_src);

  auto pairs = *ListResolvedLinks(db_);
  int old_pairs = 0;
  for (auto& p : pairs) {
    EXPECT_NE(p.src_rel, p.target_rel);
    if (p.src_rel == "old.md") ++old_pairs;
  }
  // Four links less the self-link leave three pairs.
  EXPECT_EQ(pairs.size(), 3u);
  EXPECT_EQ(old_pairs, 2);  // duplicates kept

  auto nullified = NullifyLinksToTarget(db_, t);
  ASSERT_TRUE(nullified);
  auto dangling = *ListDanglingLinks(db_);
  // The self-link becomes dangling too, so all four are listed.
  EXPECT_EQ(dangling.size(), 4u);
  ASSERT_EQ(nullified->size(), 4u);  // handed back as they are now, for the dangling index
  for (size_t i = 0; i < dangling.size(); ++i) {
    EXPECT_EQ((*nullified)[i].id, dangling[i].id);
    EXPECT_EQ((*nullified)[i].src_doc_id, dangling[i].src_doc_id);
    EXPECT_EQ((*nullified)[i].target_raw, dangling[i].target_raw);
    EXPECT_FALSE((*nullified)[i].target_doc_id);
  }
  // No link points at the target any more, so a second call finds nothing and succeeds.
  EXPECT_TRUE(NullifyLinksToTarget(db_, t)->empty());
  EXPECT_TRUE(ListBacklinks(db_, t, 0)->empty());
  ASSERT_TRUE(ResolveDanglingLink(db_, dangling[0].id, t));
  EXPECT_EQ(ListDanglingLinks(db_)->size(), 3u);
  // An id without a row is accepted: the mark drop and the update match nothing.
  EXPECT_TRUE(ResolveDanglingLink(db_, 99999, t));

  // Deleting links leaves the documents alone, so all three are still listed below.
  ASSERT_TRUE(DeleteLinksBySrc(db_, old_src));
  auto refs = *ListDocRefs(db_);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].rel_path, "target.md");
  // ListDocRefs does not select created_at, so it keeps its zero value.
  EXPECT_TRUE(refs[0].created_at.IsZero());
}

// A mark vouches for a document's link rows; every writer that changes them must drop it (and
// only the changed documents' marks), or the next link sweep would keep stale links.
TEST_F(LinksTest, EveryChangeOfLinkRowsDropsTheMarksOfItsDocuments) {
  // One way of changing links and the documents whose marks it must drop. Positions are used
  // because ids are only known once the documents of each round exist. link_a is the id of the
  // dangling link of a.
  struct Case {
    const char* name;
    std::function<Status(int64_t a, int64_t b, int64_t c, int64_t link_a)> change;
    std::set<int64_t> dropped;  // 0: a, 1: b, 2: c
  };
  const std::vector<Case> cases = {
      {"the same links again",
       [&](int64_t a, int64_t b, int64_t, int64_t) {
         std::vector<DocLink> same{To(b, "b"), To(std::nullopt, "gone")};
         return ReplaceDocLinks(db_, a, same);
       },
       {}},
      {"other links",
       [&](int64_t a, int64_t, int64_t, int64_t) {
         std::vector<DocLink> other{To(std::nullopt, "gone")};
         return ReplaceDocLinks(db_, a, other);
       },
       {0}},
      {"links deleted",
       [&](int64_t a, int64_t, int64_t, int64_t) { return DeleteLinksBySrc(db_, a); },
       {0}},
      {"links to a target made dangling",
       [&](int64_t, int64_t b, int64_t, int64_t) -> Status {
         auto links = NullifyLinksToTarget(db_, b);
         if (!links) return Fail(links.error());
         return Ok();
       },
       {0, 2}},
      {"one dangling link reconnected",
       [&](int64_t, int64_t, int64_t c, int64_t link_a) {
         return ResolveDanglingLink(db_, link_a, c);
       },
       {0}},
      {"dangling links reconnected together",
       [&](int64_t, int64_t, int64_t c, int64_t link_a) {
         return ResolveDanglingLinks(db_, {{link_a, c}});
       },
       {0}},
      {"the document removed",
       [&](int64_t, int64_t, int64_t, int64_t) { return DeleteDocByPath(db_, "a.md"); },
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from empty tables, so a mark dropped by one case cannot hide a failure in
    // the next.
    Sql("DELETE FROM documents; DELETE FROM doc_links; DELETE FROM doc_link_marks");
    int64_t ids[3] = {Doc("a.md", 3), Doc("b.md", 2), Doc("c.md", 1)};
    std::vector<DocLink> of_a{To(ids[1], "b"), To(std::nullopt, "gone")};
    std::vector<DocLink> of_c{To(ids[1], "b")};
    ASSERT_TRUE(ReplaceDocLinks(db_, ids[0], of_a));
    ASSERT_TRUE(ReplaceDocLinks(db_, ids[2], of_c));
    {
      auto s = S();
      // The marks are set after the links, because ReplaceDocLinks would drop marks set earlier.
      for (int64_t id : ids) ASSERT_TRUE(SetLinkMark(s, id, "m" + std::to_string(id)));
    }
    // of_a[1] is the dangling link, and its id was written back by ReplaceDocLinks above.
    ASSERT_TRUE(c.change(ids[0], ids[1], ids[2], of_a[1].id));
    auto marks = ListLinkMarks(db_);
    ASSERT_TRUE(marks) << marks.error().message();
    // Checks both directions: a listed document must have lost its mark, and an unlisted one must
    // still have it.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(marks->contains(ids[i]), !c.dropped.contains(i)) << "document " << i;
  }
}

}  // namespace
}  // namespace tolv::models
