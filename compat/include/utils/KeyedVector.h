// KeyedVector<K, V>: a map kept as an array sorted by key, searched by bisection.
// Keys are ordered with `<`; for String16 that is strzcmp16 order.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <utility>
#include <vector>

#include <utils/Errors.h>

namespace android {

// Keeps key-value pairs in one contiguous array in ascending key order, with no key twice. Work by
// key goes through lowerBound(), which finds where a key is or belongs. A lookup takes logarithmic
// time, but inserting or removing shifts the entries behind, so an index or reference taken
// earlier may not outlast it. There is no locking.
template <typename KEY, typename VALUE>
class KeyedVector {
public:
    KeyedVector() = default;
    explicit KeyedVector(const VALUE& defValue) : mDefault(defValue) {}

    size_t size() const { return mItems.size(); }
    bool isEmpty() const { return mItems.empty(); }
    void clear() { mItems.clear(); }
    ssize_t setCapacity(size_t n) {
        mItems.reserve(n);
        return ssize_t(mItems.capacity());
    }

    // The index of `key`, or NAME_NOT_FOUND.
    ssize_t indexOfKey(const KEY& key) const {
        const size_t pos = lowerBound(key);
        // lowerBound() has ruled out a smaller key at pos, so one `<` the other way proves a
        // match; KEY needs no `==`.
        if (pos < mItems.size() && !(key < mItems[pos].first)) return ssize_t(pos);
        return NAME_NOT_FOUND;
    }

    const VALUE& valueFor(const KEY& key) const {
        const ssize_t i = indexOfKey(key);
        return i >= 0 ? mItems[size_t(i)].second : mDefault;
    }
    const VALUE& valueAt(size_t index) const { return mItems.at(index).second; }
    const KEY& keyAt(size_t index) const { return mItems.at(index).first; }
    VALUE& editValueAt(size_t index) { return mItems.at(index).second; }
    // A missing key gives a negative index, which becomes a huge size_t, so at() throws
    // std::out_of_range.
    VALUE& editValueFor(const KEY& key) { return mItems.at(size_t(indexOfKey(key))).second; }
    const VALUE& operator[](size_t index) const { return valueAt(index); }

    // Inserts, or replaces the value of an existing key; returns the entry's index.
    ssize_t add(const KEY& key, const VALUE& value) {
        const size_t pos = lowerBound(key);
        if (pos < mItems.size() && !(key < mItems[pos].first)) {
            mItems[pos].second = value;
        } else {
            // With keys 10, 20, 30, adding 25 gives pos 2, and 30 moves to index 3.
            mItems.insert(mItems.begin() + ptrdiff_t(pos), std::make_pair(key, value));
        }
        return ssize_t(pos);
    }

    ssize_t replaceValueFor(const KEY& key, const VALUE& value) { return add(key, value); }

    ssize_t replaceValueAt(size_t index, const VALUE& value) {
        if (index >= mItems.size()) return BAD_INDEX;
        mItems[index].second = value;
        return ssize_t(index);
    }

    ssize_t removeItem(const KEY& key) {
        const ssize_t i = indexOfKey(key);
        if (i < 0) return i;
        mItems.erase(mItems.begin() + i);
        return i;
    }

    ssize_t removeItemsAt(size_t index, size_t count = 1) {
        // A range past the end removes nothing: with 5 entries, index 3 allows count 2 but not 3.
        if (index + count > mItems.size()) return BAD_INDEX;
        mItems.erase(mItems.begin() + ptrdiff_t(index), mItems.begin() + ptrdiff_t(index + count));
        return ssize_t(index);
    }

private:
    size_t lowerBound(const KEY& key) const {
        size_t lo = 0, hi = mItems.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            // Entries before lo are smaller than key, those from hi on are not. For 20 in 10, 20,
            // 30: mid 1 sets hi to 1, mid 0 sets lo to 1, and 1 is returned.
            if (mItems[mid].first < key) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

    std::vector<std::pair<KEY, VALUE>> mItems;
    VALUE mDefault{};
};

}  // namespace android
