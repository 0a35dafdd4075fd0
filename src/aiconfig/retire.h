// Wiping stored keys from AI configuration files, and retiring the vault-level AI
// configuration of older versions into the global one.
#pragma once

#include <string>

#include "base/error.h"

namespace tolv::aiconfig {

// A vault file holds a key that cannot be opened on this machine; it stays where it is.
extern const ErrorKind kErrLegacyCredentialProtectionUnavailable;
// The retired copy did not read back as the vault file's bytes; the vault file stays.
extern const ErrorKind kErrLegacyRecoveryCopyVerificationFailed;

// Removes every stored key from the AI configuration file at `path` and keeps everything else
// (endpoints, slots, key ids and bases, model lists, keys this program does not know); a file
// of the older form gains `slots` and `keys`. A missing or empty file is left alone. Read,
// decode and write errors are returned; the write is atomic.
Status ClearAISecrets(const std::string& path);

// Retires the vault-level AI configuration at `path`: adopts it as the global file when there
// is none (an existing global file is kept byte for byte), keeps a verified copy in
// "retired-ai-configs/<sha256 of cleaned path, 0 byte, bytes>.yml" of the global folder, then
// removes the vault file. A missing file is no error; anything but a regular file gives the
// permission-denied error and nothing is touched. On any failure the vault file stays.
Status MigrateVaultAIConfig(const std::string& path);

}  // namespace tolv::aiconfig
