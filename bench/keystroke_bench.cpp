// One keystroke's cost in the input core: InsertCharacter and DeleteCharacter through the flat
// interface, on a value of 8 and of 32 characters. The handle keeps the value only encrypted,
// so every keystroke decrypts the whole value, edits it and encrypts it again under the storage
// key (SM4-CBC). Logging is off, as in a plug-in without a log configuration.
//
// Insert/N times the character that makes the value N characters long; Delete/N times the
// removal of the last of N characters. The opposite keystroke that restores the value between
// two timed ones is not timed (manual timing around the one call), so the figure is the time
// of one keystroke. No OpenSSL counterpart: reported as time per keystroke.
#include <benchmark/benchmark.h>

#include <chrono>

#include "SIPInterface.h"

namespace {

// A live handle holding a value of the given number of characters.
class TypedValue {
 public:
  explicit TypedValue(int length) {
    if (InitializeSIPHandle(&handle_) != 0) {
      handle_ = nullptr;
      return;
    }
    for (int i = 0; i < length; ++i) {
      if (!Type(i)) {
        ok_ = false;
        return;
      }
    }
    ok_ = true;
  }
  ~TypedValue() {
    if (handle_ != nullptr) UninitializeSIPHadle(handle_);
  }
  TypedValue(const TypedValue &) = delete;
  TypedValue &operator=(const TypedValue &) = delete;

  bool ok() const { return ok_; }

  // Type appends one printable character (which one depends on i).
  bool Type(int i) {
    unsigned char c = static_cast<unsigned char>('a' + i % 26);
    return InsertCharacter(handle_, &c, 1) == 0;
  }
  bool Erase() { return DeleteCharacter(handle_) == 0; }

 private:
  void *handle_ = nullptr;
  bool ok_ = false;
};

using Clock = std::chrono::steady_clock;

// Times step() alone in each iteration; undo() restores the value afterwards, untimed.
template <class Step, class Undo>
void TimeKeystroke(benchmark::State &state, TypedValue &value, Step step, Undo undo) {
  if (!value.ok()) {
    state.SkipWithError("handle set-up failed");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool done = step();
    const auto end = Clock::now();
    if (!done || !undo()) {
      state.SkipWithError("keystroke failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Keystroke_Insert(benchmark::State &state) {
  const int length = static_cast<int>(state.range(0));
  TypedValue value(length - 1);
  TimeKeystroke(
      state, value, [&] { return value.Type(length - 1); }, [&] { return value.Erase(); });
}

void BM_Keystroke_Delete(benchmark::State &state) {
  const int length = static_cast<int>(state.range(0));
  TypedValue value(length);
  TimeKeystroke(
      state, value, [&] { return value.Erase(); }, [&] { return value.Type(length - 1); });
}

BENCHMARK(BM_Keystroke_Insert)->Arg(8)->Arg(32)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Keystroke_Delete)->Arg(8)->Arg(32)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
