// Vector<T>: the platform's array type, with its index-returning operations.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <utility>
#include <vector>

#include <utils/Errors.h>

namespace android {

// Keeps its items in a std::vector. Calls that return ssize_t share one value between a position
// and an error status, so check the result before using it as an index.
template <typename T>
class Vector {
public:
    Vector() = default;

    size_t size() const { return mItems.size(); }
    bool isEmpty() const { return mItems.empty(); }
    size_t capacity() const { return mItems.capacity(); }
    ssize_t setCapacity(size_t n) {
        mItems.reserve(n);
        // The result may exceed n, since reserve() never shrinks: asking for 2 when 8 are reserved
        // returns 8.
        return ssize_t(mItems.capacity());
    }
    void clear() { mItems.clear(); }

    const T* array() const { return mItems.data(); }
    // at() checks the index and throws std::out_of_range rather than reading past the end.
    const T& itemAt(size_t index) const { return mItems.at(index); }
    const T& operator[](size_t index) const { return mItems.at(index); }
    T& editItemAt(size_t index) { return mItems.at(index); }
    // Needs at least one item, as do top() and pop(): none of them checks for an empty vector.
    T& editTop() { return mItems.back(); }
    const T& top() const { return mItems.back(); }

    ssize_t add(const T& item) {
        mItems.push_back(item);
        return ssize_t(mItems.size() - 1);
    }
    ssize_t add() { return add(T()); }
    void push_back(const T& item) { mItems.push_back(item); }
    void push(const T& item) { mItems.push_back(item); }
    void pop() { mItems.pop_back(); }
    ssize_t insertAt(const T& item, size_t index, size_t numItems = 1) {
        // An index equal to the size is allowed and appends: with 3 items, 3 is accepted and 4
        // refused.
        if (index > mItems.size()) return BAD_INDEX;
        mItems.insert(mItems.begin() + ptrdiff_t(index), numItems, item);
        return ssize_t(index);
    }
    ssize_t replaceAt(const T& item, size_t index) {
        // Stricter than insertAt(): the index must name an existing item, so with 3 items, 3 is
        // refused.
        if (index >= mItems.size()) return BAD_INDEX;
        mItems[index] = item;
        return ssize_t(index);
    }
    ssize_t removeItemsAt(size_t index, size_t count = 1) {
        if (index + count > mItems.size()) return BAD_INDEX;
        // Later items move down to close the gap: removing 2 at index 1 from 5 items puts those
        // from 3 and 4 at 1 and 2.
        mItems.erase(mItems.begin() + ptrdiff_t(index), mItems.begin() + ptrdiff_t(index + count));
        return ssize_t(index);
    }
    ssize_t removeAt(size_t index) { return removeItemsAt(index, 1); }

    typename std::vector<T>::const_iterator begin() const { return mItems.begin(); }
    typename std::vector<T>::const_iterator end() const { return mItems.end(); }

private:
    std::vector<T> mItems;
};

}  // namespace android
