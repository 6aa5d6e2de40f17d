#pragma once
// The core's two lists: an owning object list and a list of string keys with integer values.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

// Raises the list index error of the runtime.
[[noreturn]] void ListIndexError(std::int64_t index);
// A number no list has had before: a list takes a new one with every change of its items.
std::uint64_t NextListGeneration() noexcept;

// A list that owns its items: deleting, clearing or destroying frees them; extracting hands one back.
template <class T>
class TVxObjectList {
public:
    TVxObjectList() = default;
    TVxObjectList(const TVxObjectList&) = delete;
    TVxObjectList& operator=(const TVxObjectList&) = delete;
    virtual ~TVxObjectList() = default;

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    // Changes whenever an item is added, removed or moved, and differs between lists: an item pointer
    // kept with it stays valid while it is unchanged.
    std::uint64_t Generation() const noexcept { return generation_; }
    T* Items(int index) const {
        check(index);
        return items_[index].get();
    }
    T* operator[](int index) const { return Items(index); }

    int Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        generation_ = NextListGeneration();
        return Count() - 1;
    }
    void Insert(int index, std::unique_ptr<T> item) {
        if (index < 0 || index > Count()) ListIndexError(index);
        items_.insert(items_.begin() + index, std::move(item));
        generation_ = NextListGeneration();
    }
    void Delete(int index) {
        check(index);
        items_.erase(items_.begin() + index);
        generation_ = NextListGeneration();
    }
    std::unique_ptr<T> Extract(int index) {
        check(index);
        std::unique_ptr<T> item = std::move(items_[index]);
        items_.erase(items_.begin() + index);
        generation_ = NextListGeneration();
        return item;
    }
    int IndexOf(const T* item) const noexcept {
        for (int i = 0; i < Count(); ++i)
            if (items_[i].get() == item) return i;
        return -1;
    }
    // Deletes (and frees) the item when it is in the list; returns its former index or -1.
    int Remove(const T* item) {
        const int i = IndexOf(item);
        if (i >= 0) Delete(i);
        return i;
    }
    void Clear() noexcept {
        items_.clear();
        generation_ = NextListGeneration();
    }
    void Move(int from, int to) {
        check(from);
        check(to);
        std::unique_ptr<T> item = std::move(items_[from]);
        items_.erase(items_.begin() + from);
        items_.insert(items_.begin() + to, std::move(item));
        generation_ = NextListGeneration();
    }

    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

private:
    void check(int index) const {
        if (index < 0 || index >= Count()) ListIndexError(index);
    }
    std::vector<std::unique_ptr<T>> items_;
    std::uint64_t generation_ = NextListGeneration();
};

struct TIntValueItem {
    std::u16string Key;
    std::int32_t Value;
};

// String keys with 32-bit values; keys compare without regard to ASCII letter case.
class TIntValueStringList {
public:
    TIntValueStringList() = default;
    TIntValueStringList(const TIntValueStringList&) = delete;
    TIntValueStringList& operator=(const TIntValueStringList&) = delete;

    const std::u16string& GetKey(int index) const { return item(index).Key; }
    std::int32_t GetValue(int index) const { return item(index).Value; }
    void SetValue(int index, std::int32_t value) { item(index).Value = value; }
    int GetCount() const noexcept { return static_cast<int>(items_.size()); }
    bool Sorted() const noexcept { return sorted_; }

    bool Find(std::u16string_view key, int& index) const;
    int Add(std::u16string_view key, std::int32_t value);
    void Insert(int index, std::u16string_view key, std::int32_t value);
    void Delete(int index);
    void Clear() noexcept { items_.clear(); }
    void Sort();
    int IndexOf(std::u16string_view key) const;
    bool TryGetValue(std::u16string_view key, std::int32_t& value) const;
    void Assign(const TIntValueStringList& source);

private:
    const TIntValueItem& item(int index) const;
    TIntValueItem& item(int index);

    std::vector<std::unique_ptr<TIntValueItem>> items_;
    bool sorted_ = false;
};

}  // namespace core
