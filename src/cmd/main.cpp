// Entry point of the tolv executable.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
    std::puts("tolv 0.1.0");
    return 0;
  }
  std::fputs("tolv: the command line is not available yet in this build\n", stderr);
  return 1;
}
