#pragma once

// Small COM helpers: an owning interface pointer, a string the callee allocated with
// CoTaskMemAlloc, and completion/event handler objects built from a function.

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace ventrel {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes a new reference to `ptr`.
  static ComPtr retain(T* ptr) {
    ComPtr result;
    result.ptr_ = ptr;
    if (ptr) ptr->AddRef();
    return result;
  }

  void reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

// A string returned through an LPWSTR* out-parameter, freed with CoTaskMemFree.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }

  LPWSTR* put() {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

 private:
  LPWSTR text_ = nullptr;
};

// A copy of `text` in memory the receiver frees with CoTaskMemFree; nullptr when out of memory.
inline LPWSTR co_task_copy(std::wstring_view text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) {
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
  }
  return copy;
}

// IUnknown for an object that offers the one COM interface `Interface` (which declares its `iid`).
// Objects are created with one reference, which the creator owns, and delete themselves.
template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == Interface::iid) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// Implements a handler interface whose one method is Invoke(A, B) by calling `fn`.
template <class Interface, class A, class B>
class Handler final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(A, B)>;

  static ComPtr<Interface> make(Function fn) {
    ComPtr<Interface> result;
    *result.put() = new Handler(std::move(fn));
    return result;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return fn_(a, b); }

 private:
  explicit Handler(Function fn) : fn_(std::move(fn)) {}

  Function fn_;
};

}  // namespace ventrel
