// RefBase: the platform's intrusive strong/weak reference count.
//
// The object starts with no strong reference. The first strong reference calls onFirstRef()
// synchronously on the thread that takes it; the last strong reference deletes the object.
// Weak references (wp<>) keep only the count block alive and can be promoted while a strong
// reference exists. An object that never had a strong reference is deleted by its last weak
// reference, as on the platform.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utils/StrongPointer.h>

namespace android {

class RefBase {
public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    void forceIncStrong(const void* id) const;
    int32_t getStrongCount() const;

    class weakref_type {
    public:
        RefBase* refBase() const;
        void incWeak(const void* id);
        void decWeak(const void* id);
        // Takes a strong reference if the object is still alive; false if it is gone.
        bool attemptIncStrong(const void* id);
        int32_t getWeakCount() const;
    };

    weakref_type* createWeak(const void* id) const;
    weakref_type* getWeakRefs() const;

protected:
    RefBase();
    virtual ~RefBase();

    virtual void onFirstRef();
    virtual void onLastStrongRef(const void* id);

private:
    friend class weakref_type;
    class weakref_impl;

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

    weakref_impl* const mRefs;
};

// A lighter count for objects that never need weak references.
template <class T>
class LightRefBase {
public:
    LightRefBase() : mCount(0) {}
    void incStrong(const void*) const { __atomic_fetch_add(&mCount, 1, __ATOMIC_RELAXED); }
    void decStrong(const void*) const {
        if (__atomic_fetch_sub(&mCount, 1, __ATOMIC_ACQ_REL) == 1)
            delete static_cast<const T*>(this);
    }
    int32_t getStrongCount() const { return __atomic_load_n(&mCount, __ATOMIC_RELAXED); }

protected:
    ~LightRefBase() {}

private:
    mutable int32_t mCount;
};

// wp<T>: a weak reference; promote() gives a strong one while the object lives.
template <typename T>
class wp {
public:
    wp() : m_ptr(nullptr), m_refs(nullptr) {}
    wp(T* other) : m_ptr(other), m_refs(other ? other->createWeak(this) : nullptr) {}
    wp(const sp<T>& other) : wp(other.get()) {}
    wp(const wp<T>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_ptr) m_refs->incWeak(this);
    }
    ~wp() {
        if (m_ptr) m_refs->decWeak(this);
    }
    // The new reference is taken before the old one is dropped, so `w = w` keeps it.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    wp& operator=(const wp<T>& other) {
        if (other.m_ptr) other.m_refs->incWeak(this);
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = other.m_ptr;
        m_refs = other.m_refs;
        return *this;
    }
    wp& operator=(const sp<T>& other) {
        RefBase::weakref_type* newRefs = other.get() ? other->createWeak(this) : nullptr;
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = other.get();
        m_refs = newRefs;
        return *this;
    }

    sp<T> promote() const {
        sp<T> result;
        if (m_ptr && m_refs->attemptIncStrong(&result)) result.m_ptr = m_ptr;
        return result;
    }

    void clear() {
        if (m_ptr) {
            m_refs->decWeak(this);
            m_ptr = nullptr;
            m_refs = nullptr;
        }
    }

    T* unsafe_get() const { return m_ptr; }
    bool operator==(const wp<T>& o) const { return m_ptr == o.m_ptr; }
    bool operator!=(const wp<T>& o) const { return m_ptr != o.m_ptr; }

private:
    T* m_ptr;
    RefBase::weakref_type* m_refs;
};

}  // namespace android
