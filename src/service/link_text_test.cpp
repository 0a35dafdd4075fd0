// The signature of a document lookup: equal exactly when the documents (ids, titles, paths)
// are, however the lookup was built or kept in step.
#include "service/link_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolv::service {
namespace {

TEST(DocLookupSignatureTest, FollowsTheDocumentsNotTheirOrderOrHistory) {
  const std::vector<DocRef> docs = {
      {1, "Alpha", "personal/post/a.md"},
      {2, "Beta", "personal/post/b.md"},
      {5, "", "system/c.md"},
  };
  const std::string sig = DocSetSignature(docs);
  EXPECT_EQ(BuildDocLookup(docs).Signature(), sig);
  EXPECT_EQ(DocSetSignature({docs[2], docs[0], docs[1]}), sig);

  // Kept in step one document at a time, with a detour, it ends where a fresh build is.
  DocLookup l;
  for (const auto& d : docs) l.Put(d, d.id);
  l.Put({9, "Temp", "personal/post/t.md"}, 9);
  l.Put({2, "Renamed", "personal/post/b.md"}, 2);
  EXPECT_NE(l.Signature(), sig);
  l.Remove(9);
  l.Put(docs[1], 2);
  EXPECT_EQ(l.Signature(), sig);

  struct Case {
    const char* name;
    DocRef changed;  // in place of docs[1]
  };
  for (const Case& c :
       {Case{"another title", {2, "Beta 2", "personal/post/b.md"}},
        Case{"another path", {2, "Beta", "personal/post/x/b.md"}},
        Case{"another id", {3, "Beta", "personal/post/b.md"}},
        Case{"text moved between title and path", {2, "Betap", "ersonal/post/b.md"}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(DocSetSignature({docs[0], c.changed, docs[2]}), sig);
  }
  EXPECT_NE(DocSetSignature({docs[0], docs[2]}), sig);
  EXPECT_NE(DocSetSignature({}), sig);
}

}  // namespace
}  // namespace tolv::service
