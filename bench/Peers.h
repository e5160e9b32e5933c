// One store under test, behind the same few operations, so that every store
// does the same work.  Each operation that opens the store also closes it;
// the held store of Hold serves the filter and the memory measurement.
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
  // the item's size.
  virtual size_t OpenFirst(const std::string& Dir, const Workload& W) = 0;
  // Opens, looks up every key of W.Lookups reading its item, closes; the
  // bytes read.
  virtual uint64_t Lookup(const std::string& Dir, const Workload& W) = 0;
  // Opens, reads every item in key order, closes; the bytes read.
  virtual uint64_t Scan(const std::string& Dir, const Workload& W) = 0;
  // Opens, makes every replacement of W.Updates, closes durable.
  virtual void Update(const std::string& Dir, const Workload& W) = 0;

  // Opens and reads the first item, and keeps the store open.
  virtual void Hold(const std::string& Dir, const Workload& W) = 0;
  // On the held store: the keys holding Text (letter case counting) in key
  // order; how many.
  virtual size_t Filter(const std::string& Text) = 0;
  virtual void Release() = 0;

protected:
  std::vector<char> Buffer = std::vector<char>(65536);
};

[[noreturn]] inline void Fail(const std::string& What) { throw std::runtime_error(What); }

std::unique_ptr<Peer> MakeFloor();   // plain pread/pwrite on the store's own files
std::unique_ptr<Peer> MakeKvx();
std::unique_ptr<Peer> MakeSqlite();
std::unique_ptr<Peer> MakeLmdb();
std::unique_ptr<Peer> MakeGdbm();

// The folder the store's own files lie in for N keys; the floor reads them.
std::string KvxDirFor(int N);
