#include "cmd/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "base/text_format.h"
#include "base/user_dirs.h"
#include "logging/log.h"

namespace tolv::cmd {
namespace {

constexpr const char* kRootHelp = "Quarnel - 个人 AI 知识库：本地 Markdown 笔记的索引、检索与问答";
constexpr const char* kServerHelp = "启动知识库 HTTP 服务";
constexpr const char* kVaultHelp =
    "资料库(vault)根目录路径；缺省依次尝试 TOLV_VAULT "
    "环境变量、上次记住的路径，首次运行则打开自带的示例仓库";
constexpr const char* kLangHelp =
    "Initial UI language (zh-CN or en-US); saved preference takes precedence";
constexpr const char* kPortHelp = "监听端口号";
constexpr const char* kAIHelp = "调用已配置的大模型进行一次问答（用于验证 AI 链路）";

// The names (never the values) of the flags given on the command line, for the start-up line.
std::vector<std::string> FlagNames(int argc, char** argv) {
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    if (a.size() > 1 && a[0] == '-') names.push_back(a.substr(0, a.find('=')));
  }
  return names;
}

struct CommandFailed {
  Error err;
};

}  // namespace

int Execute(const Options& options, int argc, char** argv) {
  Startup().options = options;

  CLI::App app(kRootHelp, "tolv");
  app.fallthrough();
  app.add_option("-v,--vault", Startup().vault_flag, kVaultHelp);
  app.add_option("--lang", Startup().lang_flag, kLangHelp);

  CLI::App* server = app.add_subcommand("server", kServerHelp);
  server->add_option("-p,--port", Startup().port_flag, kPortHelp);
  std::vector<std::string> ai_words;
  CLI::App* ai = app.add_subcommand("ai", kAIHelp);
  ai->add_option("prompt", ai_words, "")->required()->expected(1, -1);
  app.require_subcommand(0, 1);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError&) {
    // Argument and flag errors fail before logging starts: only the exit status shows them.
    return 1;
  }

  // Checked before logging starts, as the log lives in the configuration folder.
  if (Status home = base::CheckConfigHome(); !home) {
    std::fprintf(stderr, "tolv: %s\n", home.error().message().c_str());
    return 1;
  }

  std::string command = "tolv";
  if (server->parsed()) command = "server";
  if (ai->parsed()) command = "ai";
  std::vector<std::string> flags = FlagNames(argc, argv);

  Status result = RootPreRun(command, flags);
  if (result) {
    if (command == "ai") return RunAI(ai_words);
    if (command == "server") {
      result = RunServer();
    } else {
      // The bare command opens the desktop shell, which this build does not carry yet.
      result = Fail(Error("the desktop shell is not available in this build; run `tolv server`"));
    }
  }
  if (!result) {
    LOG_WARN("command failed: {}", base::QuoteText(result.error().message()));
    std::fprintf(stderr, "tolv: %s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tolv::cmd
