// Text search over a whole vault against grep -rn with the same literal on the same folder,
// side by side, best of five runs each. Pick a literal rare enough that no limit stops the
// search early, so both read every file.
//   text_search_bench <vault-root> <literal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logging/log.h"
#include "service/text_search.h"
#include "service/vault_scope.h"
#include "vault/vault_paths.h"

namespace {

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: text_search_bench <vault-root> <literal>\n");
    return 2;
  }
  tolv::logging::SetLevel(tolv::logging::Level::kError);
  tolv::vault::SetupVault(argv[1]);
  const auto scope = tolv::service::VaultScope::Current();
  const std::string literal = argv[2];
  // The literal is passed on in single quotes; one inside it would end them.
  if (literal.find('\'') != std::string::npos) return 2;
  const std::string grep =
      "grep -rn -- '" + literal + "' '" + scope.paths.post_dir + "' > /dev/null";

  double best_search = 1e18, best_grep = 1e18;
  int64_t total = 0;
  size_t files = 0;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = tolv::service::TextSearch(scope, literal, true, false, false);
    best_search = std::min(best_search, Ms(std::chrono::steady_clock::now() - t0));
    if (!r) {
      std::fprintf(stderr, "search: %s\n", r.error().message().c_str());
      return 1;
    }
    total = r->total;
    files = r->files.size();
    t0 = std::chrono::steady_clock::now();
    if (std::system(grep.c_str()) < 0) return 1;
    best_grep = std::min(best_grep, Ms(std::chrono::steady_clock::now() - t0));
  }
  std::printf("TextSearch %.1f ms (%zu files, total %lld)  grep -rn %.1f ms  ratio %.2f\n",
              best_search, files, static_cast<long long>(total), best_grep,
              best_search / best_grep);
  return 0;
}
