// Tag lists: stored comma-separated texts, the merged list of a document, manual tag input.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/rows.h"

namespace tolv::service {

// Splits a stored tag text at commas (a full-width comma counts as one), trims each piece
// and drops empty ones; duplicates are kept.
std::vector<std::string> SplitTags(std::string_view text);
// Manual tags first, then automatic ones, each kept at its first occurrence ignoring case.
std::vector<std::string> MergedTagList(std::string_view manual_tags, std::string_view tags);
// mergedTagList of the row's manual_tags and tags columns.
std::vector<std::string> MergedTagList(const models::Document& doc);
// Trims, drops empty tags and case-insensitive repeats (first form kept), at most 20.
std::vector<std::string> NormalizeManualTags(const std::vector<std::string>& tags);
// The entries of `a`, in its order and written form, that `b` also has ignoring case; empty
// when none.
std::vector<std::string> SharedTags(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b);
// Joins with ",".
std::string JoinTags(const std::vector<std::string>& tags);
// Lower-cases letters for comparisons (ASCII and the common Unicode cases).
std::string FoldCase(std::string_view s);
// Trims Unicode white space at both ends.
std::string TrimSpace(std::string_view s);

// The tag vocabulary of the vault: the written form (first met in row order) of each tag
// that at least `min_count` documents carry, most documents first, ties by lower-case form
// in byte order, without tags that merely extend another candidate (SuffixedVariantOfKept),
// at most `limit`. Empty on a database error.
std::vector<std::string> PopularTags(const models::VaultDB& db, int64_t min_count, size_t limit);

// True when a prefix of `tag` that ends before a blank or a Han character (at the second code
// point or later), trimmed, is not empty, differs from the tag and has its lower-case form in
// `keys`: "docker部署" and "mysql 调优" extend "docker" and "mysql"; "dockerfile" does not.
bool SuffixedVariantOfKept(std::string_view tag, const std::set<std::string>& keys);

}  // namespace tolv::service
