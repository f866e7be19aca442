// TempDir: a fresh private directory under $TMPDIR (or /tmp) for one test, removed with
// everything in it when the object goes.
#ifndef VESK_TESTS_TEMP_DIR_H
#define VESK_TESTS_TEMP_DIR_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace vesk_test {

class TempDir {
 public:
  TempDir() {
    const char *base = getenv("TMPDIR");
    const std::string tmpl =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vesk-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // The path of name inside the directory.
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  std::string operator/(const std::string &name) const { return File(name); }
  // Writes bytes (any container of chars or bytes) to a new file of the directory; returns
  // its path.
  template <class Container>
  std::string Write(const std::string &name, const Container &bytes) const {
    const std::string file = File(name);
    if (FILE *fp = fopen(file.c_str(), "wb")) {
      if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), fp);
      fclose(fp);
    }
    return file;
  }

 private:
  static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
  }
  std::string path_;
};

}  // namespace vesk_test

#endif  // VESK_TESTS_TEMP_DIR_H
