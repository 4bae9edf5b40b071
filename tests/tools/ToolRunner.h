#pragma once
// Runs the pictoria-decode program as a user would and gives back its exit status and output.
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace pictoria::test {

struct TToolRun {
  int Exit = -1;
  std::string Out; // stdout, and stderr too unless it was redirected
};

// A path in single quotes, for the shell (the tests' paths have no single quote).
inline std::string Quoted(const std::string& Path) {
  return "'" + Path + "'";
}

// Runs the tool with Arguments (shell syntax); Redirect is appended to the command line.
inline TToolRun RunDecodeTool(const std::string& Arguments, const std::string& Redirect = "2>&1") {
  TToolRun R;
  const std::string Command = std::string("'") + PICTORIA_DECODE_TOOL + "' " + Arguments + " " + Redirect;
  FILE* P = ::popen(Command.c_str(), "r");
  if (!P) return R;
  char Buf[4096];
  std::size_t N;
  while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0)
    R.Out.append(Buf, N);
  const int Status = ::pclose(P);
  R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return R;
}

} // namespace pictoria::test
