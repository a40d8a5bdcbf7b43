/*
 * Pairs a list, which gives the order, with a hash index, which gives fast lookup. The set keeps
 * its members in both containers; the map keeps entries in the list and their positions in the
 * index. Every insert and remove has to update both, or lookup and iteration would disagree.
 * Equality and hashing ignore the order, so collections filled in different orders can be equal
 * and then hash alike.
 */
#pragma once
// A set and a map that keep insertion order for iteration and printing, but compare (and hash)
// without regard to order, as the records' value semantics require.
#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <initializer_list>
#include <utility>

namespace vv {

template <typename T> class OrderedSet {
public:
    OrderedSet() = default;
    OrderedSet(std::initializer_list<T> items)
    {
        for (const auto &i : items)
            insert(i);
    }

    // Adding a member already present keeps its first position.
    void insert(const T &v)
    {
        // Both containers change together or not at all, so the list holds no repeats.
        if (!index_.contains(v)) {
            index_.insert(v);
            items_.append(v);
        }
    }
    bool remove(const T &v)
    {
        // The index tells whether the member exists, which spares the linear search of the list
        // for an absent one.
        if (!index_.remove(v))
            return false;
        items_.removeOne(v);
        return true;
    }
    bool contains(const T &v) const { return index_.contains(v); }
    qsizetype size() const { return items_.size(); }
    bool isEmpty() const { return items_.isEmpty(); }
    // A reference to the live list: later inserts and removals show through it.
    const QList<T> &values() const { return items_; }

    // Iterators are constant, so a member cannot be changed without the index knowing.
    auto begin() const { return items_.cbegin(); }
    auto end() const { return items_.cend(); }

    // The index holds the same members without their order, so comparing it is enough.
    friend bool operator==(const OrderedSet &a, const OrderedSet &b) { return a.index_ == b.index_; }
    friend bool operator!=(const OrderedSet &a, const OrderedSet &b) { return !(a == b); }

    // Sum of the members' hashes: the same for any order.
    friend size_t qHash(const OrderedSet &s, size_t seed = 0)
    {
        using ::qHash;
        // Addition gives the same total in any order. Members are hashed with seed 0 and the
        // caller's seed is mixed in once at the end.
        size_t sum = 0;
        for (const auto &v : s.items_)
            sum += qHash(v, 0);
        return qHashMulti(seed, sum, s.items_.size());
    }

private:
    QList<T> items_;
    QSet<T> index_;
};

template <typename K, typename V> class OrderedMap {
public:
    using Entry = std::pair<K, V>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries)
    {
        for (const auto &[k, v] : entries)
            insert(k, v);
    }

    // Replacing the value of a present key keeps the key's first position.
    void insert(const K &key, const V &value)
    {
        if (auto it = index_.constFind(key); it != index_.cend()) {
            // Only the value changes; the key's position, and so its index entry, stays right.
            entries_[*it].second = value;
            return;
        }
        // The size before appending is the position the new entry will get, so this must come
        // before the append.
        index_.insert(key, entries_.size());
        entries_.append(Entry(key, value));
    }
    bool remove(const K &key)
    {
        const auto it = index_.constFind(key);
        if (it == index_.cend())
            return false;
        // The position is copied out first because erasing invalidates the iterator.
        const qsizetype at = *it;
        index_.erase(it);
        entries_.removeAt(at);
        // Entries behind the gap have moved down by one. Removing a from a, b, c changes b from 1
        // to 0 and c from 2 to 1, so removal takes linear time.
        for (qsizetype i = at; i < entries_.size(); ++i)
            index_[entries_[i].first] = i;
        return true;
    }
    bool contains(const K &key) const { return index_.contains(key); }
    const V *find(const K &key) const
    {
        const auto it = index_.constFind(key);
        // The pointer leads into the list, so use it before the next insert or remove; nullptr
        // means the key is absent.
        return it == index_.cend() ? nullptr : &entries_[*it].second;
    }
    V value(const K &key, const V &fallback = V()) const
    {
        const V *v = find(key);
        return v ? *v : fallback;
    }
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    QList<K> keys() const
    {
        QList<K> out;
        out.reserve(entries_.size());
        for (const auto &e : entries_)
            out.append(e.first);
        return out;
    }
    QList<V> values() const
    {
        QList<V> out;
        out.reserve(entries_.size());
        for (const auto &e : entries_)
            out.append(e.second);
        return out;
    }

    // Iterates std::pair<K, V> in insertion order.
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }

    friend bool operator==(const OrderedMap &a, const OrderedMap &b)
    {
        // Without this check, a map whose entries are all in a larger one would equal it.
        if (a.size() != b.size())
            return false;
        for (const auto &[k, v] : a.entries_) {
            const V *other = b.find(k);
            if (!other || !(*other == v))
                return false;
        }
        return true;
    }
    friend bool operator!=(const OrderedMap &a, const OrderedMap &b) { return !(a == b); }

    friend size_t qHash(const OrderedMap &m, size_t seed = 0)
    {
        using ::qHash;
        // Each key is hashed together with its value, so swapping values between keys normally
        // changes the sum.
        size_t sum = 0;
        for (const auto &[k, v] : m.entries_)
            sum += qHashMulti(0, k, v);
        return qHashMulti(seed, sum, m.entries_.size());
    }

private:
    QList<Entry> entries_;
    // For each key, the position of its entry in entries_.
    QHash<K, qsizetype> index_;
};

} // namespace vv
