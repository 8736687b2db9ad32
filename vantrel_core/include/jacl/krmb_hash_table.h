#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/include/jacl/krmb_list.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstddef>

// Chained hash maps with a bucket count fixed at construction. Buckets are lists of node
// pointers, made when a bucket receives its first entry. The table never frees the values.

template <typename K, typename V> class KRMB_HashNode {
public:
  MSD_ALLOCATION_OPERATORS

  KRMB_HashNode(K const& key, V const& value) : pd_key(key), pd_value(value) {}

  K pd_key;
  V pd_value;
};

template <typename K, typename V> class KRMB_HashTable {
public:
  MSD_ALLOCATION_OPERATORS

  using Node = KRMB_HashNode<K, V>;
  using NodeList = KRMB_ListNC<Node*>;
  using HashFunction = unsigned int (*)(K const&);
  // 0 when the two keys are equal.
  using CompareFunction = int (*)(K const&, K const&);

  virtual ~KRMB_HashTable() {}

  KRMB_HashTable(KRMB_HashTable const&) = delete;
  KRMB_HashTable& operator=(KRMB_HashTable const&) = delete;

  // 0 when the key is present already, or when memory is short.
  virtual int insert(K const& key, V const& value) = 0;
  virtual int remove(K const& key, V* value) = 0;
  // 1 when a present key took the new value, else the result of insert.
  virtual int replace(K const& key, V const& value) = 0;
  virtual int contains(K const& key, V* value) const = 0;
  virtual Vantrel::ULong count() const { return pd_count; }
  virtual void clear() = 0;
  // A new list of every node, buckets in ascending order and each bucket from its head; the
  // caller owns the list (not the nodes). Null when memory is short.
  virtual NodeList* iteration_list() const = 0;

protected:
  KRMB_HashTable(Vantrel::ULong buckets, HashFunction hash, CompareFunction compare) noexcept
      : pd_hash(hash), pd_compare(compare), pd_buckets(buckets), pd_count(0) {}

  HashFunction pd_hash;
  CompareFunction pd_compare;
  Vantrel::ULong pd_buckets;
  Vantrel::ULong pd_count;
};

template <typename K, typename V, typename L, typename I>
class KRMB_HashTblImp : public KRMB_HashTable<K, V> {
public:
  using Base = KRMB_HashTable<K, V>;
  using typename Base::CompareFunction;
  using typename Base::HashFunction;
  using typename Base::Node;

  KRMB_HashTblImp(Vantrel::ULong buckets, HashFunction hash, CompareFunction compare) noexcept
      : Base(buckets, hash, compare), Table(nullptr) {
    init();
  }

  ~KRMB_HashTblImp() override {
    KRMB_HashTblImp::clear();
    MSD_array_delete(Table);
  }

  Vantrel::ULong compute_hash_bucket(K const& key) const {
    return static_cast<Vantrel::ULong>(this->pd_hash(key) % this->pd_buckets);
  }

  Node* find_node(K const& key) const {
    VANTREL_ASSERT(Table != NULL);
    L* list = Table[compute_hash_bucket(key)];
    if (list == nullptr) {
      return nullptr;
    }
    I cursor(*list);
    Node* node = nullptr;
    while (cursor.current(node)) {
      if (this->pd_compare(node->pd_key, key) == 0) {
        return node;
      }
      cursor.next();
    }
    return nullptr;
  }

  int insert(K const& key, V const& value) override {
    VANTREL_ASSERT(Table != NULL);
    if (find_node(key) != nullptr) {
      return 0;
    }
    Node* node = new Node(key, value);
    if (node == nullptr) {
      return 0;
    }
    L*& list = Table[compute_hash_bucket(key)];
    if (list == nullptr) {
      list = new L;
    }
    if (list == nullptr || !list->insert(node)) {
      delete node;
      return 0;
    }
    this->pd_count = this->count() + 1;
    return 1;
  }

  int remove(K const& key, V* value) override {
    VANTREL_ASSERT(Table != NULL);
    L* list = Table[compute_hash_bucket(key)];
    if (list == nullptr) {
      return 0;
    }
    I cursor(*list);
    Node* node = nullptr;
    while (cursor.current(node)) {
      if (this->pd_compare(key, node->pd_key) == 0) {
        if (value != nullptr) {
          *value = node->pd_value;
        }
        // An emptied bucket list stays until clear().
        list->remove(node);
        delete node;
        this->pd_count = this->count() - 1;
        return 1;
      }
      cursor.next();
    }
    return 0;
  }

  int replace(K const& key, V const& value) override {
    VANTREL_ASSERT(Table != NULL);
    Node* node = find_node(key);
    if (node == nullptr) {
      return insert(key, value);
    }
    node->pd_value = value;
    return 1;
  }

  int contains(K const& key, V* value) const override {
    VANTREL_ASSERT(Table != NULL);
    Node* node = find_node(key);
    if (node == nullptr) {
      return 0;
    }
    if (value != nullptr) {
      *value = node->pd_value;
    }
    return 1;
  }

  void clear() override {
    VANTREL_ASSERT(Table != NULL);
    for (Vantrel::ULong b = 0; b < this->pd_buckets; ++b) {
      L* list = Table[b];
      if (list == nullptr) {
        continue;
      }
      Node* node = nullptr;
      while (list->remove_head(&node)) {
        delete node;
      }
      delete list;
      Table[b] = nullptr;
    }
    this->pd_count = 0;
  }

protected:
  void init() noexcept {
    Table =
        static_cast<L**>(MSD_array_new(static_cast<std::size_t>(this->pd_buckets) * sizeof(L*)));
    VANTREL_ASSERT(Table != NULL);
    for (Vantrel::ULong b = 0; b < this->pd_buckets; ++b) {
      Table[b] = nullptr;
    }
  }

  L** Table;
};

template <typename K, typename V>
class KRMB_HashTableNC : public KRMB_HashTblImp<K, V, KRMB_ListNC<KRMB_HashNode<K, V>*>,
                                                KRMB_ListIter<KRMB_HashNode<K, V>*>> {
public:
  using Imp =
      KRMB_HashTblImp<K, V, KRMB_ListNC<KRMB_HashNode<K, V>*>, KRMB_ListIter<KRMB_HashNode<K, V>*>>;
  using Imp::Table;
  using typename Imp::CompareFunction;
  using typename Imp::HashFunction;
  using typename Imp::Node;
  using typename Imp::NodeList;

  KRMB_HashTableNC(Vantrel::ULong buckets, HashFunction hash, CompareFunction compare) noexcept
      : Imp(buckets, hash, compare) {}

  NodeList* iteration_list() const override {
    VANTREL_ASSERT(Table != NULL);
    NodeList* all = new NodeList;
    if (all == nullptr) {
      return nullptr;
    }
    for (Vantrel::ULong b = 0; b < this->pd_buckets; ++b) {
      NodeList* list = Table[b];
      if (list != nullptr && !all->append(*list)) {
        delete all;
        return nullptr;
      }
    }
    return all;
  }
};

// Walks a snapshot of a table, taken when the iterator is made: entries inserted later are not
// seen. Removing the entry the cursor stands on, or one it has passed, is allowed as long as
// current() is not asked for it again; removing one still ahead leaves a dangling snapshot
// entry, which must not be visited. When memory for the snapshot is short the iterator visits
// nothing.
template <typename K, typename V> class KRMB_HashTableIter {
public:
  MSD_ALLOCATION_OPERATORS

  using Node = KRMB_HashNode<K, V>;
  using NodeList = KRMB_ListNC<Node*>;

  explicit KRMB_HashTableIter(KRMB_HashTable<K, V> const& table)
      : pd_list(table.iteration_list()), pd_cursor(pd_list != nullptr ? *pd_list : no_entries()) {}

  virtual ~KRMB_HashTableIter() { delete pd_list; }

  KRMB_HashTableIter(KRMB_HashTableIter const&) = delete;
  KRMB_HashTableIter& operator=(KRMB_HashTableIter const&) = delete;

  virtual int current(K& key, V& value) const {
    Node* node = nullptr;
    if (!pd_cursor.current(node)) {
      return 0;
    }
    key = node->pd_key;
    value = node->pd_value;
    return 1;
  }

  virtual int prev() { return pd_cursor.prev(); }
  virtual int next() { return pd_cursor.next(); }

private:
  static NodeList const& no_entries() {
    static const NodeList empty;
    return empty;
  }

  NodeList* pd_list;
  KRMB_ListIter<Node*> pd_cursor;
};

// The typed map: its hash and compare functions, and the table built on them.
template <typename K, typename V, typename Tbl, typename Iter> class KRMB_PtrMap {
public:
  MSD_ALLOCATION_OPERATORS

  using HashFunction = typename KRMB_HashTable<K, V>::HashFunction;
  using CompareFunction = typename KRMB_HashTable<K, V>::CompareFunction;

  KRMB_PtrMap(Vantrel::ULong buckets, HashFunction hash, CompareFunction compare) noexcept
      : pd_hash(hash), pd_compare(compare), pd_table(buckets, hash, compare) {}
  virtual ~KRMB_PtrMap() {}

  KRMB_PtrMap(KRMB_PtrMap const&) = delete;
  KRMB_PtrMap& operator=(KRMB_PtrMap const&) = delete;

  int insert(K const& key, V const& value) { return pd_table.insert(key, value); }
  int remove(K const& key, V* value) { return pd_table.remove(key, value); }
  int replace(K const& key, V const& value) { return pd_table.replace(key, value); }
  int contains(K const& key, V* value) const { return pd_table.contains(key, value); }
  Vantrel::ULong count() const { return pd_table.count(); }
  void clear() { pd_table.clear(); }

  Tbl const& table() const noexcept { return pd_table; }

protected:
  HashFunction pd_hash;
  CompareFunction pd_compare;
  Tbl pd_table;
};

template <typename K, typename V>
class KRMB_PtrMapNC : public KRMB_PtrMap<K, V, KRMB_HashTableNC<K, V>, KRMB_HashTableIter<K, V>> {
public:
  using Map = KRMB_PtrMap<K, V, KRMB_HashTableNC<K, V>, KRMB_HashTableIter<K, V>>;

  KRMB_PtrMapNC(Vantrel::ULong buckets, typename Map::HashFunction hash,
                typename Map::CompareFunction compare) noexcept
      : Map(buckets, hash, compare) {}
};

template <typename K, typename V, typename Tbl, typename Iter> class KRMB_PtrMapIter : public Iter {
public:
  explicit KRMB_PtrMapIter(KRMB_PtrMap<K, V, Tbl, Iter> const& map) : Iter(map.table()) {}
};

template <typename K, typename V>
class KRMB_PtrMapIterNC
    : public KRMB_PtrMapIter<K, V, KRMB_HashTableNC<K, V>, KRMB_HashTableIter<K, V>> {
public:
  explicit KRMB_PtrMapIterNC(KRMB_PtrMapNC<K, V> const& map)
      : KRMB_PtrMapIter<K, V, KRMB_HashTableNC<K, V>, KRMB_HashTableIter<K, V>>(map) {}
};
