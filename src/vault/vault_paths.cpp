#include "vault/vault_paths.h"

#include <atomic>

#include "base/hash.h"
#include "base/path_util.h"

namespace tolv {
namespace {

std::atomic<int64_t> g_generation{0};
std::atomic<std::shared_ptr<const std::string>> g_token{std::make_shared<const std::string>()};
std::atomic<std::shared_ptr<const VaultPaths>> g_layout{std::make_shared<const VaultPaths>()};

}  // namespace

VaultPaths VaultPaths::For(const std::string& root) {
  VaultPaths p;
  if (root.empty()) return p;
  p.VaultRoot = root;
  p.DatabaseDir = JoinPath(root, ".tolv");
  p.DocumentDir = root;
  p.PersonalDir = JoinPath(root, "personal");
  p.PostDir = JoinPath(p.PersonalDir, "post");
  p.AttachmentsDir = JoinPath(p.PersonalDir, "attachments");
  p.AttachmentFilesDir = JoinPath(p.AttachmentsDir, "files");
  p.SystemDir = JoinPath(root, "system");
  p.WhiteboardDir = JoinPath(p.PersonalDir, "whiteboard");
  p.MindmapDir = JoinPath(p.PersonalDir, "mindmap");
  p.SheetDir = JoinPath(p.PersonalDir, "sheet");
  p.ChatDir = JoinPath(p.PersonalDir, "chat");
  p.TrashDir = JoinPath(root, ".trash");
  p.VersionsDir = JoinPath(root, ".versions");
  return p;
}

std::string VaultTokenFor(const std::string& path) {
  if (path.empty()) return "";
  return Sha256Hex(path).substr(0, 16);
}

void SetupVault(const std::string& path) {
  g_generation.fetch_add(1);
  g_token.store(std::make_shared<const std::string>(VaultTokenFor(path)));
  g_layout.store(std::make_shared<const VaultPaths>(VaultPaths::For(path)));
}

void ClearVault() { SetupVault(""); }

std::shared_ptr<const VaultPaths> VaultLayout() { return g_layout.load(); }
VaultPaths Vault() { return *VaultLayout(); }
std::string VaultRoot() { return VaultLayout()->VaultRoot; }
std::string DatabaseDir() { return VaultLayout()->DatabaseDir; }
std::string DocumentDir() { return VaultLayout()->DocumentDir; }
std::string PersonalDir() { return VaultLayout()->PersonalDir; }
std::string PostDir() { return VaultLayout()->PostDir; }
std::string AttachmentsDir() { return VaultLayout()->AttachmentsDir; }
std::string AttachmentFilesDir() { return VaultLayout()->AttachmentFilesDir; }
std::string SystemDir() { return VaultLayout()->SystemDir; }
std::string ChatDir() { return VaultLayout()->ChatDir; }
std::string TrashDir() { return VaultLayout()->TrashDir; }
std::string VersionsDir() { return VaultLayout()->VersionsDir; }
std::string StickyDir() { return JoinPath(PersonalDir(), "sticky"); }
int64_t VaultGen() { return g_generation.load(); }
std::string VaultToken() { return *g_token.load(); }

std::string VaultAIConfigPath() { return JoinPath(DatabaseDir(), "ai_config.yml"); }
std::string VaultUIConfigPath() { return JoinPath(DatabaseDir(), "ui_config.yml"); }
}  // namespace tolv
