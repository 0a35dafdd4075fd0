// Build-time indexer of a sample vault: copies the tree into a scratch folder, indexes it with
// the vault store's own code and writes the resulting database to the output path.
//   tolv_sample_index <sample-root> <scratch-dir> <out-file>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/context.h"
#include "base/path_util.h"
#include "logging/log.h"
#include "models/db.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "vault/sample_vault.h"
#include "vault/vault_paths.h"

namespace fs = std::filesystem;

namespace {

// Mirrors lines to standard error and remembers whether any of them was a warning or worse:
// a sample database built with a failed step must not be shipped.
class WatchSink : public tolv::logging::Sink {
 public:
  void Write(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (line.starts_with("[WARN]") || line.starts_with("[ERROR]")) troubled_ = true;
  }
  bool troubled() const { return troubled_; }

 private:
  std::atomic<bool> troubled_{false};
};

int Die(const std::string& what) {
  std::fprintf(stderr, "tolv_sample_index: %s\n", what.c_str());
  return 1;
}

// Copies the sample files below `src` to `dst` by the lay-down rules, without any database
// that a run from the source folder may have left there.
bool CopyTree(const fs::path& src, const fs::path& dst, std::string* err) {
  std::error_code ec;
  fs::recursive_directory_iterator it(src, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = fs::relative(it->path(), src, ec).generic_string();
    if (ec) break;
    if (rel == ".tolv/tolv.db" || tolv::vault::SkipSampleEntry(rel)) continue;
    fs::create_directories(dst / fs::path(rel).parent_path(), ec);
    if (ec) break;
    fs::copy_file(it->path(), dst / rel, fs::copy_options::overwrite_existing, ec);
    if (ec) break;
  }
  if (ec) *err = ec.message();
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tolv_sample_index <sample-root> <scratch-dir> <out-file>\n");
    return 2;
  }
  const fs::path src = argv[1];
  const std::string scratch = tolv::base::AbsPath(argv[2]);
  const std::string out = argv[3];

  auto sink = std::make_shared<WatchSink>();
  tolv::logging::SetLevel(tolv::logging::Level::kWarn);
  tolv::logging::SetOutput(sink, false);

  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (ec) return Die("clear " + scratch + ": " + ec.message());
  std::string err;
  if (!CopyTree(src, scratch, &err)) return Die("copy " + src.string() + ": " + err);

  tolv::vault::SetupVault(scratch);
  if (auto st = tolv::models::InitDB(tolv::vault::DatabaseDir()); !st)
    return Die("open database: " + st.error().message());
  // Indexing in walk order leaves links to later documents dangling until those arrive; the
  // sweep rebuilds every document's links against the complete index, so the result does
  // not depend on that order.
  const auto scope = tolv::service::VaultScope::Current();
  auto counts = tolv::service::ReconcileIndex(tolv::Context::Background(), scope);
  if (!counts.error.empty()) return Die("read " + src.string() + ": " + counts.error.message());
  tolv::service::SweepDocLinks(scope);
  tolv::service::ResetDocLookup();
  const std::string db_path = tolv::models::CurrentDB().Path();
  // Closing the only connection checkpoints the write-ahead log into the file and removes it.
  tolv::models::CloseDB();
  tolv::vault::ClearVault();
  if (sink->troubled()) return Die("indexing reported problems (see above)");
  if (counts.newly_indexed == 0) return Die("no document found below " + src.string());
  for (const char* side : {"-wal", "-shm"}) {
    struct stat st;
    if (stat((db_path + side).c_str(), &st) == 0)
      return Die(db_path + side + " left behind after close");
  }

  if (auto parent = fs::path(out).parent_path(); !parent.empty())
    fs::create_directories(parent, ec);
  const std::string tmp = out + ".tmp";
  fs::copy_file(db_path, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, out, ec);
  if (ec) return Die("write " + out + ": " + ec.message());
  return 0;
}
