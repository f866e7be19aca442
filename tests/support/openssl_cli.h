// Runs the stock openssl command line from a test: the independent side of the checks that
// what our code writes is read by OpenSSL's own tools and the other way round.
#ifndef VESK_TESTS_OPENSSL_CLI_H
#define VESK_TESTS_OPENSSL_CLI_H

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace vesk_test {

struct CliResult {
  int status = -1;     // exit status, -1 when the command could not be run
  std::string output;  // standard output and standard error together
  bool ok() const { return status == 0; }
};

// Runs a shell command line (through /bin/sh, stderr joined to stdout).
inline CliResult RunCli(const std::string &command) {
  CliResult result;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace vesk_test

#endif  // VESK_TESTS_OPENSSL_CLI_H
