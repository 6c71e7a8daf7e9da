#pragma once
// Reference counting of the engine interface: every object that crosses the boundary between
// the module and the engine library derives (virtually) from CefBaseRefCounted and is held
// through CefRefPtr. An object is freed by the library that created it, inside its own
// Release(), so neither side ever frees the other's memory.
#include <atomic>
#include <cstdint>
#include <utility>

class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    // Returns true when this call dropped the last reference (the object is gone).
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() {}
};

// The one atomic count an implementation embeds (see IMPLEMENT_REFCOUNTING).
class CefRefCount {
public:
    void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // True when the count reached zero.
    bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

private:
    mutable std::atomic<int32_t> count_{0};
};

// Implements the four counting operations of every CefBaseRefCounted base of ClassName with one
// shared count (the base is virtual, so there is one set of slots to fill). The object deletes
// itself when the count drops to zero. Place it in the class body; it leaves the access
// specifier private.
#define IMPLEMENT_REFCOUNTING(ClassName)                                              \
public:                                                                               \
    void AddRef() const override { refCount.AddRef(); }                               \
    bool Release() const override {                                                   \
        if (!refCount.Release()) return false;                                        \
        delete static_cast<const ClassName*>(this);                                   \
        return true;                                                                  \
    }                                                                                 \
    bool HasOneRef() const override { return refCount.HasOneRef(); }                  \
    bool HasAtLeastOneRef() const override { return refCount.HasAtLeastOneRef(); }    \
                                                                                      \
private:                                                                              \
    CefRefCount refCount

// Intrusive counted reference. Constructing from a raw pointer takes a new reference; use
// CefAdoptRef for a pointer that already carries one (what the library's exports return).
template <typename T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    CefRefPtr(T* object) : ptr_(object) {
        if (ptr_) ptr_->AddRef();
    }
    CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
    CefRefPtr(CefRefPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    template <typename U>
    CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
    template <typename U>
    CefRefPtr(CefRefPtr<U>&& other) noexcept : ptr_(other.Detach()) {}
    ~CefRefPtr() {
        if (ptr_) ptr_->Release();
    }

    CefRefPtr& operator=(CefRefPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    CefRefPtr& operator=(T* object) { return *this = CefRefPtr(object); }
    CefRefPtr& operator=(std::nullptr_t) { return *this = CefRefPtr(); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    operator T*() const { return ptr_; }

    void reset() { *this = nullptr; }
    void swap(CefRefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }
    // Hands the reference to the caller without releasing it.
    T* Detach() {
        T* object = ptr_;
        ptr_ = nullptr;
        return object;
    }
    // Takes over a reference the pointer already carries.
    static CefRefPtr Adopt(T* object) {
        CefRefPtr result;
        result.ptr_ = object;
        return result;
    }

private:
    T* ptr_ = nullptr;
};

template <typename T>
CefRefPtr<T> CefAdoptRef(T* object) {
    return CefRefPtr<T>::Adopt(object);
}
