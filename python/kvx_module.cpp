// kvx._kvx: the part of the Python module that calls the C interface.
//
// _kvx.Base is the store as Python sees it: kvx.Store derives from it and
// from MutableMapping.  It is a plain CPython type, so that indexing, `in`,
// len() and iteration are its own slots and cost no more than a call into
// the C interface; the rest of its methods are bound with pybind11.  It owns
// a Core, which holds the kvx_store.
//
// The GIL is released around every call that writes a file or reads more
// than one item (a lookup holds it: see Core::Get).  Each
// store has a lock of its own, taken only while the GIL is not held, so that
// a thread waiting for the store never keeps a progress callback of another
// thread from running.  The lock is recursive: a progress callback may read
// its store.  A lookup, which holds the GIL throughout, takes no lock while
// no thread holds it (see Core::TLock and QuickGet): on cold caches the
// lock's memory is one more wait.
//
// A store takes part in garbage collection: its progress callback may refer
// to the store itself (a closure, a bound method), and such a cycle is
// collected and the store closed like any other.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kvx_c.h"

namespace py = pybind11;

namespace {

PyObject* Error = nullptr;
PyObject* InUseError = nullptr;
PyObject* DamagedError = nullptr;
PyObject* FullError = nullptr;
PyObject* ReadOnlyError = nullptr;

[[noreturn]] void Raise(kvx_status Status, const char* Message) {
  PyObject* Class;
  switch (Status) {
    case KVX_IN_USE: Class = InUseError; break;
    case KVX_DAMAGED: Class = DamagedError; break;
    case KVX_FULL: Class = FullError; break;
    case KVX_READ_ONLY: Class = ReadOnlyError; break;
    case KVX_INVALID: throw py::value_error(Message);
    case KVX_NO_MEMORY: throw std::bad_alloc();
    default: Class = Error; break;
  }
  py::object Exc = py::reinterpret_steal<py::object>(PyObject_CallFunction(Class, "s", Message));
  if (!Exc) throw py::error_already_set();
  Exc.attr("status") = static_cast<int>(Status);
  PyErr_SetObject(Class, Exc.ptr());
  throw py::error_already_set();
}

const char* KindName(kvx_progress_kind Kind) {
  switch (Kind) {
    case KVX_PROGRESS_LOADING: return "loading";
    case KVX_PROGRESS_CLOSING: return "closing";
    case KVX_PROGRESS_SAVING: return "saving";
    case KVX_PROGRESS_LISTING: return "listing";
  }
  return "working";
}

// A key from Python in the store's Windows-1252: a str is converted, bytes
// are taken as they are.  An ASCII str and bytes are their own Windows-1252:
// Ptr then points into the object (which the caller holds, and which cannot
// change), else into Data.
struct TKey {
  const char* Ptr = nullptr;
  size_t Len = 0;
  char Data[3 * KVX_KEY_MAX + 1];  // no character of Windows-1252 takes more than 3 bytes of UTF-8
};

enum class TTaken { Key, WrongType, Invalid };

// How a key is taken: as kvx.Store takes it (a str as its Windows-1252, and
// any spelling of the key in letter case finds its item), or as kvx.dbm
// takes it, as every dbm module does (a str as its UTF-8, and a key finds
// only the item stored under its own bytes).
enum class TKeys { Store, Exact };

TTaken TakeKey(PyObject* Key, TKey& Out, std::string& Problem, TKeys Form = TKeys::Store) {
  const bool Exact = Form == TKeys::Exact;
  const char* Bytes;
  Py_ssize_t Size = 0;
  bool Convert = false;
  if (PyUnicode_Check(Key)) {
    if (PyUnicode_IS_ASCII(Key)) {
      Bytes = static_cast<const char*>(PyUnicode_DATA(Key));
      Size = PyUnicode_GET_LENGTH(Key);
    } else {
      Bytes = PyUnicode_AsUTF8AndSize(Key, &Size);
      if (!Bytes) {  // lone surrogates
        PyErr_Clear();
        Problem = "the key " + py::repr(Key).cast<std::string>() + " is not valid Unicode";
        return TTaken::Invalid;
      }
      Convert = !Exact;
    }
  } else if (PyBytes_Check(Key)) {
    Bytes = PyBytes_AS_STRING(Key);
    Size = PyBytes_GET_SIZE(Key);
  } else {
    Problem = std::string("a key is a str or bytes, not ") + Py_TYPE(Key)->tp_name;
    return TTaken::WrongType;
  }
  if (Size == 0) {
    Problem = "a key cannot be empty";
    return TTaken::Invalid;
  }
  if (static_cast<size_t>(Size) > (Convert ? sizeof Out.Data - 1 : KVX_KEY_MAX)) {
    Problem = Exact ? "a key has at most 255 bytes (a str: of its UTF-8), not " + std::to_string(Size)
                    : "a key has at most 255 characters";
    return TTaken::Invalid;
  }
  if (Convert) {
    if (kvx_from_utf8(Bytes, static_cast<size_t>(Size), Out.Data, sizeof Out.Data, &Out.Len) != KVX_OK) {
      Problem = std::string("key ") + py::repr(Key).cast<std::string>() + ": " + kvx_errmsg(nullptr);
      return TTaken::Invalid;
    }
    if (Out.Len > KVX_KEY_MAX) {
      Problem = "a key has at most 255 characters";
      return TTaken::Invalid;
    }
    Out.Ptr = Out.Data;
  } else {
    Out.Ptr = Bytes;
    Out.Len = static_cast<size_t>(Size);
  }
  if (std::memchr(Out.Ptr, 0, Out.Len)) {
    Problem = Exact ? "a key cannot hold a zero byte" : "a key cannot hold the character U+0000";
    return TTaken::Invalid;
  }
  return TTaken::Key;
}

// For a change: a key that cannot be one raises.
void TakeKeyOrRaise(PyObject* Key, TKey& Out, TKeys Form = TKeys::Store) {
  std::string Problem;
  switch (TakeKey(Key, Out, Problem, Form)) {
    case TTaken::Key: return;
    case TTaken::WrongType: throw py::type_error(Problem);
    case TTaken::Invalid: throw py::value_error(Problem);
  }
}

// For a lookup: a key that cannot be one is a key no item has.
bool TakeKeyToLook(PyObject* Key, TKey& Out, TKeys Form = TKeys::Store) {
  std::string Problem;
  return TakeKey(Key, Out, Problem, Form) == TTaken::Key;
}

py::object KeyToPython(std::string_view Key, bool AsBytes) {
  if (AsBytes) return py::bytes(Key.data(), Key.size());
  char Utf8[3 * KVX_KEY_MAX + 1];
  size_t N = 0;
  if (kvx_to_utf8(Key.data(), Key.size(), Utf8, sizeof Utf8, &N) != KVX_OK) Raise(KVX_ERROR, kvx_errmsg(nullptr));
  PyObject* S = PyUnicode_DecodeUTF8(Utf8, static_cast<Py_ssize_t>(N), "strict");
  if (!S) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(S);
}

// Patterns take Windows-1252 like keys, but may be empty.
std::string TakePattern(const std::string& Utf8) {
  std::string Out(Utf8.size(), '\0');
  size_t Len = 0;
  if (kvx_from_utf8(Utf8.data(), Utf8.size(), Out.data(), Out.size(), &Len) != KVX_OK)
    throw py::value_error(std::string("pattern: ") + kvx_errmsg(nullptr));
  Out.resize(Len);
  if (Len > KVX_KEY_MAX) throw py::value_error("a filter pattern has at most 255 characters");
  return Out;
}

// What a scan gives for each item.
enum TScanKind : int { skKeys = 0, skValues = 1, skItems = 2 };

// A batch of items read with the GIL released: their keys and their bytes
// back to back.
struct TBatch {
  std::vector<std::string> Keys;
  std::vector<size_t> Ends;  // of each item in Bytes
  std::unique_ptr<char[]> Bytes;
  size_t Used = 0, Room = 0;

  // Room for one more item of any size.
  char* Next() {
    if (Room - Used < KVX_ITEM_MAX) {
      const size_t NewRoom = std::max(Room * 2, Used + 4 * static_cast<size_t>(KVX_ITEM_MAX));
      std::unique_ptr<char[]> Grown(new char[NewRoom]);
      if (Used) std::memcpy(Grown.get(), Bytes.get(), Used);
      Bytes = std::move(Grown);
      Room = NewRoom;
    }
    return Bytes.get() + Used;
  }
};

// Room for an item: a bytes object of its size (the GIL is held).
void* MakeBytes(void* Context, size_t Size) {
  auto* Out = static_cast<PyObject**>(Context);
  *Out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(Size));
  return *Out ? PyBytes_AS_STRING(*Out) : nullptr;
}

class Core {
public:
  // ReadOnly opens the files for reading only; Mode gives the rights of the
  // files of a store that the open makes.
  Core(const std::string& Path, py::object Progress, bool ReadOnly, unsigned Mode) : FProgress(std::move(Progress)) {
    if (Path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    if (Mode > 0777) throw py::value_error("mode must be access rights, 0 to 0o777");
    kvx_status Status;
    {
      py::gil_scoped_release Unlocked;
      Status = kvx_open_ex(Path.c_str(), ReadOnly ? KVX_OPEN_READ_ONLY : 0, Mode,
                           FProgress.is_none() ? nullptr : OnProgress, this, &FStore);
    }
    if (FPending) {  // the callback raised: the store is not handed out
      if (FStore) kvx_close(FStore);
      FStore = nullptr;
      RaisePending();
    }
    if (Status != KVX_OK) Raise(Status, kvx_errmsg(nullptr));
    FReadOnly = ReadOnly;
  }

  ~Core() {
    // A store that is dropped without close is closed here, as a file is,
    // without calling back into Python.
    if (FStore) {
      kvx_set_progress(FStore, nullptr, nullptr);
      kvx_close(FStore);
    }
  }

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  bool Closed() const { return FStore == nullptr; }

  // Where the Python object keeps the store for the lookups that take no
  // lock (see TLock): the open store while no thread holds the lock, else
  // nullptr.
  void PublishAt(kvx_store** Where) {
    FPublished = Where;
    Publish();
  }
  uint64_t Changes() const { return FChanges; }

  void Close() {
    const TLock Lock = Take();
    if (!FStore) return;
    if (FInCallback > 0) throw py::value_error("a store cannot be closed from its own progress callback");
    kvx_status Status;
    {
      py::gil_scoped_release Unlocked;
      Status = kvx_close(FStore);
    }
    FStore = nullptr;
    ++FChanges;
    RaisePending();
    if (Status != KVX_OK) Raise(Status, kvx_errmsg(nullptr));
  }

  void Save() {
    const TLock Lock = Take();
    Check(Released([&] { return kvx_save(Open()); }));
  }

  // The item's bytes, or nullptr when no item has the key.  One item is a
  // copy from the data file's memory map, quicker than handing the GIL to
  // another thread and taking it back: the GIL stays held.  The store copies
  // the item straight into the bytes object, made once its size is known.
  PyObject* Get(PyObject* Key, TKeys Form = TKeys::Store) {
    TKey K;
    if (!TakeKeyToLook(Key, K, Form)) return nullptr;
    const TLock Lock = Take();
    kvx_store* S = Open();
    if (Form == TKeys::Exact && !HeldAsGiven(S, K)) return nullptr;
    PyObject* Out = nullptr;
    const kvx_status Status = kvx_get_alloc(S, K.Ptr, K.Len, MakeBytes, &Out);
    if (Status == KVX_OK) return Out;
    Py_XDECREF(Out);
    if (Status == KVX_NOT_FOUND) return nullptr;
    if (Status == KVX_NO_MEMORY && !Out) throw py::error_already_set();  // PyBytes_FromStringAndSize's
    Check(Status);
    return nullptr;
  }

  // Form Exact: a key the store holds under other bytes raises, and nothing
  // changes; so does any key in a read-only store, before it is looked for.
  void Put(PyObject* Key, PyObject* Value, TKeys Form = TKeys::Store) {
    TKey K;
    TakeKeyOrRaise(Key, K, Form);
    if (!PyObject_CheckBuffer(Value))
      throw py::type_error("the item of " + py::repr(Key).cast<std::string>() + " must be a bytes-like object, not " +
                           Py_TYPE(Value)->tp_name);
    Py_buffer View;
    if (PyObject_GetBuffer(Value, &View, PyBUF_C_CONTIGUOUS) != 0) {
      PyErr_Clear();
      throw py::type_error("the item of " + py::repr(Key).cast<std::string>() +
                           " must be a contiguous bytes-like object, not " + Py_TYPE(Value)->tp_name);
    }
    const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> Release(&View, PyBuffer_Release);
    const auto Size = static_cast<size_t>(View.len);
    if (Size > KVX_ITEM_MAX) throw py::value_error("an item has at most 65535 bytes, not " + std::to_string(Size));
    const TLock Lock = Take();
    kvx_store* S = Open();
    if (Form == TKeys::Exact) {
      if (FReadOnly) Raise(KVX_READ_ONLY, "the store is read-only");
      const std::optional<std::string> Held = HeldSpelling(S, K);
      if (Held && *Held != std::string_view(K.Ptr, K.Len)) RaiseHeldOtherwise(Key, *Held);
    }
    size_t Before = 0, After = 0;
    Check(Released([&] {
      kvx_count(S, &Before);
      const kvx_status St = kvx_put(S, K.Ptr, K.Len, View.buf, Size);
      if (St == KVX_OK) kvx_count(S, &After);  // (any call clears the message of a failure)
      else After = Before;
      return St;
    }));
    if (After != Before) ++FChanges;
  }

  // False when no item has the key.
  bool Delete(PyObject* Key, TKeys Form = TKeys::Store) {
    TKey K;
    if (!TakeKeyToLook(Key, K, Form)) return false;
    const TLock Lock = Take();
    kvx_store* S = Open();
    if (Form == TKeys::Exact) {
      // As in every dbm module, a read-only store refuses a delete before
      // it looks for the key.
      if (FReadOnly) Raise(KVX_READ_ONLY, "the store is read-only");
      if (!HeldAsGiven(S, K)) return false;
    }
    const kvx_status Status = Released([&] { return kvx_delete(S, K.Ptr, K.Len); });
    if (Status == KVX_NOT_FOUND) return false;
    Check(Status);
    ++FChanges;
    return true;
  }

  bool Contains(PyObject* Key, TKeys Form = TKeys::Store) {
    TKey K;
    if (!TakeKeyToLook(Key, K, Form)) return false;
    const TLock Lock = Take();
    if (Form == TKeys::Exact) return HeldAsGiven(Open(), K);
    const kvx_status Status = kvx_find(Open(), K.Ptr, K.Len, nullptr);
    if (Status == KVX_NOT_FOUND) return false;
    Check(Status);
    return true;
  }

  size_t Count() {
    const TLock Lock = Take();
    size_t N = 0;
    Check(kvx_count(Open(), &N));
    return N;
  }

  // The key as the store holds it, or None.
  py::object Spelling(PyObject* Key, bool AsBytes) {
    TKey K;
    if (!TakeKeyToLook(Key, K)) return py::none();
    const TLock Lock = Take();
    kvx_store* S = Open();
    size_t Index = 0;
    const kvx_status Status = kvx_find(S, K.Ptr, K.Len, &Index);
    if (Status == KVX_NOT_FOUND) return py::none();
    Check(Status);
    return KeyToPython(KeyAt(S, Index), AsBytes);
  }

  // Whether the key is in the store and matches the pattern (every key
  // matches the empty one, which is no filter).
  bool Matches(PyObject* Key, const std::string& Pattern) {
    TKey K;
    if (!TakeKeyToLook(Key, K)) return false;
    const std::string P = TakePattern(Pattern);
    const TLock Lock = Take();
    kvx_store* S = Open();
    size_t Index = 0;
    const kvx_status Status = kvx_find(S, K.Ptr, K.Len, &Index);
    if (Status == KVX_NOT_FOUND) return false;
    Check(Status);
    const std::string Stored = KeyAt(S, Index);
    int Match = 1;
    if (!P.empty()) kvx_matches(Stored.data(), Stored.size(), P.data(), P.size(), &Match);
    return Match != 0;
  }

  // The last item in key order, removed: its key and bytes.  It is removed
  // only once it has been read.
  py::tuple PopItem(bool AsBytes) {
    const TLock Lock = Take();
    kvx_store* S = Open();
    size_t N = 0;
    Check(kvx_count(S, &N));
    if (N == 0) throw py::key_error("popitem(): the store is empty");
    std::string Key;
    static thread_local char Item[KVX_ITEM_MAX];
    size_t Size = 0;
    Check(Released([&] {
      char K[KVX_KEY_MAX + 1];
      size_t Len = 0;
      kvx_status St = kvx_key_at(S, N - 1, K, sizeof K, &Len);
      if (St == KVX_OK) St = kvx_get_at(S, N - 1, Item, sizeof Item, &Size);
      if (St == KVX_OK) Key.assign(K, Len);
      return St;
    }));
    py::tuple Pair = py::make_tuple(KeyToPython(Key, AsBytes), py::bytes(Item, Size));
    Check(Released([&] { return kvx_delete(S, Key.data(), Key.size()); }));
    ++FChanges;
    return Pair;
  }

  // Every item deleted, from the last: each delete then takes the end of
  // the key list, and nothing is listed again.
  void Clear() {
    const TLock Lock = Take();
    kvx_store* S = Open();
    size_t N = 0;
    Check(kvx_count(S, &N));
    if (N == 0) return;
    const kvx_status Status = Released([&] {
      char K[KVX_KEY_MAX + 1];
      for (size_t I = N; I-- > 0;) {
        size_t Len = 0;
        kvx_status St = kvx_key_at(S, I, K, sizeof K, &Len);
        if (St == KVX_OK) St = kvx_delete(S, K, Len);
        if (St != KVX_OK) return St;
      }
      return KVX_OK;
    });
    // Some may be gone although a later delete failed.
    const std::string Message = kvx_errmsg(S);
    size_t Left = N;
    kvx_count(S, &Left);
    if (Left != N) ++FChanges;
    if (Status != KVX_OK) Raise(Status, Message.c_str());
  }

  // The keys that match Pattern, in key order, as the store lists them (with
  // its progress reports).
  std::vector<std::string> Listed(const std::string& Pattern) {
    const std::string P = TakePattern(Pattern);
    const TLock Lock = Take();
    kvx_store* S = Open();
    const std::string Saved = FilterBytes();
    Check(kvx_set_filter(S, P.data(), P.size()));
    kvx_iter* Made = nullptr;
    kvx_status Status;
    {
      py::gil_scoped_release Unlocked;
      Status = kvx_iter_new(S, &Made);
    }
    // Owned before what the callback raised passes on.
    const std::unique_ptr<kvx_iter, kvx_status (*)(kvx_iter*)> It(Made, kvx_iter_free);
    kvx_set_filter(S, Saved.data(), Saved.size());
    RaisePending();
    Check(Status);
    std::vector<std::string> Out;
    char Key[KVX_KEY_MAX + 1];
    size_t Len = 0;
    kvx_status St;
    while ((St = kvx_iter_next(It.get(), Key, sizeof Key, &Len)) == KVX_OK) Out.emplace_back(Key, Len);
    if (St != KVX_END) Raise(St, kvx_errmsg(nullptr));
    return Out;
  }

  // Up to Most items from position Next on (or from Keys[Next] on, when a
  // list of keys is given), read with the GIL released; Next moves past them.
  py::list Batch(size_t& Next, int Kind, bool AsBytes, const std::vector<std::string>* Keys, size_t Most) {
    const TLock Lock = Take();
    kvx_store* S = Open();
    TBatch B;
    const bool WithItems = Kind != skKeys;
    size_t From = Next;
    const kvx_status Status = Released([&] {
      size_t End = 0;
      if (Keys) {
        End = Keys->size();
      } else {
        const kvx_status St = kvx_count(S, &End);
        if (St != KVX_OK) return St;
      }
      End = std::min(End, From + Most);
      for (size_t I = From; I < End; ++I) {
        if (Kind != skValues) {
          if (Keys) {
            B.Keys.push_back((*Keys)[I]);
          } else {
            char K[KVX_KEY_MAX + 1];
            size_t Len = 0;
            const kvx_status St = kvx_key_at(S, I, K, sizeof K, &Len);
            if (St != KVX_OK) return St;
            B.Keys.emplace_back(K, Len);
          }
        }
        if (WithItems) {
          size_t Size = 0;
          const kvx_status St = Keys ? kvx_get(S, (*Keys)[I].data(), (*Keys)[I].size(), B.Next(), KVX_ITEM_MAX, &Size)
                                     : kvx_get_at(S, I, B.Next(), KVX_ITEM_MAX, &Size);
          if (St != KVX_OK) return St;
          B.Used += Size;
          B.Ends.push_back(B.Used);
        }
      }
      From = End;
      return KVX_OK;
    });
    Check(Status);
    const size_t N = From - Next;
    Next = From;
    py::list Out(N);
    size_t Start = 0;
    for (size_t I = 0; I < N; ++I) {
      py::object Item;
      if (WithItems) {
        Item = py::bytes(B.Bytes.get() + Start, B.Ends[I] - Start);
        Start = B.Ends[I];
      }
      if (Kind == skKeys) Item = KeyToPython(B.Keys[I], AsBytes);
      else if (Kind == skItems) Item = py::make_tuple(KeyToPython(B.Keys[I], AsBytes), std::move(Item));
      PyList_SET_ITEM(Out.ptr(), static_cast<Py_ssize_t>(I), Item.release().ptr());
    }
    return Out;
  }

  py::object Filter() {
    const TLock Lock = Take();
    return KeyToPython(FilterBytes(), false);
  }

  void SetFilter(const std::string& Pattern) {
    const std::string P = TakePattern(Pattern);
    const TLock Lock = Take();
    Check(kvx_set_filter(Open(), P.data(), P.size()));
  }

  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) {
    const TLock Lock = Take();
    Check(kvx_set_read_only(Open(), Value ? 1 : 0));
    FReadOnly = Value;
  }

  py::object Progress() const { return FProgress; }
  void SetProgress(py::object Callback) {
    if (!Callback.is_none() && !PyCallable_Check(Callback.ptr()))
      throw py::type_error("progress must be callable or None");
    const TLock Lock = Take();
    Check(kvx_set_progress(Open(), Callback.is_none() ? nullptr : OnProgress, this));
    FProgress = std::move(Callback);
  }

  // For the garbage collector: the one Python object a store holds.
  int Traverse(visitproc visit, void* arg) {  // the names Py_VISIT uses
    Py_VISIT(FProgress.ptr());
    return 0;
  }
  void ClearProgress() {
    if (FStore && FInCallback == 0) kvx_set_progress(FStore, nullptr, nullptr);
    FProgress = py::none();
  }

private:
  // The store's lock, held for the length of a call; while it is held by
  // another thread, the GIL is let go.  It is taken and let go with the GIL
  // held, so that while no thread holds it, a lookup that keeps the GIL
  // throughout needs no lock at all: the Python object then shows the store
  // for such lookups (Published), and shows none while any thread holds it.
  class TLock {
  public:
    explicit TLock(Core& C) : FCore(C), FHeld(C.FLock, std::try_to_lock) {
      if (!FHeld.owns_lock()) {
        py::gil_scoped_release Unlocked;
        FHeld.lock();
      }
      ++FCore.FHolders;
      FCore.Publish();
    }
    ~TLock() {
      --FCore.FHolders;
      FCore.Publish();
    }  // FHeld lets the lock go after this
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

  private:
    Core& FCore;
    std::unique_lock<std::recursive_mutex> FHeld;
  };
  TLock Take() { return TLock(*this); }

  void Publish() {
    if (FPublished) *FPublished = FHolders == 0 ? FStore : nullptr;
  }

  kvx_store* Open() const {
    if (!FStore) throw py::value_error("the store is closed");
    return FStore;
  }

  template <class F>
  kvx_status Released(F&& Call) {
    kvx_status Status;
    {
      py::gil_scoped_release Unlocked;
      Status = Call();
    }
    RaisePending();
    return Status;
  }

  void Check(kvx_status Status) {
    if (Status != KVX_OK) Raise(Status, kvx_errmsg(FStore));
  }

  std::string KeyAt(kvx_store* S, size_t Index) {
    char Stored[KVX_KEY_MAX + 1];
    size_t Len = 0;
    Check(kvx_key_at(S, Index, Stored, sizeof Stored, &Len));
    return std::string(Stored, Len);
  }

  // The key as the store holds it, when it holds it in any spelling.
  std::optional<std::string> HeldSpelling(kvx_store* S, const TKey& K) {
    size_t Index = 0;
    const kvx_status Status = kvx_find(S, K.Ptr, K.Len, &Index);
    if (Status == KVX_NOT_FOUND) return std::nullopt;
    Check(Status);
    return KeyAt(S, Index);
  }

  // Whether the store holds the key under its very bytes.
  bool HeldAsGiven(kvx_store* S, const TKey& K) {
    size_t Index = 0;
    const kvx_status Status = kvx_find(S, K.Ptr, K.Len, &Index);
    if (Status == KVX_NOT_FOUND) return false;
    Check(Status);
    char Stored[KVX_KEY_MAX + 1];
    size_t Len = 0;
    Check(kvx_key_at(S, Index, Stored, sizeof Stored, &Len));
    return Len == K.Len && std::memcmp(Stored, K.Ptr, Len) == 0;
  }

  // Bytes of a key as Python shows them, followed by their text when they
  // are UTF-8 other than ASCII.
  static std::string Shown(std::string_view Bytes) {
    std::string Out = py::repr(py::bytes(Bytes.data(), Bytes.size())).cast<std::string>();
    PyObject* Text = PyUnicode_DecodeUTF8(Bytes.data(), static_cast<Py_ssize_t>(Bytes.size()), "strict");
    if (!Text) {
      PyErr_Clear();
      return Out;
    }
    if (!PyUnicode_IS_ASCII(Text)) Out += " (" + py::repr(py::handle(Text)).cast<std::string>() + ")";
    Py_DECREF(Text);
    return Out;
  }

  // A key that the store would take for the one it holds as Held: the store
  // compares keys as Windows-1252 text without regard to letter case, so
  // b"apple" and b"APPLE", or the UTF-8 of "\u00ca" and of "\u00da" (whose
  // second bytes are a case pair in Windows-1252), are one key to it.
  [[noreturn]] static void RaiseHeldOtherwise(PyObject* Key, const std::string& Held) {
    const std::string Given =
        PyBytes_Check(Key) ? Shown(std::string_view(PyBytes_AS_STRING(Key), static_cast<size_t>(PyBytes_GET_SIZE(Key))))
                           : py::repr(Key).cast<std::string>();
    const std::string Message = "key " + Given + " not stored: the store holds " + Shown(Held) +
                                ", which it takes for the same key (it reads keys as Windows-1252 text and ignores "
                                "letter case); that item is kept as it was";
    Raise(KVX_DUPLICATE, Message.c_str());
  }

  std::string FilterBytes() {
    char F[KVX_KEY_MAX + 1];
    size_t Len = 0;
    Check(kvx_get_filter(Open(), F, sizeof F, &Len));
    return std::string(F, Len);
  }

  // An exception the progress callback raised passes on once the call that
  // reported the progress has returned.
  void RaisePending() {
    if (!FPending) return;
    py::error_already_set E = std::move(*FPending);
    FPending.reset();
    throw E;
  }

  static void OnProgress(void* Context, int Percent, kvx_progress_kind Kind) {
    auto* H = static_cast<Core*>(Context);
    py::gil_scoped_acquire Gil;
    if (H->FProgress.is_none() || H->FPending) return;
    py::object Callback = H->FProgress;  // the callback may drop itself
    ++H->FInCallback;
    try {
      Callback(Percent, KindName(Kind));
    } catch (py::error_already_set& E) {
      H->FPending.emplace(std::move(E));
    } catch (const std::exception& E) {
      PyErr_SetString(PyExc_RuntimeError, E.what());
      H->FPending.emplace();
    }
    --H->FInCallback;
  }

  kvx_store* FStore = nullptr;
  kvx_store** FPublished = nullptr;
  int FHolders = 0;  // of FLock, counting each thread's every hold
  std::recursive_mutex FLock;
  py::object FProgress;
  std::optional<py::error_already_set> FPending;
  int FInCallback = 0;
  bool FReadOnly = false;
  uint64_t FChanges = 0;  // keys added or deleted, and the close
};

// Runs Body, turning what it throws into a pending Python exception.
template <class R, class F>
R Guard(R Failed, F&& Body) {
  try {
    return Body();
  } catch (py::error_already_set& E) {
    E.restore();
  } catch (const py::builtin_exception& E) {
    E.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& E) {
    PyErr_SetString(PyExc_RuntimeError, E.what());
  }
  return Failed;
}

// ---- _kvx.Base --------------------------------------------------------------

struct BaseObject {
  PyObject_HEAD Core* H;
  // For lookups: the open store while no thread holds its lock (the Core
  // keeps it so), else nullptr.  A lookup finds it in the object it is
  // given, without a wait for the Core's memory.
  kvx_store* Published;
};

PyTypeObject* BaseType = nullptr;
PyTypeObject* ScanType = nullptr;

Core& CoreOf(PyObject* Self) {
  if (!PyObject_TypeCheck(Self, BaseType)) throw py::type_error("not a kvx store");
  Core* H = reinterpret_cast<BaseObject*>(Self)->H;
  if (!H) throw py::value_error("the store is closed");
  return *H;
}

PyObject* BaseNew(PyTypeObject* Type, PyObject*, PyObject*) {
  PyObject* Self = Type->tp_alloc(Type, 0);
  if (Self) {
    reinterpret_cast<BaseObject*>(Self)->H = nullptr;
    reinterpret_cast<BaseObject*>(Self)->Published = nullptr;
  }
  return Self;
}

int BaseInit(PyObject* Self, PyObject* Args, PyObject* Kwargs) {
  static const char* Names[] = {"path", "progress", "read_only", "mode", nullptr};
  PyObject* Path = nullptr;
  PyObject* Progress = Py_None;
  int ReadOnly = 0;
  int Mode = 0666;
  if (!PyArg_ParseTupleAndKeywords(Args, Kwargs, "O!|Opi", const_cast<char**>(Names), &PyBytes_Type, &Path, &Progress,
                                   &ReadOnly, &Mode))
    return -1;
  auto* B = reinterpret_cast<BaseObject*>(Self);
  if (B->H) {
    PyErr_SetString(PyExc_TypeError, "the store is open already");
    return -1;
  }
  return Guard(-1, [&] {
    if (Progress != Py_None && !PyCallable_Check(Progress)) throw py::type_error("progress must be callable or None");
    B->H = new Core(std::string(PyBytes_AS_STRING(Path), static_cast<size_t>(PyBytes_GET_SIZE(Path))),
                    py::reinterpret_borrow<py::object>(Progress), ReadOnly != 0,
                    Mode < 0 ? 01000u : static_cast<unsigned>(Mode));
    B->H->PublishAt(&B->Published);
    return 0;
  });
}

int BaseTraverse(PyObject* Self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(Self));
  Core* H = reinterpret_cast<BaseObject*>(Self)->H;
  return H ? H->Traverse(visit, arg) : 0;
}

int BaseClear(PyObject* Self) {
  Core* H = reinterpret_cast<BaseObject*>(Self)->H;
  if (H) H->ClearProgress();
  return 0;
}

void BaseDealloc(PyObject* Self) {
  PyTypeObject* Type = Py_TYPE(Self);
  PyObject_GC_UnTrack(Self);
  auto* B = reinterpret_cast<BaseObject*>(Self);
  B->Published = nullptr;
  delete B->H;  // closes a store still open, writing its index
  B->H = nullptr;
  Type->tp_free(Self);
  Py_DECREF(Type);
}

// A lookup the quickest way: with the GIL held throughout and no thread
// holding the store's lock, a key that is an ASCII str or bytes goes to the
// store as it lies in its object, and the item comes back as a new bytes
// object.  Anything else (another kind of key, a key the store refuses, a
// failure) is Unanswered, for the full way to answer with its error.
enum class TQuick { Found, NotFound, Unanswered };

// Whether the key is an ASCII str or bytes, and then where its bytes lie.
bool QuickKey(PyObject* Key, const char*& Ptr, size_t& Len) {
  if (PyUnicode_CheckExact(Key) && PyUnicode_IS_ASCII(Key)) {
    Ptr = static_cast<const char*>(PyUnicode_DATA(Key));
    Len = static_cast<size_t>(PyUnicode_GET_LENGTH(Key));
    return true;
  }
  if (PyBytes_CheckExact(Key)) {
    Ptr = PyBytes_AS_STRING(Key);
    Len = static_cast<size_t>(PyBytes_GET_SIZE(Key));
    return true;
  }
  return false;
}

TQuick QuickGet(PyObject* Self, PyObject* Key, PyObject*& Item) {
  kvx_store* S = reinterpret_cast<BaseObject*>(Self)->Published;
  const char* Ptr;
  size_t Len;
  if (!S || !QuickKey(Key, Ptr, Len)) return TQuick::Unanswered;
  Item = nullptr;
  const kvx_status Status = kvx_get_alloc(S, Ptr, Len, MakeBytes, &Item);
  if (Status == KVX_OK) return TQuick::Found;
  Py_CLEAR(Item);
  return Status == KVX_NOT_FOUND ? TQuick::NotFound : TQuick::Unanswered;
}

TQuick QuickContains(PyObject* Self, PyObject* Key) {
  kvx_store* S = reinterpret_cast<BaseObject*>(Self)->Published;
  const char* Ptr;
  size_t Len;
  if (!S || !QuickKey(Key, Ptr, Len)) return TQuick::Unanswered;
  const kvx_status Status = kvx_find(S, Ptr, Len, nullptr);
  if (Status == KVX_OK) return TQuick::Found;
  return Status == KVX_NOT_FOUND ? TQuick::NotFound : TQuick::Unanswered;
}

PyObject* BaseSubscript(PyObject* Self, PyObject* Key) {
  PyObject* Found = nullptr;
  switch (QuickGet(Self, Key, Found)) {
    case TQuick::Found: return Found;
    case TQuick::NotFound: PyErr_SetObject(PyExc_KeyError, Key); return nullptr;
    case TQuick::Unanswered:
      if (PyErr_Occurred()) return nullptr;
      break;  // no room for the item
  }
  return Guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* Item = CoreOf(Self).Get(Key);
    if (!Item) PyErr_SetObject(PyExc_KeyError, Key);
    return Item;
  });
}

int BaseAssign(PyObject* Self, PyObject* Key, PyObject* Value) {
  return Guard(-1, [&] {
    Core& H = CoreOf(Self);
    if (Value) {
      H.Put(Key, Value);
      return 0;
    }
    if (H.Delete(Key)) return 0;
    PyErr_SetObject(PyExc_KeyError, Key);
    return -1;
  });
}

Py_ssize_t BaseLength(PyObject* Self) {
  return Guard<Py_ssize_t>(-1, [&] { return static_cast<Py_ssize_t>(CoreOf(Self).Count()); });
}

int BaseContains(PyObject* Self, PyObject* Key) {
  switch (QuickContains(Self, Key)) {
    case TQuick::Found: return 1;
    case TQuick::NotFound: return 0;
    case TQuick::Unanswered: break;
  }
  return Guard(-1, [&] { return CoreOf(Self).Contains(Key) ? 1 : 0; });
}

PyObject* BaseGet(PyObject* Self, PyObject* const* Args, Py_ssize_t N) {
  if (N < 1 || N > 2) {
    PyErr_Format(PyExc_TypeError, "get expected 1 or 2 arguments, got %zd", N);
    return nullptr;
  }
  PyObject* Found = nullptr;
  switch (QuickGet(Self, Args[0], Found)) {
    case TQuick::Found: return Found;
    case TQuick::NotFound: break;
    case TQuick::Unanswered:
      if (PyErr_Occurred()) return nullptr;
      Found = Guard<PyObject*>(nullptr, [&]() -> PyObject* { return CoreOf(Self).Get(Args[0]); });
      if (Found || PyErr_Occurred()) return Found;
      break;
  }
  {
    PyObject* Default = N == 2 ? Args[1] : Py_None;
    Py_INCREF(Default);
    return Default;
  }
}

// kvx.dbm's keys: a str as its UTF-8, each key matching only its own bytes.
// A closed store raises kvx.Error, as kvx.dbm's objects do.
Core& OpenCoreOf(PyObject* Self) {
  Core& H = CoreOf(Self);
  if (H.Closed()) Raise(KVX_ERROR, "the store is closed");
  return H;
}

PyObject* BaseExactGet(PyObject* Self, PyObject* Key) {
  return Guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* Item = OpenCoreOf(Self).Get(Key, TKeys::Exact);
    if (Item) return Item;
    Py_RETURN_NONE;
  });
}

PyObject* BaseExactContains(PyObject* Self, PyObject* Key) {
  return Guard<PyObject*>(nullptr,
                          [&]() -> PyObject* { return PyBool_FromLong(OpenCoreOf(Self).Contains(Key, TKeys::Exact)); });
}

PyObject* BaseExactPut(PyObject* Self, PyObject* const* Args, Py_ssize_t N) {
  if (N != 2) {
    PyErr_Format(PyExc_TypeError, "_exact_put expected 2 arguments, got %zd", N);
    return nullptr;
  }
  return Guard<PyObject*>(nullptr, [&]() -> PyObject* {
    OpenCoreOf(Self).Put(Args[0], Args[1], TKeys::Exact);
    Py_RETURN_NONE;
  });
}

PyObject* BaseExactDelete(PyObject* Self, PyObject* Key) {
  return Guard<PyObject*>(nullptr, [&]() -> PyObject* {
    if (OpenCoreOf(Self).Delete(Key, TKeys::Exact)) Py_RETURN_NONE;
    PyErr_SetObject(PyExc_KeyError, Key);
    return nullptr;
  });
}

PyObject* MakeScan(PyObject* Store, int Kind, bool AsBytes, std::optional<std::string> Pattern);

PyObject* BaseIter(PyObject* Self) { return MakeScan(Self, skKeys, false, std::nullopt); }

PyMethodDef BaseMethods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(BaseGet)), METH_FASTCALL,
     "get(key, default=None): the item of key, or default when no item has the key."},
    {"_exact_get", BaseExactGet, METH_O, "The item stored under the key's very bytes (a str: its UTF-8), or None."},
    {"_exact_contains", BaseExactContains, METH_O, "Whether an item is stored under the key's very bytes."},
    {"_exact_put", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(BaseExactPut)), METH_FASTCALL,
     "Stores the item under the key's very bytes; raises when the store holds the key spelled otherwise."},
    {"_exact_delete", BaseExactDelete, METH_O, "Deletes the item stored under the key's very bytes; else KeyError."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot BaseSlots[] = {
    {Py_tp_doc, const_cast<char*>("An open store; kvx.Store is the mapping built on it.")},
    {Py_tp_new, reinterpret_cast<void*>(BaseNew)},
    {Py_tp_init, reinterpret_cast<void*>(BaseInit)},
    {Py_tp_dealloc, reinterpret_cast<void*>(BaseDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(BaseTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(BaseClear)},
    {Py_tp_iter, reinterpret_cast<void*>(BaseIter)},
    {Py_tp_methods, BaseMethods},
    {Py_mp_subscript, reinterpret_cast<void*>(BaseSubscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(BaseAssign)},
    {Py_mp_length, reinterpret_cast<void*>(BaseLength)},
    {Py_sq_contains, reinterpret_cast<void*>(BaseContains)},
    {0, nullptr},
};

PyType_Spec BaseSpec = {"kvx._kvx.Base", sizeof(BaseObject), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, BaseSlots};

// ---- _kvx.Scan: iterating a store -------------------------------------------
//
// Items come a batch at a time, in key order, through the store's positions
// (or, for a filtered view, through the keys it listed).  A key added or
// deleted since the iteration began ends it with a RuntimeError, as a dict's
// iteration ends; an item replaced meanwhile is read as it is when its batch
// is read.

struct ScanObject {
  PyObject_HEAD PyObject* Store;  // the Base, kept alive
  PyObject* Batch;                // a list, or nullptr
  Py_ssize_t InBatch;
  size_t Next;
  uint64_t Changes;
  int Kind;
  bool AsBytes;
  bool Reading;                    // a batch is being read, with the GIL let go
  std::vector<std::string>* Keys;  // listed by a filtered view, or nullptr
};

constexpr size_t kKeyBatch = 1024, kItemBatch = 256;

PyObject* MakeScan(PyObject* Store, int Kind, bool AsBytes, std::optional<std::string> Pattern) {
  return Guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Core& H = CoreOf(Store);
    std::unique_ptr<std::vector<std::string>> Keys;
    if (Pattern) Keys = std::make_unique<std::vector<std::string>>(H.Listed(*Pattern));
    auto* S = PyObject_GC_New(ScanObject, ScanType);
    if (!S) throw py::error_already_set();
    Py_INCREF(Store);
    S->Store = Store;
    S->Batch = nullptr;
    S->InBatch = 0;
    S->Next = 0;
    S->Changes = H.Changes();
    S->Kind = Kind;
    S->AsBytes = AsBytes;
    S->Reading = false;
    S->Keys = Keys.release();
    PyObject_GC_Track(S);
    return reinterpret_cast<PyObject*>(S);
  });
}

PyObject* ScanNext(PyObject* Self) {
  auto* S = reinterpret_cast<ScanObject*>(Self);
  if (!S->Store) return nullptr;
  return Guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Core& H = CoreOf(S->Store);
    if (H.Closed()) throw py::value_error("the store is closed");
    if (H.Changes() != S->Changes) throw std::runtime_error("store changed size during iteration");
    if (!S->Batch || S->InBatch == PyList_GET_SIZE(S->Batch)) {
      // As a generator refuses to run twice at once.
      if (S->Reading) throw py::value_error("the iterator is already being advanced by another thread");
      Py_CLEAR(S->Batch);
      S->Reading = true;
      py::list Batch;
      try {
        Batch = H.Batch(S->Next, S->Kind, S->AsBytes, S->Keys, S->Kind == skKeys ? kKeyBatch : kItemBatch);
      } catch (...) {
        S->Reading = false;
        throw;
      }
      S->Reading = false;
      if (Batch.empty()) {
        Py_CLEAR(S->Store);  // done: the store may go
        return nullptr;
      }
      S->Batch = Batch.release().ptr();
      S->InBatch = 0;
    }
    PyObject* Item = PyList_GET_ITEM(S->Batch, S->InBatch++);
    Py_INCREF(Item);
    return Item;
  });
}

int ScanTraverse(PyObject* Self, visitproc visit, void* arg) {
  auto* S = reinterpret_cast<ScanObject*>(Self);
  Py_VISIT(Py_TYPE(Self));
  Py_VISIT(S->Store);
  Py_VISIT(S->Batch);
  return 0;
}

int ScanClear(PyObject* Self) {
  auto* S = reinterpret_cast<ScanObject*>(Self);
  Py_CLEAR(S->Store);
  Py_CLEAR(S->Batch);
  return 0;
}

void ScanDealloc(PyObject* Self) {
  PyTypeObject* Type = Py_TYPE(Self);
  PyObject_GC_UnTrack(Self);
  ScanClear(Self);
  delete reinterpret_cast<ScanObject*>(Self)->Keys;
  PyObject_GC_Del(Self);
  Py_DECREF(Type);
}

PyType_Slot ScanSlots[] = {
    {Py_tp_doc, const_cast<char*>("An iterator over a store's keys, items or pairs, in key order.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(ScanDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(ScanTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ScanClear)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(ScanNext)},
    {0, nullptr},
};

PyType_Spec ScanSpec = {"kvx._kvx.Scan", sizeof(ScanObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, ScanSlots};

// The status the process ends with once the interpreter is done, 0: as it
// would.  Read by a handler of the C library's exit, which runs after the
// interpreter has finished (its files flushed and closed, its own exit
// handlers run).
volatile int GExitStatus = 0;

void EndWithStatus() {
  if (GExitStatus == 0) return;
  std::fflush(nullptr);
  ::_exit(GExitStatus);
}

void FailExit(int Status) {
  static const bool Registered = std::atexit(EndWithStatus) == 0;
  if (!Registered) throw std::runtime_error("the exit status cannot be set");
  GExitStatus = Status;
}

}  // namespace

PYBIND11_MODULE(_kvx, m) {
  m.doc() = "The C interface of the KVX store, for the kvx package.";

  auto NewError = [&](const char* Name, PyObject* Base, const char* Doc) {
    PyObject* Class = PyErr_NewExceptionWithDoc(Name, Doc, Base, nullptr);
    if (!Class) throw py::error_already_set();
    m.add_object(std::string(Name).substr(4).c_str(), py::handle(Class));
    return Class;
  };
  Error = NewError("kvx.Error", PyExc_OSError, "A store operation failed; status is the C interface's code.");
  InUseError = NewError("kvx.InUseError", Error, "Another program, or another Store, has the store open.");
  DamagedError = NewError("kvx.DamagedError", Error,
                          "One of the store's two files is missing, or the index is not in the store's format.");
  FullError = NewError("kvx.FullError", Error, "The store holds its 16368 items, or its data file is at 2 GiB.");
  ReadOnlyError = NewError("kvx.ReadOnlyError", Error, "The store was opened read-only.");

  m.def("version", [] { return std::string(kvx_version()); });
  // A close at exit that failed: the interpreter has no way left to say so
  // by its exit status, so the status is set as the process ends.
  m.def(
      "_fail_exit", [](int Status) { FailExit(Status); }, py::arg("status"));
  m.attr("KEY_MAX") = KVX_KEY_MAX;
  m.attr("ITEM_MAX") = KVX_ITEM_MAX;
  m.attr("ITEMS_MAX") = KVX_ITEMS_MAX;
  m.attr("KEYS") = static_cast<int>(skKeys);
  m.attr("VALUES") = static_cast<int>(skValues);
  m.attr("ITEMS") = static_cast<int>(skItems);

  m.def(
      "matches",
      [](const std::string& Key, const std::string& Pattern) {
        std::string K(Key.size(), '\0');
        size_t Len = 0;
        if (kvx_from_utf8(Key.data(), Key.size(), K.data(), K.size(), &Len) != KVX_OK) return false;
        K.resize(Len);
        const std::string P = TakePattern(Pattern);
        int Match = 0;
        if (kvx_matches(K.data(), K.size(), P.data(), P.size(), &Match) != KVX_OK)
          Raise(KVX_ERROR, kvx_errmsg(nullptr));
        return Match != 0;
      },
      py::arg("key"), py::arg("pattern"));

  BaseType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&BaseSpec));
  ScanType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&ScanSpec));
  if (!BaseType || !ScanType) throw py::error_already_set();
  py::object Base = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(BaseType));
  m.add_object("Base", Base);
  m.add_object("Scan", py::handle(reinterpret_cast<PyObject*>(ScanType)));

  // The rest of the store's methods, bound to Base.
  const auto Method = [&](const char* Name, auto&& F, auto&&... Extra) {
    Base.attr(Name) = py::cpp_function(std::forward<decltype(F)>(F), py::name(Name), py::is_method(Base),
                                       std::forward<decltype(Extra)>(Extra)...);
  };
  Method("close", [](py::handle Self) {
    Core* H = reinterpret_cast<BaseObject*>(Self.ptr())->H;
    if (H) H->Close();
  });
  Method("_closed", [](py::handle Self) {
    Core* H = reinterpret_cast<BaseObject*>(Self.ptr())->H;
    return !H || H->Closed();
  });
  Method("save", [](py::handle Self) { CoreOf(Self.ptr()).Save(); });
  Method(
      "spelling",
      [](py::handle Self, py::handle Key, bool AsBytes) { return CoreOf(Self.ptr()).Spelling(Key.ptr(), AsBytes); },
      py::arg("key"), py::arg("as_bytes") = false);
  Method("_matching", [](py::handle Self, py::handle Key, const std::string& Pattern) {
    return CoreOf(Self.ptr()).Matches(Key.ptr(), Pattern);
  });
  Method("_count_matching",
         [](py::handle Self, const std::string& Pattern) { return CoreOf(Self.ptr()).Listed(Pattern).size(); });
  Method(
      "_scan",
      [](py::handle Self, int Kind, bool AsBytes, std::optional<std::string> Pattern) {
        PyObject* S = MakeScan(Self.ptr(), Kind, AsBytes, std::move(Pattern));
        if (!S) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(S);
      },
      py::arg("kind"), py::arg("as_bytes") = false, py::arg("pattern") = py::none());
  Method("_popitem", [](py::handle Self, bool AsBytes) { return CoreOf(Self.ptr()).PopItem(AsBytes); });
  Method("clear", [](py::handle Self) { CoreOf(Self.ptr()).Clear(); });
  Method("_get_filter", [](py::handle Self) { return CoreOf(Self.ptr()).Filter(); });
  Method("_set_filter", [](py::handle Self, const std::string& P) { CoreOf(Self.ptr()).SetFilter(P); });
  Method("_get_read_only", [](py::handle Self) { return CoreOf(Self.ptr()).ReadOnly(); });
  Method("_set_read_only", [](py::handle Self, bool V) { CoreOf(Self.ptr()).SetReadOnly(V); });
  Method("_get_progress", [](py::handle Self) { return CoreOf(Self.ptr()).Progress(); });
  Method("_set_progress", [](py::handle Self, py::object F) { CoreOf(Self.ptr()).SetProgress(std::move(F)); });
}
