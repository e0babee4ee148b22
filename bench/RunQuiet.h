// Running a helper program from a benchmark with its output thrown away.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// Runs a program with its output to /dev/null and returns its exit status (-1 when it could not
// be started). Usage receives the resources it used; it is left as it is when the program could
// not be started or waited for.
inline int RunQuiet(const std::vector<std::string>& Args, rusage* Usage) {
  std::vector<char*> argv;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0 && wait4(pid, &status, 0, &usage) == pid)
    *Usage = usage;
  posix_spawn_file_actions_destroy(&fa);
  return status;
}
