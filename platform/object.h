// Reference-counted objects: the base of every long-lived object of the plug-in's controls,
// and Ref<T>, the owning pointer that retains on copy and releases on destruction.
// Single-threaded: every object lives on the plug-in thread.
#ifndef VESK_PLATFORM_OBJECT_H
#define VESK_PLATFORM_OBJECT_H

#include <cstdint>
#include <utility>

namespace platform {

class Object {
 public:
  Object() = default;
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  // retain adds one reference. release drops one; the last release deletes the object.
  void retain() { ++retainCount_; }
  void release() {
    if (--retainCount_ == 0) delete this;
  }
  uint32_t retainCount() const { return retainCount_; }

 protected:
  // Objects are created with one reference held by their creator and end only by release.
  virtual ~Object() = default;

 private:
  uint32_t retainCount_ = 1;
};

// Ref<T>: holds one reference to a T (derived from Object), or nothing.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // adopt takes over a reference the caller already holds (for example from new).
  static Ref adopt(T *object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  // Retains object for this Ref.
  explicit Ref(T *object) : object_(object) {
    if (object_) object_->retain();
  }
  Ref(const Ref &other) : Ref(other.object_) {}
  Ref(Ref &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
  Ref(const Ref<U> &other) : Ref(other.get()) {}
  Ref &operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T *old = std::exchange(object_, nullptr)) old->release();
  }
  T *get() const { return object_; }
  T *operator->() const { return object_; }
  T &operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T *object_ = nullptr;
};

// makeRef creates a T with its first reference owned by the returned Ref.
template <class T, class... Args>
Ref<T> makeRef(Args &&...args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace platform

#endif  // VESK_PLATFORM_OBJECT_H
