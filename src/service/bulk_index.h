// Indexing many files at once (first open, reconciliation, rebuild): files prepared on a few
// threads ahead of one writer that commits them in large transactions.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

// Tuning of bulk indexing, and a fault point for tests.
struct BulkIndexHooks {
  // Documents per write transaction: other users of the database wait at most one batch.
  size_t batch_docs = 1000;
  // Threads that read, hash and parse files ahead of the writer.
  int workers = 3;
  // Batches prepared or being prepared ahead of the one being written, at most.
  size_t batches_ahead = 3;
  // Runs inside the transaction of batch `batch` (from 0) before it commits; a failure rolls
  // the batch back. Does nothing by default; for tests.
  std::function<Status(size_t batch)> before_commit = [](size_t) -> Status { return Ok(); };
};
base::Seam<BulkIndexHooks>& BulkIndexSeam();

struct BulkIndexResult {
  int indexed = 0;
  bool stopped = false;  // the context ended or the vault changed before the end
  // The first file that could not be read (one that vanished meanwhile is skipped quietly).
  Error error;
};

// Indexes the files `rels`, none of which should have a row yet, in this order, with the rows,
// full-text rows, links and metadata marks that indexing them one at a time with
// EnsureDocIndexed gives. Each file is read once. Rows and full-text rows are committed in
// batches, each followed by the in-process lookup and the metadata queue; a batch that fails
// is redone one document at a time through IndexDocContent. Links are written once all rows
// exist (StoreRunLinks). Stops between documents when `ctx` ends or the scope's vault is no
// longer current; committed batches stay. Returns the worker threads' memory before it returns.
BulkIndexResult BulkIndexFiles(const Context& ctx, const VaultScope& scope,
                               const std::vector<vault::RelPath>& rels);

}  // namespace tolv::service
