/*
 * Packs the shareable part of a vault folder into a zip and returns an open descriptor to a file
 * that no longer has a name. BuildCleanVaultExport makes the temporary file, and WriteArchive
 * walks the tree, asking CleanExportEntry about each path and registering a FileSource for each
 * file kept. The walk reads no file content: zip_close later drives SourceCallback, which opens,
 * checks and copies the files one by one. ExportRun therefore has to outlive zip_close, and it
 * carries the first failure back past the zip library.
 */
#include "service/clean_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "platform/confined_dir.h"
#include "service/vault_reveal_dir.h"
#include "vault/recent_vaults.h"

namespace tolv::service {
namespace {

using Clock = std::chrono::steady_clock;

// zlib's own default: the compression a plain zip tool gives, at its speed.
constexpr int kDeflateLevel = 6;

// Folds ASCII letters only, whatever the locale, so the bytes of UTF-8 names outside ASCII pass
// through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// Empty parts are kept: "a//b" gives "a", "", "b", and a leading slash gives an empty first part.
// ValidArchivePath relies on this to refuse such paths.
std::vector<std::string_view> Components(std::string_view rel) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    parts.push_back(rel.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Refuses names that could be read differently where the archive is unpacked: backslashes and
// colons, line breaks, and parts that are empty or climb with "..".
bool ValidArchivePath(std::string_view rel) {
  if (rel.empty()) return false;
  for (char c : rel)
    if (c == '\\' || c == ':' || c == '\0' || c == '\r' || c == '\n') return false;
  for (std::string_view part : Components(rel))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

Error LinkError() { return localize::NewError("service.error.clean_export_link"); }
Error ChangedError() { return localize::NewError("service.error.clean_export_changed"); }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What one export run shares with the sources of its entries: the first failure a source met,
// which the zip library only reports as a failed close.
struct ExportRun {
  // Both pointers are borrowed and stay null until WriteArchive sets them, before the walk starts.
  const Context* ctx = nullptr;
  const platform::ConfinedDir* root = nullptr;
  std::optional<Error> failure;
  std::string failed_rel;  // the entry the failure belongs to, keyed in the log line
  void Fail(Error e, const std::string& rel) {
    // The first failure wins because WalkDir reports again at each level on the way out: after
    // "a/b" has failed, the level above reports "a", which must not replace the more exact path.
    if (failure) return;
    failure = std::move(e);
    failed_rel = rel;
  }
};

// One file entry. The zip library reads it while it writes the archive: the file is opened
// then, checked to be the one the walk saw, copied, and checked again at its end, so a file
// replaced, grown, shrunk or touched while it was read fails the export instead of landing in
// the archive half old and half new.
struct FileSource {
  ExportRun* run;
  std::string rel;
  struct stat walked;  // the walk's status
  // Holds a descriptor only from the library's open command to its close command, so registering
  // many files does not keep them all open.
  platform::UniqueFd fd;
  struct stat opened{};
  uint64_t copied = 0;
  zip_error_t error;
};

// The library learns only that a read failed; the real error waits in the run, where WriteArchive
// picks it up after zip_close.
zip_int64_t SourceFail(FileSource* s, Error e) {
  s->run->Fail(std::move(e), s->rel);
  zip_error_set(&s->error, ZIP_ER_READ, 0);
  return -1;
}

zip_int64_t OpenSource(FileSource* s) {
  if (s->run->ctx->Done()) return SourceFail(s, s->run->ctx->Err());
  auto fd = s->run->root->OpenFile(s->rel, O_RDONLY);
  if (!fd) {
    // ELOOP means a symbolic link stood in the path, which gets the link message. A name gone
    // since the walk counts as a change.
    if (fd.error() == ELOOP) return SourceFail(s, LinkError());
    if (fd.error() == ENOENT) return SourceFail(s, ChangedError());
    return SourceFail(s, SysError("open", s->rel, fd.error()));
  }
  if (::fstat(fd->get(), &s->opened) != 0) return SourceFail(s, SysError("fstat", s->rel, errno));
  // Device and inode together identify the file, so another file put under the same name since the
  // walk is refused even if its size and time match.
  if (!S_ISREG(s->opened.st_mode) || s->opened.st_dev != s->walked.st_dev ||
      s->opened.st_ino != s->walked.st_ino) {
    return SourceFail(s, ChangedError());
  }
  s->fd = std::move(*fd);
  s->copied = 0;
  // The hook runs with the file open and checked but not yet read, the moment at which a change
  // must be caught by the later checks.
  CleanExportSeam()->opened(s->rel);
  return 0;
}

// The end of the copy: every byte of the opened size was read, and the file and its name are
// still as they were at opening.
zip_int64_t FinishSource(FileSource* s) {
  struct stat now;
  if (::fstat(s->fd.get(), &now) != 0) return SourceFail(s, SysError("fstat", s->rel, errno));
  // The name is looked up again because a file swapped in by rename leaves the open descriptor on
  // the old inode, where fstat alone would see no change.
  auto named = s->run->root->Lstat(s->rel);
  if (!named) {
    if (named.error() == ENOENT || named.error() == ELOOP) return SourceFail(s, ChangedError());
    return SourceFail(s, SysError("lstat", s->rel, named.error()));
  }
  const auto size = static_cast<uint64_t>(s->opened.st_size);
  // Each comparison catches another case: a file of 100 bytes cut to 60 gives a wrong copied
  // count, growth after the last read shows in the new size, and a rewrite of equal length shows
  // in the modification time.
  if (s->copied != size || static_cast<uint64_t>(now.st_size) != size ||
      !SameTime(now.st_mtim, s->opened.st_mtim) || named->st_dev != s->opened.st_dev ||
      named->st_ino != s->opened.st_ino) {
    return SourceFail(s, ChangedError());
  }
  return 0;
}

zip_int64_t ReadSource(FileSource* s, void* data, zip_uint64_t len) {
  // Checked before every piece, so a cancelled request stops within one read.
  if (s->run->ctx->Done()) return SourceFail(s, s->run->ctx->Err());
  while (true) {
    ssize_t n = ::read(s->fd.get(), data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SourceFail(s, SysError("read", s->rel, errno));
    // End of file is reported as 0 only if the final checks pass; otherwise the -1 from
    // FinishSource fails the archive.
    if (n == 0) return FinishSource(s);
    // More than the size at opening: the file grew while it was read.
    s->copied += static_cast<uint64_t>(n);
    if (s->copied > static_cast<uint64_t>(s->opened.st_size)) return SourceFail(s, ChangedError());
    return n;
  }
}

// The library's single entry point to a FileSource. Negative results mean failure, and a read
// returns the bytes delivered, with 0 for the end.
zip_int64_t SourceCallback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      return OpenSource(s);
    case ZIP_SOURCE_READ:
      return ReadSource(s, data, len);
    case ZIP_SOURCE_CLOSE:
      s->fd.reset();
      return 0;
    // May be asked while the file is not open, so the answer comes from the walk's status and not
    // from the descriptor.
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) return -1;
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      st->size = static_cast<zip_uint64_t>(s->walked.st_size);
      st->mtime = s->walked.st_mtime;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    // The last command for a source; it releases the object that Visit allocated.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    // No seek command is offered, so the library takes the data as one forward stream.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

Error ZipError(zip_t* za, std::string_view what) {
  return Error(fmt::format("{}: {}", what, zip_strerror(za)));
}

// Mode and modification time of an entry, as its status gives them.
Status SetEntryAttributes(zip_t* za, zip_int64_t index, const struct stat& st) {
  // Unix mode bits belong in the upper half of the attribute word: a regular file with mode 0644
  // is 0x81A4 and becomes 0x81A40000.
  auto attributes = static_cast<zip_uint32_t>(st.st_mode & 0xFFFF) << 16;
  if (zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       attributes) != 0 ||
      zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), st.st_mtime, 0) != 0) {
    return Fail(ZipError(za, "set entry attributes"));
  }
  return Ok();
}

class ArchiveWriter {
 public:
  ArchiveWriter(zip_t* za, ExportRun& run) : za_(za), run_(run) {}

  // Visits the folder `dir` ("." for the root) in lexical order, every level.
  Status WalkDir(const std::string& dir) {
    // ReadDir names the root with an empty string, while the walk uses "." for it.
    auto names = run_.root->ReadDir(dir == "." ? "" : dir);
    if (!names) return Fail(SysError("read directory", dir, names.error()));
    for (const std::string& name : *names) {
      std::string rel = dir == "." ? name : fmt::format("{}/{}", dir, name);
      if (auto st = Visit(rel); !st) {
        run_.Fail(st.error(), rel);
        return st;
      }
    }
    return Ok();
  }

  // Folders raise only the entry count, so a vault of empty folders has zero files and still a
  // normal archive.
  int files() const { return files_; }
  int entries() const { return entries_; }

 private:
  Status Visit(const std::string& rel) {
    auto st = run_.root->Lstat(rel);
    if (!st) return Fail(SysError("lstat", rel, st.error()));
    if (run_.ctx->Done()) return Fail(run_.ctx->Err());
    const bool is_dir = S_ISDIR(st->st_mode);
    // The filter comes before the type checks, so a link or socket at an excluded path is skipped
    // without failing the export. An excluded folder is not entered, which drops everything below
    // it.
    if (!internal::CleanExportEntry(rel, is_dir)) return Ok();
    // Walked without an entry of its own: only the library file inside it can reach the archive.
    if (rel == ".tolv") return WalkDir(rel);
    if (!ValidArchivePath(rel)) return Fail(Error("invalid archive path"));
    // A link or special file at a kept path fails the whole export, so the archive never lacks
    // something without notice.
    if (S_ISLNK(st->st_mode) || (!is_dir && !S_ISREG(st->st_mode))) return Fail(LinkError());
    if (is_dir) {
      zip_int64_t index = zip_dir_add(za_, rel.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0) return Fail(ZipError(za_, "add folder entry"));
      TOLV_CHECK(SetEntryAttributes(za_, index, *st));
      ++entries_;
      return WalkDir(rel);
    }
    // On the heap because the library reads from it at zip_close, long after this call has
    // returned.
    auto* source = new FileSource{&run_, rel, *st, {}, {}, 0, {}};
    zip_error_init(&source->error);
    zip_source_t* src = zip_source_function(za_, SourceCallback, source);
    // No source exists yet to send the free command, so the object is released by hand.
    if (!src) {
      zip_error_fini(&source->error);
      delete source;
      return Fail(ZipError(za_, "make entry source"));
    }
    zip_int64_t index = zip_file_add(za_, rel.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A failed add leaves the source with the caller. Freeing it sends ZIP_SOURCE_FREE, which
      // deletes the FileSource, so a second delete here would be wrong. After a successful add the
      // archive owns it.
      zip_source_free(src);
      return Fail(ZipError(za_, "add file entry"));
    }
    if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 kDeflateLevel) != 0) {
      return Fail(ZipError(za_, "set entry compression"));
    }
    TOLV_CHECK(SetEntryAttributes(za_, index, *st));
    ++files_;
    ++entries_;
    return Ok();
  }

  zip_t* za_;
  ExportRun& run_;
  int files_ = 0;
  int entries_ = 0;
};

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// The archive of an empty folder: the end-of-central-directory record alone (the zip library
// removes an archive without entries instead of writing it).
constexpr std::array<unsigned char, 22> kEmptyZip = {0x50, 0x4b, 0x05, 0x06};

Status WriteEmptyArchive(const std::string& path) {
  // Without O_CREAT this works only on the file already made at the path, and O_NOFOLLOW refuses a
  // link put in its place.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return Fail(SysError("open", path, errno));
  if (::write(fd.get(), kEmptyZip.data(), kEmptyZip.size()) !=
      static_cast<ssize_t>(kEmptyZip.size())) {
    return Fail(SysError("write", path, errno));
  }
  return Ok();
}

// Builds the archive at the temporary `path` (which exists, empty) from the vault folder.
Result<int> WriteArchive(const Context& ctx, const platform::ConfinedDir& root,
                         const std::string& path, ExportRun& run) {
  int zerr = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_TRUNCATE, &zerr);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    Error err(fmt::format("open archive: {}", zip_error_strerror(&e)));
    zip_error_fini(&e);
    return Fail(err);
  }
  run.ctx = &ctx;
  run.root = &root;
  ArchiveWriter writer(za, run);
  if (auto st = writer.WalkDir("."); !st) {
    zip_discard(za);
    return Fail(st.error());
  }
  // Checked before zip_close, which would remove the file for an archive without entries.
  if (writer.entries() == 0) {
    zip_discard(za);
    TOLV_CHECK(WriteEmptyArchive(path));
    return 0;
  }
  if (zip_close(za) != 0) {
    // The run's own error is preferred, since the library knows only a general read failure. The
    // message is taken before zip_discard frees the handle, which a failed zip_close leaves
    // allocated.
    Error err = run.failure ? *run.failure : ZipError(za, "write archive");
    zip_discard(za);
    return Fail(err);
  }
  return writer.files();
}

}  // namespace

base::Seam<CleanExportHooks>& CleanExportSeam() {
  // Never destroyed: an export on another thread may still run while the process exits.
  static auto* seam = new base::Seam<CleanExportHooks>(CleanExportHooks{});
  return *seam;
}

namespace internal {

// Works as an allow list at the top and a deny list below it: only personal, system and one file
// in .tolv get in, then names are weeded out. The walk asks about folders too, so each parent of a
// kept file must pass as well.
bool CleanExportEntry(std::string_view rel, bool is_dir) {
  if (rel == ".tolv") return is_dir;
  if (rel == ".tolv/excalidraw-library.json") return !is_dir;
  if (rel == "." || rel == "personal" || rel == "system") return true;
  if (!rel.starts_with("personal/") && !rel.starts_with("system/")) return false;
  // Decided before the general rule on leading dots, which would refuse ".state" and with it the
  // favorites file.
  if (rel == "system/.state") return is_dir;
  if (rel.starts_with("system/.state/")) return rel == "system/.state/favorites.json" && !is_dir;
  const std::vector<std::string_view> parts = Components(rel);
  for (std::string_view part : parts) {
    // Compared without regard to case and at every depth, so "personal/x/.Git" is refused, also
    // inside attachments.
    std::string lower = LowerText(part);
    if (lower == ".git" || lower == ".tolv" || lower == ".trash" || lower == ".history" ||
        lower == ".ds_store" || lower == ".versions" || lower == "thumbs.db" ||
        lower.starts_with(".sync-")) {
      return false;
    }
  }
  const bool in_attachments = rel.starts_with("personal/attachments/");
  if (!in_attachments) {
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string_view part = parts[i];
      if (!part.starts_with('.')) continue;
      // The suffix ".tags.json" has 10 characters, so "a.tags.json" never gets this far,
      // ".a.tags.json" is kept, and a file named just ".tags.json" is refused. The exception
      // covers only the last part, never a folder.
      bool kept_file =
          i + 1 == parts.size() && !is_dir &&
          (part == ".tolvorder.json" || (part.size() > 10 && part.ends_with(".tags.json")));
      if (!kept_file) return false;
    }
  }
  // Attachments skip the remaining name rules: "personal/attachments/build.log" is kept while
  // "personal/build.log" is left out.
  if (in_attachments || is_dir) return true;
  std::string base = LowerText(parts.back());
  if (base == "tolv.db" || base == "tolv.db-shm" || base == "tolv.db-wal" ||
      base == "vaults.json" || base == "ai_config.yml" || base == "ui_config.yml") {
    return false;
  }
  std::string lower = LowerText(rel);
  return !(lower.ends_with(".tmp") || lower.ends_with(".lock") || lower.ends_with(".log"));
}

}  // namespace internal

// Trimming follows the replacement and strips dots as well: "My: Notes." becomes "My_
// Notes-clean.zip", and a name of dots alone falls back to "vault".
std::string CleanVaultExportName(const std::string& path) {
  std::string name = vault::VaultDisplayName(path);
  for (char& c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) c = '_';
  }
  auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '.'; };
  size_t start = 0, end = name.size();
  while (start < end && trimmed(name[start])) ++start;
  while (end > start && trimmed(name[end - 1])) --end;
  name = name.substr(start, end - start);
  if (name.empty()) name = "vault";
  return name + "-clean.zip";
}

Result<CleanExport> BuildCleanVaultExport(const Context& ctx, const std::string& path) {
  const std::string dir = TOLV_TRY(ResolveVaultRevealDirectory(path));
  const auto start = Clock::now();
  LOG_INFO("[export] local clean archive started");
  auto root = platform::ConfinedDir::Open(dir);
  if (!root) return Fail(SysError("open vault folder", dir, root.error()));

  // The 4 passed to mkostemps is the length of ".zip", and the call writes the chosen name back
  // into this string, so temp is the real path from then on.
  std::string temp = base::JoinPath(TempFolder(), "tolv-clean-XXXXXX.zip");
  platform::UniqueFd placeholder(::mkostemps(temp.data(), 4, O_CLOEXEC));
  if (!placeholder) return Fail(SysError("create temporary archive", temp, errno));
  // Only the reserved name is needed. The library replaces the file when it closes the archive, so
  // a descriptor kept from here would still show the empty one.
  placeholder.reset();

  ExportRun run;
  auto fail = [&](const Error& e) -> Result<CleanExport> {
    ::unlink(temp.c_str());
    // Only the log line gets the keyed path; the caller receives the error unchanged.
    std::string text =
        run.failed_rel.empty() ? e.message() : base::KeyPathIn(e.message(), run.failed_rel);
    LOG_WARN("[export] local clean archive failed: {}", base::QuoteText(text));
    return Fail(e);
  };
  auto files = WriteArchive(ctx, *root, temp, run);
  if (!files) return fail(files.error());
  // Opened, then unlinked at once: the reader holds the only way to the bytes.
  platform::UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(SysError("open archive", temp, errno));
  ::unlink(temp.c_str());
  struct stat st;
  // The size is read through the descriptor, as the name is already gone.
  if (::fstat(fd.get(), &st) != 0) return fail(SysError("stat archive", temp, errno));
  LOG_INFO("[export] local clean archive completed (files={}, elapsed={})", *files,
           base::ShortDurationMs(Clock::now() - start));
  return CleanExport{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

}  // namespace tolv::service
