// The embedding vectors of topic terms: the boot sweep that embeds the AI tags and conversation
// topics that have no vector for the current embedding model yet, fifty terms a request.
#pragma once

#include "base/context.h"
#include "service/vault_scope.h"

namespace tolv::service {

inline constexpr size_t kTopicVectorBatch = 50;

// Embeds the scope's missing topic terms batch by batch (30 s each) and stores each batch as it
// arrives. Stops at the first failure, when `ctx` ends or when the scope's vault is no longer
// current; what is stored stays and the rest waits for the next vault opening. Every outcome is
// logged; does nothing while embeddings are not configured.
void SweepTopicVectors(const Context& ctx, const VaultScope& scope);

}  // namespace tolv::service
