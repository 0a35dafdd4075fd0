/*
 * Keeps the process-wide current vault as three atomics: a generation counter, a token and an
 * immutable layout. SetupVault derives the token and layout from one path and replaces them, and
 * ClearVault does the same with an empty path. The folder getters each load the layout anew and
 * return a copy of one field.
 */
#include "vault/vault_paths.h"

#include <atomic>

#include "base/hash.h"
#include "base/path_util.h"

namespace tolv::vault {
namespace {

std::atomic<int64_t> g_generation{0};
// Token and layout start as empty objects, not null pointers, so the getters can dereference them
// before the first SetupVault.
std::atomic<std::shared_ptr<const std::string>> g_token{std::make_shared<const std::string>()};
std::atomic<std::shared_ptr<const VaultPaths>> g_layout{std::make_shared<const VaultPaths>()};

}  // namespace

VaultPaths VaultPaths::For(const std::string& root) {
  VaultPaths p;
  // Without this return, joining onto an empty root would give relative paths such as ".tolv"
  // instead of empty fields.
  if (root.empty()) return p;
  p.vault_root = root;
  p.database_dir = base::JoinPath(root, ".tolv");
  p.document_dir = root;
  p.personal_dir = base::JoinPath(root, "personal");
  p.post_dir = base::JoinPath(p.personal_dir, "post");
  p.attachments_dir = base::JoinPath(p.personal_dir, "attachments");
  p.attachment_files_dir = base::JoinPath(p.attachments_dir, "files");
  p.system_dir = base::JoinPath(root, "system");
  p.whiteboard_dir = base::JoinPath(p.personal_dir, "whiteboard");
  p.mindmap_dir = base::JoinPath(p.personal_dir, "mindmap");
  p.sheet_dir = base::JoinPath(p.personal_dir, "sheet");
  p.chat_dir = base::JoinPath(p.personal_dir, "chat");
  p.trash_dir = base::JoinPath(root, ".trash");
  p.versions_dir = base::JoinPath(root, ".versions");
  return p;
}

// The path is hashed as given, so "/a/vault" and "/a/vault/" have different tokens. The empty path
// returns early because it would otherwise hash to a non-empty token.
std::string VaultTokenFor(const std::string& path) {
  if (path.empty()) return "";
  return base::Sha256Hex(path).substr(0, 16);
}

void SetupVault(const std::string& path) {
  // Grows on every call, even for the same path or for clearing, so reopening a vault repeats its
  // token but not its generation.
  g_generation.fetch_add(1);
  g_token.store(std::make_shared<const std::string>(VaultTokenFor(path)));
  g_layout.store(std::make_shared<const VaultPaths>(VaultPaths::For(path)));
}

void ClearVault() { SetupVault(""); }

// Callers needing several folders of the same vault should keep one result of this: separate
// getter calls may fall on either side of a switch.
std::shared_ptr<const VaultPaths> VaultLayout() { return g_layout.load(); }
VaultPaths Vault() { return *VaultLayout(); }
std::string VaultRoot() { return VaultLayout()->vault_root; }
std::string DatabaseDir() { return VaultLayout()->database_dir; }
std::string DocumentDir() { return VaultLayout()->document_dir; }
std::string PersonalDir() { return VaultLayout()->personal_dir; }
std::string PostDir() { return VaultLayout()->post_dir; }
std::string AttachmentsDir() { return VaultLayout()->attachments_dir; }
std::string AttachmentFilesDir() { return VaultLayout()->attachment_files_dir; }
std::string SystemDir() { return VaultLayout()->system_dir; }
std::string ChatDir() { return VaultLayout()->chat_dir; }
std::string TrashDir() { return VaultLayout()->trash_dir; }
std::string VersionsDir() { return VaultLayout()->versions_dir; }
// Not part of VaultPaths. With no vault this is the relative "sticky", not "", and the two
// configuration paths below behave likewise.
std::string StickyDir() { return base::JoinPath(PersonalDir(), "sticky"); }
int64_t VaultGen() { return g_generation.load(); }
std::string VaultToken() { return *g_token.load(); }

std::string VaultAIConfigPath() { return base::JoinPath(DatabaseDir(), "ai_config.yml"); }
std::string VaultUIConfigPath() { return base::JoinPath(DatabaseDir(), "ui_config.yml"); }
}  // namespace tolv::vault
