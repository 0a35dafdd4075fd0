// `tolv server` started on a vault where one of the files it reads is damaged or is not a
// file at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/sqlite_probe.h"
#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// How each damaged file must be met. For every one: the server starts, answers, stops on
// SIGTERM with status 0, and the documents' bytes are unchanged.
//
// - tolv.db (derived index): garbage or a truncated copy is kept aside as tolv.db.corrupt-<time>
//   and rebuilt from the files; an empty file is a new database. A folder, FIFO or link is
//   refused with a clear error (never followed, never removed): the vault does not open.
// - vaults.json (recent vaults, global): unreadable content is kept aside as
//   vaults.json.corrupt-<time> before a new list is written; an empty file is an empty list. A
//   folder, FIFO or link is neither read through nor replaced.
// - ui_config.yml (global preferences): content that does not decode gives the defaults and is
//   never written over, even when the language flag would persist the locale; an empty file
//   may be. A link is read through (the user may keep the file elsewhere) but never replaced
//   at start; a folder or FIFO gives the defaults without blocking and is left as it is.
// - tolv.lock.addr (last port, derived): content that is not a port is removed, and so is a
//   FIFO or link in its place (never the link's target); a folder is left. None of them keeps
//   the vault from opening.
// - display.json (vault name), .tolvorder.json (folder order), .<name>.tags.json (tag sidecar):
//   read only on demand, never at start: left byte for byte as they were, and the documents
//   beside them are indexed as usual.
enum class Kind { kGarbage, kTruncated, kEmpty, kDirectory, kFifo, kLink };

struct Target {
  const char* name;
  std::string rel;    // beneath the scratch folder
  std::string valid;  // a sound content, cut in half for kTruncated
};

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kGarbage:
      return "garbage";
    case Kind::kTruncated:
      return "truncated";
    case Kind::kEmpty:
      return "empty";
    case Kind::kDirectory:
      return "directory";
    case Kind::kFifo:
      return "fifo";
    case Kind::kLink:
      return "link";
  }
  return "?";
}

bool IsRegular(Kind k) { return k == Kind::kGarbage || k == Kind::kTruncated || k == Kind::kEmpty; }

std::string Garbage() {
  std::string g;
  for (int i = 0; i < 5000; ++i) g += static_cast<char>((i * 131 + 7) % 251);
  return g;
}

// The copies of `file` kept aside in `dir` ("<file>.corrupt-<time>", without the -wal and -shm
// siblings of a database).
std::vector<std::string> KeptCopies(const std::string& dir, const std::string& file) {
  std::vector<std::string> kept;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(file + ".corrupt-") && !name.ends_with("-wal") && !name.ends_with("-shm"))
      kept.push_back(e.path().string());
  }
  return kept;
}

class CorruptFileProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A sound index of the vault below, built once by the program itself.
    TempDir dir;
    PlantVault(dir.Join("vault"));
    auto server = Start(dir, dir.Join("vault"));
    ASSERT_GT(server->WaitForServingPort(), 0) << server->Stderr();
    ASSERT_TRUE(WaitIndexed(dir));
    server->Signal(SIGTERM);
    ASSERT_EQ(server->Wait(seconds(10)), 0);
    sound_db_ = ReadFile(dir.Join("vault/.tolv/tolv.db"));
    ASSERT_GT(sound_db_.size(), 4096u);
  }

  static void PlantVault(const std::string& vault) {
    for (const auto& [rel, text] : Docs()) WriteFile(vault + "/" + rel, text);
  }
  static const std::vector<std::pair<std::string, std::string>>& Docs() {
    static const std::vector<std::pair<std::string, std::string>> kDocs = {
        {"personal/post/a.md", "# Alpha\n\nfirst note\n"},
        {"personal/post/sub/b.md", "# Beta\n\nsecond note, links to [[a]]\n"}};
    return kDocs;
  }
  static std::unique_ptr<ProgramUnderTest> Start(const TempDir& dir, const std::string& vault) {
    fs::create_directories(dir.Join("work"));
    return std::make_unique<ProgramUnderTest>(
        TolvBinary(),
        std::vector<std::string>{"--lang", "en", "server", "--vault", vault, "--port", "0"},
        std::map<std::string, std::string>{{"TOLV_CONFIG_HOME", dir.Join("cfg")},
                                           {"HOME", dir.Join("home")},
                                           {"XDG_CONFIG_HOME", dir.Join("home/.config")},
                                           {"XDG_CACHE_HOME", dir.Join("home/.cache")},
                                           {"LANG", "C.UTF-8"},
                                           {"TOLV_VAULT", ""}},
        dir.Join("work"));
  }
  // Waits for the first index step of the vault to end.
  static bool WaitIndexed(const TempDir& dir) {
    auto until = std::chrono::steady_clock::now() + seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (ReadFile(dir.Join("cfg/tolv/logs/tolv.log"))
              .find("[boot] pipeline: ReconcileIndex: done in") != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void RunCase(const Target& t, Kind kind);

  static inline std::string sound_db_;
};

// Puts the damaged `kind` of `t` in place; returns the outside file a link points at ("").
std::string Plant(const TempDir& dir, const Target& t, Kind kind, const std::string& sound) {
  const std::string path = dir.Join(t.rel);
  fs::create_directories(fs::path(path).parent_path());
  switch (kind) {
    case Kind::kGarbage:
      WriteFile(path, Garbage());
      break;
    case Kind::kTruncated:
      WriteFile(path, sound.substr(0, sound.size() / 2));
      break;
    case Kind::kEmpty:
      WriteFile(path, "");
      break;
    case Kind::kDirectory:
      fs::create_directories(path + "/inside");
      break;
    case Kind::kFifo:
      EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::kLink: {
      std::string outside = dir.Join("outside/" + fs::path(path).filename().string());
      WriteFile(outside, sound);
      fs::create_symlink(outside, path);
      return outside;
    }
  }
  return "";
}

// One damaged file: plants it, runs the server once and checks what it left.
void CorruptFileProgram::RunCase(const Target& t, Kind kind) {
  TempDir dir;
  const std::string vault = dir.Join("vault");
  PlantVault(vault);
  const std::string path = dir.Join(t.rel);
  const std::string outside = Plant(dir, t, kind, t.valid);
  const std::string planted = IsRegular(kind) ? ReadFile(path) : "";
  const bool lock_addr = std::string(t.name) == "tolv.lock.addr";
  const bool db_refused = std::string(t.name) == "tolv.db" && !IsRegular(kind);

  auto server = Start(dir, vault);
  int port = server->WaitForServingPort();
  ASSERT_GT(port, 0) << server->Stdout() << server->Stderr();
  EXPECT_EQ(HttpDo(port, "GET", "/api/health").status, 200);
  if (db_refused) {
    EXPECT_TRUE(server->WaitForOutput("The vault did not open: ", seconds(10))) << server->Stdout();
  } else {
    EXPECT_TRUE(WaitIndexed(dir)) << server->Stdout() << server->Stderr();
  }
  server->Signal(SIGTERM);
  ASSERT_EQ(server->Wait(seconds(10)), 0) << server->Stderr();

  for (const auto& [rel, text] : Docs()) EXPECT_EQ(ReadFile(vault + "/" + rel), text) << rel;
  const std::string db = vault + "/.tolv/tolv.db";
  if (!db_refused) {
    EXPECT_EQ(QueryInt(db,
                       "SELECT COUNT(*) FROM documents WHERE rel_path IN "
                       "('personal/post/a.md', 'personal/post/sub/b.md')"),
              2);
  }

  // What is left at the damaged path.
  struct stat st{};
  const bool exists = lstat(path.c_str(), &st) == 0;
  const std::string file = fs::path(path).filename().string();
  const std::string folder = fs::path(path).parent_path().string();
  const std::string name = t.name;
  auto expect_kept = [&] {
    auto kept = KeptCopies(folder, file);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(ReadFile(kept[0]) == planted) << "the kept copy holds what was there";
  };
  switch (kind) {
    case Kind::kDirectory:
      EXPECT_TRUE(exists && S_ISDIR(st.st_mode));
      EXPECT_TRUE(fs::exists(path + "/inside"));
      break;
    case Kind::kFifo:
    case Kind::kLink:
      if (lock_addr) {
        EXPECT_FALSE(exists) << "the port file's place is cleared";
      } else {
        EXPECT_TRUE(exists && (kind == Kind::kFifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)));
      }
      if (kind == Kind::kLink) {
        EXPECT_TRUE(ReadFile(outside) == t.valid) << "the link's target is untouched";
      }
      break;
    default:
      if (name == "tolv.db") {
        EXPECT_EQ(QueryInt(db,
                           "SELECT COUNT(*) FROM pragma_integrity_check "
                           "WHERE integrity_check = 'ok'"),
                  1);
        if (kind != Kind::kEmpty) expect_kept();
      } else if (lock_addr) {
        if (exists) {
          std::string text = ReadFile(path);
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_TRUE(!text.empty() && text.back() == '\n') << text;
          EXPECT_GT(std::atoi(text.c_str()), 0) << text;
        }
      } else if (name == "vaults.json") {
        EXPECT_NE(ReadFile(path).find(vault), std::string::npos) << "the list is written anew";
        if (kind != Kind::kEmpty) expect_kept();
      } else if (name == "ui_config.yml" && kind == Kind::kEmpty) {
        // Nothing to lose here: the language flag may persist the locale.
      } else {
        EXPECT_TRUE(exists);
        EXPECT_TRUE(ReadFile(path) == planted) << "left byte for byte";
      }
  }
}

TEST_F(CorruptFileProgram, EachDamagedFileGivesAClearErrorOrADefaultAndLosesNothing) {
  const std::vector<Target> targets = {
      {"tolv.db", "vault/.tolv/tolv.db", sound_db_},
      {"vaults.json", "cfg/tolv/vaults.json",
       R"([{"path":"/elsewhere/notes","last_opened":"2026-01-01T00:00:00Z","name":"Work"}])"},
      {"ui_config.yml", "cfg/tolv/ui_config.yml",
       "locale: zh-CN\nappearance:\n  theme: dark\n  font_size: 17\n"},
      {"tolv.lock.addr", "vault/.tolv/tolv.lock.addr", "43117\n"},
      {"display.json", "vault/.tolv/display.json", R"({"name":"My notes"})"},
      {".tolvorder.json", "vault/personal/post/.tolvorder.json", R"(["sub","a.md"])"},
      {"tag sidecar", "vault/personal/post/.a.md.tags.json", "[\n  \"alpha\",\n  \"first\"\n]\n"}};
  for (const Target& t : targets) {
    for (Kind kind : {Kind::kGarbage, Kind::kTruncated, Kind::kEmpty, Kind::kDirectory, Kind::kFifo,
                      Kind::kLink}) {
      SCOPED_TRACE(std::string(t.name) + " " + KindName(kind));
      RunCase(t, kind);
    }
  }
}

}  // namespace
}  // namespace tolv::testing
