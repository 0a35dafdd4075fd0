// The current vault: derived folders, vault token, generation and its configuration paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace tolv::vault {

// The fourteen folders of a vault rooted at `VaultRoot`. All empty for no vault.
struct VaultPaths {
  std::string vault_root;
  std::string database_dir;
  std::string document_dir;
  std::string personal_dir;
  std::string post_dir;
  std::string attachments_dir;
  std::string attachment_files_dir;
  std::string system_dir;
  std::string whiteboard_dir;
  std::string mindmap_dir;
  std::string sheet_dir;
  std::string chat_dir;
  std::string trash_dir;
  std::string versions_dir;

  // The layout for `root` (used as given; joined fields are cleaned).
  static VaultPaths For(const std::string& root);
  friend bool operator==(const VaultPaths&, const VaultPaths&) = default;
};

// Makes `path` the current vault ("" for none): bumps the generation, then publishes the
// token, then the layout. Creates nothing and checks nothing.
void SetupVault(const std::string& path);
void ClearVault();

// The current layout (never null; all-empty before the first SetupVault). Lock-free.
std::shared_ptr<const VaultPaths> VaultLayout();
VaultPaths Vault();
std::string VaultRoot();
std::string DatabaseDir();
std::string DocumentDir();
std::string PersonalDir();
std::string PostDir();
std::string AttachmentsDir();
std::string AttachmentFilesDir();
std::string SystemDir();
std::string ChatDir();
std::string TrashDir();
std::string VersionsDir();
std::string StickyDir();
int64_t VaultGen();
std::string VaultToken();
// 16 lower-case hex digits of the first 8 bytes of SHA-256 of `path` as given; "" for "".
std::string VaultTokenFor(const std::string& path);

std::string VaultAIConfigPath();
std::string VaultUIConfigPath();
}  // namespace tolv::vault
