// Helpers of the file benchmarks: a quiet run of a command line, a file of random bytes, and the
// loop that times one whole-file step per iteration. Temporary folders, stdio file owners and
// whole-file reads are the tests' own (tests/support).
#ifndef VESK_BENCH_BENCH_FILES_H
#define VESK_BENCH_BENCH_FILES_H

#include <benchmark/benchmark.h>
#include <openssl/rand.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_files.h"

namespace bench_files {

using vesk_test::FilePtr;
using vesk_test::ReadBytes;
using vesk_test::TempDir;

// Runs a shell command line with its output discarded; true when it exits with status 0.
inline bool Run(const std::string& command) {
  const int status = system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes size random bytes to a new file at path, a mebibyte at a time; false on any failure.
inline bool WriteRandomFile(const std::string& path, int64_t size) {
  FilePtr out(fopen(path.c_str(), "wb"));
  if (!out) return false;
  std::vector<unsigned char> block(size_t{1} << 20);
  for (int64_t done = 0; done < size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, block.size()));
    if (RAND_bytes(block.data(), static_cast<int>(n)) != 1 ||
        fwrite(block.data(), 1, n, out.get()) != n) {
      return false;
    }
    done += static_cast<int64_t>(n);
  }
  return fclose(out.release()) == 0;
}

// Runs step() once per iteration, each over file_size bytes of file; a failed step ends the run
// with error.
template <class Step>
void TimeEachIteration(benchmark::State& state, int64_t file_size, const char* error, Step step) {
  for (auto _ : state) {
    if (!step()) {
      state.SkipWithError(error);
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_size);
}

}  // namespace bench_files

#endif  // VESK_BENCH_BENCH_FILES_H
