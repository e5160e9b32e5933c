// One store under test, behind the same few operations, so that every store
// does the same work.  Each operation that opens the store also closes it;
// the held store of Hold serves the filter and the memory measurement.
//
// What an operation reads comes back as one number.  Timed, it is the count
// of bytes (or keys) read, which costs nothing; while checking (SetChecking),
// it is the sum of the digests of every item read (with its key where the
// operation goes through the keys), which the caller compares with the sum
// the workload gives: wrong bytes of the right length are caught.
//
// Stores fail by throwing std::runtime_error.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Workload.h"

class Peer {
public:
  virtual ~Peer() = default;
  virtual const char* Name() const = 0;

  // From nothing (Dir is empty): every add of W.Adds, then durable.
  virtual void Build(const std::string& Dir, const Workload& W) = 0;
  // Opens, reads the item with the first key in key order, closes unchanged;
  // Read() of the item.
  virtual uint64_t OpenFirst(const std::string& Dir, const Workload& W) = 0;
  // Opens, looks up every key of W.Lookups reading its item, closes; the sum
  // of Read() of the items.
  virtual uint64_t Lookup(const std::string& Dir, const Workload& W) = 0;
  // Opens, reads every item in key order, closes; the sum of Read() of each
  // key with its item.
  virtual uint64_t Scan(const std::string& Dir, const Workload& W) = 0;
  // Opens, makes every replacement of W.Updates, closes durable.
  virtual void Update(const std::string& Dir, const Workload& W) = 0;

  // Opens and reads the first item, and keeps the store open.
  virtual void Hold(const std::string& Dir, const Workload& W) = 0;
  // On the held store: the keys holding Text (letter case counting) in key
  // order; the sum of Found() of them.
  virtual uint64_t Filter(const std::string& Text) = 0;
  // On the held store: looks up L's text and reads its item; Read() of it.
  // The cold lookups time each call alone.
  virtual uint64_t HeldLookup(const Workload::Lookup& L) = 0;
  // Bytes the held store has made in memory for its lookups as it was used
  // (KVX's lookup table); -1 where the store has nothing of the kind to tell.
  virtual int64_t HeldLookupBytes() const { return -1; }
  virtual void Release() = 0;

  void SetChecking(bool Value) { Checking = Value; }

protected:
  uint64_t Read(const void* Item, size_t Size) const { return Checking ? Digest(Item, Size) : Size; }
  uint64_t Read(std::string_view Key, const void* Item, size_t Size) const {
    return Checking ? Digest(Key, Item, Size) : Size;
  }
  uint64_t Found(std::string_view Key) const { return Checking ? Digest(Key.data(), Key.size()) : 1; }

  std::vector<char> Buffer = std::vector<char>(65536);
  bool Checking = false;
};

[[noreturn]] inline void Fail(const std::string& What) { throw std::runtime_error(What); }

std::unique_ptr<Peer> MakeFloor();  // plain pread/pwrite on the store's own files
std::unique_ptr<Peer> MakeKvx();
std::unique_ptr<Peer> MakeSqlite();
std::unique_ptr<Peer> MakeLmdb();
std::unique_ptr<Peer> MakeGdbm();

// The folder the store's own files lie in for N keys; the floor reads them.
std::string KvxDirFor(int N);
