/*
 * Tries the paths in order and returns the first content that is not blank, gathering a reason for
 * each file passed over and dropping those reasons on success.
 */
#include "platform/machine_id.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tolv::platform {

MachineIdReply ReadMachineId(const std::vector<std::string>& paths) {
  MachineIdReply reply;
  for (const auto& p : paths) {
    std::ifstream in(p);
    if (!in) {
      reply.error += (reply.error.empty() ? "" : "; ") + p + ": " + std::strerror(errno);
      continue;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) {
      reply.error += (reply.error.empty() ? "" : "; ") + p + ": empty";
      continue;
    }
    // For "\nab12\n" b is 1 and the last kept index is 4, so 4 characters are taken.
    reply.id = s.substr(b, s.find_last_not_of(ws) - b + 1);
    reply.error.clear();
    return reply;
  }
  if (reply.error.empty()) reply.error = "no machine identifier source";
  return reply;
}

}  // namespace tolv::platform
