// Handlers of the trash view: the listing of trash records and quarantined attachments,
// restoring a record by its type and purging one record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// One quarantined attachment as the trash view lists it. Fields mirror the wire keys.
struct QuarantinedAttachment {
  int64_t local_generation = 0;
  std::string cloud_file_id;
  std::string vault;
  std::string path;  // below personal/attachments/
  int64_t size = 0;
  std::string sha256;
  std::string receipt;
};

// What the attachment listing of the trash found.
struct AttachmentTrash {
  std::vector<QuarantinedAttachment> items;
  std::string warning;      // why the list may be incomplete; "" when there is nothing to say
  std::string local_scope;  // the cleanup session's local scope; "" for none
};

// The attachment cleanup's side of the trash view. The default checks that `vault_root` is a
// directory reached without links and lists nothing: no cleanup in this build quarantines
// attachments yet. The attachment cleanup installs its own listing here.
struct TrashHooks {
  std::function<Result<AttachmentTrash>(const Context& ctx, const std::string& vault_root,
                                        bool consult_cloud)>
      attachment_trash;
};
base::Seam<TrashHooks>& TrashSeam();

// GET /api/trash?section= ("", "records" or "attachments"): the trash records by kind and the
// quarantined attachments. Any other section is 400 without a body; every listing is sent with
// Cache-Control: no-store.
http::HandlerFunc ListTrash(const FrontHooks* hooks);
// POST /api/trash/restore {type, id}: restores one record; the type picks the restore and its
// messages, the record's stored kind what is restored.
http::HandlerFunc RestoreTrash(const FrontHooks* hooks);
// POST /api/trash/purge {type, id}: deletes one record and its file for good; `all` and
// `job_id` are refused.
http::HandlerFunc PurgeTrash(const FrontHooks* hooks);

}  // namespace tolv::controller
