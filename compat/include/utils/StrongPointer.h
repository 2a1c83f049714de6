// sp<T>: a strong reference to a RefBase-derived object.
#pragma once

#include <stddef.h>

#include <functional>
#include <utility>

namespace android {

template <typename T>
class wp;

// The count lives in the object, not here: an sp is one raw pointer, and a non-null m_ptr stands
// for a strong reference that the destructor gives back with decStrong(). Copying takes another
// reference, while moving hands over the source's own.
template <typename T>
class sp {
public:
    sp() : m_ptr(nullptr) {}
    sp(std::nullptr_t) : m_ptr(nullptr) {}
    sp(T* other) : m_ptr(other) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    sp(const sp<T>& other) : m_ptr(other.m_ptr) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    // Leaves the count alone; nulling the source keeps its destructor from dropping the reference
    // that now belongs here.
    sp(sp<T>&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <typename U>
    sp(U* other) : m_ptr(other) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    // A template never counts as the copy constructor, so the sp<T> overload above is needed
    // besides this one.
    template <typename U>
    sp(const sp<U>& other) : m_ptr(other.get()) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    template <typename U>
    sp(sp<U>&& other) : m_ptr(other.get()) {
        other.m_ptr = nullptr;
    }
    ~sp() {
        if (m_ptr) m_ptr->decStrong(this);
    }

    // The new reference is taken before the old one is dropped, so `p = p` keeps it.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    sp& operator=(const sp<T>& other) {
        T* otherPtr = other.m_ptr;
        if (otherPtr) otherPtr->incStrong(this);
        if (m_ptr) m_ptr->decStrong(this);
        m_ptr = otherPtr;
        return *this;
    }
    sp& operator=(sp<T>&& other) noexcept {
        // Without this check a self-move would drop the reference and end up null.
        if (this != &other) {
            if (m_ptr) m_ptr->decStrong(this);
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
        }
        return *this;
    }
    sp& operator=(T* other) {
        // Taking first matters when `other` is already held: a count of 1 goes to 2 and back to 1,
        // where the reverse order would reach 0 and could destroy the object.
        if (other) other->incStrong(this);
        if (m_ptr) m_ptr->decStrong(this);
        m_ptr = other;
        return *this;
    }
    template <typename U>
    sp& operator=(const sp<U>& other) {
        return *this = static_cast<T*>(other.get());
    }
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }

    void clear() {
        T* old = m_ptr;
        // Emptied before the release, since decStrong() may run a destructor that reaches this sp
        // again; it then finds null.
        m_ptr = nullptr;
        if (old) old->decStrong(this);
    }

    // Wraps a pointer whose strong reference the caller already took.
    static sp<T> fromExisting(T* other) {
        sp<T> result;
        result.m_ptr = other;
        if (other) other->incStrong(&result);
        return result;
    }

    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    template <typename U>
    bool operator==(const sp<U>& o) const {
        return m_ptr == o.get();
    }
    template <typename U>
    bool operator!=(const sp<U>& o) const {
        return m_ptr != o.get();
    }
    bool operator==(const T* o) const { return m_ptr == o; }
    bool operator!=(const T* o) const { return m_ptr != o; }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_ptr != nullptr; }
    template <typename U>
    bool operator<(const sp<U>& o) const {
        return m_ptr < o.get();
    }

private:
    // sp<U> is a different class from sp<T>, so the converting move needs this to null the
    // source's m_ptr.
    template <typename Y>
    friend class sp;
    template <typename Y>
    friend class wp;
    // `other` must not be null, and this sp must be empty: an earlier pointer would be overwritten
    // without its decStrong().
    void force_set(T* other) {
        other->forceIncStrong(this);
        m_ptr = other;
    }
    T* m_ptr;
};

template <typename T>
inline bool operator==(std::nullptr_t, const sp<T>& p) {
    return p.get() == nullptr;
}
template <typename T>
inline bool operator!=(std::nullptr_t, const sp<T>& p) {
    return p.get() != nullptr;
}

}  // namespace android
