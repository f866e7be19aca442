// FakeRandom: replaces the crypto library's random generator for the life of the object, so a
// test can make it fail or script the bytes it hands out. Restores the generator afterwards.
#ifndef VESK_TESTS_SIPCORE_FAKE_RANDOM_H
#define VESK_TESTS_SIPCORE_FAKE_RANDOM_H

#include <openssl/rand.h>

#include <cstring>
#include <vector>

class FakeRandom {
 public:
  enum class Mode {
    kBytesFail,    // RAND_bytes fails
    kNotSeeded,    // RAND_status answers 0
    kAlwaysZero,   // RAND_bytes succeeds with zero bytes only
    kScripted,     // RAND_bytes hands out the scripted bytes in order, then zeros
  };

  explicit FakeRandom(Mode mode, std::vector<unsigned char> script = {}) {
    State() = {mode, std::move(script), 0, 0};
    m_pSaved = RAND_get_rand_method();
    RAND_set_rand_method(&kMethod);
  }
  ~FakeRandom() { RAND_set_rand_method(m_pSaved); }
  FakeRandom(const FakeRandom &) = delete;
  FakeRandom &operator=(const FakeRandom &) = delete;

  // Number of RAND_bytes calls so far.
  static int Calls() { return State().calls; }

 private:
  struct Data {
    Mode mode;
    std::vector<unsigned char> script;
    size_t next;
    int calls;
  };
  static Data &State() {
    static Data data;
    return data;
  }
  static int Bytes(unsigned char *buf, int num) {
    Data &d = State();
    ++d.calls;
    if (d.mode == Mode::kBytesFail) return 0;
    memset(buf, 0, static_cast<size_t>(num));
    if (d.mode == Mode::kScripted) {
      for (int i = 0; i < num && d.next < d.script.size(); ++i) buf[i] = d.script[d.next++];
    }
    return 1;
  }
  static int Status() { return State().mode == Mode::kNotSeeded ? 0 : 1; }

  static constexpr RAND_METHOD kMethod = {nullptr, Bytes, nullptr, nullptr, Bytes, Status};
  const RAND_METHOD *m_pSaved = nullptr;
};

#endif  // VESK_TESTS_SIPCORE_FAKE_RANDOM_H
