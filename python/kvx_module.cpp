// kvx._kvx: the part of the Python module that calls the C interface.  The
// mapping itself is Python (kvx/__init__.py) on top of Handle.
//
// The GIL is released around every call that reads or writes a file.  Each
// store has a lock of its own, taken only while the GIL is not held, so that
// a thread waiting for the store never keeps a progress callback of another
// thread from running.  The lock is recursive: a progress callback may read
// its store.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <optional>
#include <string>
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

// A key from Python in the store's Windows-1252; false when the text cannot
// be a key, with the reason.
bool TakeKey(const py::handle& Key, std::string& Out, std::string& Problem) {
  if (!PyUnicode_Check(Key.ptr()))
    throw py::type_error(std::string("a key is a str, not ") + Py_TYPE(Key.ptr())->tp_name);
  Py_ssize_t Size = 0;
  const char* Utf8 = PyUnicode_AsUTF8AndSize(Key.ptr(), &Size);
  if (!Utf8) {  // lone surrogates
    PyErr_Clear();
    Problem = "the key is not valid Unicode";
    return false;
  }
  if (Size == 0) {
    Problem = "a key cannot be empty";
    return false;
  }
  Out.resize(static_cast<size_t>(Size));
  size_t Len = 0;
  if (kvx_from_utf8(Utf8, static_cast<size_t>(Size), Out.data(), Out.size(), &Len) != KVX_OK) {
    Problem = std::string("key ") + py::repr(Key).cast<std::string>() + ": " + kvx_errmsg(nullptr);
    return false;
  }
  Out.resize(Len);
  if (Len > KVX_KEY_MAX) {
    Problem = "a key has at most 255 characters";
    return false;
  }
  if (Out.find('\0') != std::string::npos) {
    Problem = "a key cannot hold the character U+0000";
    return false;
  }
  return true;
}

py::str KeyToPython(const char* Key, size_t Len) {
  char Utf8[3 * KVX_KEY_MAX + 1];
  size_t N = 0;
  if (kvx_to_utf8(Key, Len, Utf8, sizeof Utf8, &N) != KVX_OK) Raise(KVX_ERROR, kvx_errmsg(nullptr));
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(Utf8, static_cast<Py_ssize_t>(N), "strict"));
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

class Handle {
public:
  Handle(const py::bytes& Path, py::object Progress, bool ReadOnly) : FProgress(std::move(Progress)) {
    const std::string P = Path;
    kvx_status Status;
    {
      py::gil_scoped_release Unlocked;
      Status = kvx_open_progress(P.c_str(), FProgress.is_none() ? nullptr : OnProgress, this, &FStore);
    }
    if (FPending) {  // the callback raised: the store is not handed out
      if (FStore) kvx_close(FStore);
      FStore = nullptr;
      RaisePending();
    }
    if (Status != KVX_OK) Raise(Status, kvx_errmsg(nullptr));
    if (ReadOnly) kvx_set_read_only(FStore, 1);
    FReadOnly = ReadOnly;
  }

  ~Handle() {
    // A store that is dropped without close is closed here, as a file is,
    // without calling back into Python.
    if (FStore) {
      kvx_set_progress(FStore, nullptr, nullptr);
      kvx_close(FStore);
    }
  }

  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool Closed() const { return FStore == nullptr; }

  void Close() {
    std::unique_lock<std::recursive_mutex> Lock = Take();
    if (!FStore) return;
    if (FInCallback > 0) throw py::value_error("a store cannot be closed from its own progress callback");
    kvx_status Status;
    {
      py::gil_scoped_release Unlocked;
      Status = kvx_close(FStore);
    }
    FStore = nullptr;
    RaisePending();
    if (Status != KVX_OK) Raise(Status, kvx_errmsg(nullptr));
  }

  void Save() {
    std::unique_lock<std::recursive_mutex> Lock = Take();
    Check(Released([&] { return kvx_save(Open()); }));
  }

  // The item's bytes, or None when no item has the key.
  py::object Get(const py::handle& Key) {
    std::string K, Problem;
    if (!TakeKey(Key, K, Problem)) return py::none();
    std::unique_lock<std::recursive_mutex> Lock = Take();
    kvx_store* S = Open();
    static thread_local char Item[KVX_ITEM_MAX];
    size_t Size = 0;
    const kvx_status Status = Released([&] { return kvx_get(S, K.data(), K.size(), Item, sizeof Item, &Size); });
    if (Status == KVX_NOT_FOUND) return py::none();
    Check(Status);
    return py::bytes(Item, Size);
  }

  void Put(const py::handle& Key, const py::buffer& Value) {
    std::string K, Problem;
    if (!TakeKey(Key, K, Problem)) throw py::value_error(Problem);
    const py::buffer_info Info = Value.request();  // contiguous bytes
    if (Info.ndim > 1 || (Info.ndim == 1 && Info.strides[0] != Info.itemsize))
      throw py::type_error("an item is a contiguous bytes-like object");
    const size_t Size = static_cast<size_t>(Info.size * Info.itemsize);
    if (Size > KVX_ITEM_MAX)
      throw py::value_error("an item has at most 65535 bytes, not " + std::to_string(Size));
    std::unique_lock<std::recursive_mutex> Lock = Take();
    kvx_store* S = Open();
    Check(Released([&] { return kvx_put(S, K.data(), K.size(), Info.ptr, Size); }));
  }

  // The items of Keys, as (key, bytes) pairs or as bytes alone, leaving out
  // keys that no item has: one pass over the store with the GIL released,
  // for iterating over items() and values().
  py::list ItemsOf(const py::list& Keys, bool WithKeys) {
    std::vector<std::string> Wanted;
    Wanted.reserve(Keys.size());
    std::string K, Problem;
    for (const py::handle Key : Keys) Wanted.push_back(TakeKey(Key, K, Problem) ? K : std::string());
    std::vector<std::string> Items(Wanted.size());
    std::vector<bool> Found(Wanted.size(), false);
    std::unique_lock<std::recursive_mutex> Lock = Take();
    kvx_store* S = Open();
    const kvx_status Status = Released([&] {
      static thread_local char Item[KVX_ITEM_MAX];
      for (size_t I = 0; I < Wanted.size(); ++I) {
        if (Wanted[I].empty()) continue;
        size_t Size = 0;
        const kvx_status St = kvx_get(S, Wanted[I].data(), Wanted[I].size(), Item, sizeof Item, &Size);
        if (St == KVX_NOT_FOUND) continue;
        if (St != KVX_OK) return St;
        Items[I].assign(Item, Size);
        Found[I] = true;
      }
      return KVX_OK;
    });
    Check(Status);
    py::list Out;
    for (size_t I = 0; I < Wanted.size(); ++I) {
      if (!Found[I]) continue;
      py::bytes Value(Items[I]);
      if (WithKeys) Out.append(py::make_tuple(Keys[I], std::move(Value)));
      else Out.append(std::move(Value));
    }
    return Out;
  }

  // False when no item has the key.
  bool Delete(const py::handle& Key) {
    std::string K, Problem;
    if (!TakeKey(Key, K, Problem)) return false;
    std::unique_lock<std::recursive_mutex> Lock = Take();
    const kvx_status Status = kvx_delete(Open(), K.data(), K.size());
    if (Status == KVX_NOT_FOUND) return false;
    Check(Status);
    return true;
  }

  // The key as the store spells it, or None.
  py::object Find(const py::handle& Key) {
    std::string K, Problem;
    if (!TakeKey(Key, K, Problem)) return py::none();
    std::unique_lock<std::recursive_mutex> Lock = Take();
    kvx_store* S = Open();
    size_t Index = 0, Len = 0;
    const kvx_status Status = kvx_find(S, K.data(), K.size(), &Index);
    if (Status == KVX_NOT_FOUND) return py::none();
    Check(Status);
    char Stored[KVX_KEY_MAX + 1];
    Check(kvx_key_at(S, Index, Stored, sizeof Stored, &Len));
    return KeyToPython(Stored, Len);
  }

  bool Contains(const py::handle& Key) {
    std::string K, Problem;
    if (!TakeKey(Key, K, Problem)) return false;
    std::unique_lock<std::recursive_mutex> Lock = Take();
    const kvx_status Status = kvx_find(Open(), K.data(), K.size(), nullptr);
    if (Status == KVX_NOT_FOUND) return false;
    Check(Status);
    return true;
  }

  size_t Count() {
    std::unique_lock<std::recursive_mutex> Lock = Take();
    size_t N = 0;
    Check(kvx_count(Open(), &N));
    return N;
  }

  // The keys that match Pattern (the store's filter when None; every key
  // when empty), in key order.
  py::list Keys(const std::optional<std::string>& Pattern) {
    std::unique_lock<std::recursive_mutex> Lock = Take();
    kvx_store* S = Open();
    std::string Saved;
    if (Pattern) {
      Saved = FilterBytes();
      const std::string P = TakePattern(*Pattern);
      Check(kvx_set_filter(S, P.data(), P.size()));
    }
    kvx_iter* It = nullptr;
    const kvx_status Made = kvx_iter_new(S, &It);
    if (Pattern) kvx_set_filter(S, Saved.data(), Saved.size());
    RaisePending();
    Check(Made);
    py::list Out;
    try {
      char Key[KVX_KEY_MAX + 1];
      size_t Len = 0;
      kvx_status Status;
      while ((Status = kvx_iter_next(It, Key, sizeof Key, &Len)) == KVX_OK) Out.append(KeyToPython(Key, Len));
      if (Status != KVX_END) Raise(Status, kvx_errmsg(nullptr));
    } catch (...) {
      kvx_iter_free(It);
      throw;
    }
    kvx_iter_free(It);
    return Out;
  }

  py::str Filter() {
    std::unique_lock<std::recursive_mutex> Lock = Take();
    const std::string F = FilterBytes();
    return KeyToPython(F.data(), F.size());
  }

  void SetFilter(const std::string& Pattern) {
    const std::string P = TakePattern(Pattern);
    std::unique_lock<std::recursive_mutex> Lock = Take();
    Check(kvx_set_filter(Open(), P.data(), P.size()));
  }

  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) {
    std::unique_lock<std::recursive_mutex> Lock = Take();
    Check(kvx_set_read_only(Open(), Value ? 1 : 0));
    FReadOnly = Value;
  }

  py::object Progress() const { return FProgress; }
  void SetProgress(py::object Callback) {
    if (!Callback.is_none() && !PyCallable_Check(Callback.ptr())) throw py::type_error("progress must be callable or None");
    std::unique_lock<std::recursive_mutex> Lock = Take();
    Check(kvx_set_progress(Open(), Callback.is_none() ? nullptr : OnProgress, this));
    FProgress = std::move(Callback);
  }

private:
  // The store's lock; while it is held by another thread, the GIL is let go.
  std::unique_lock<std::recursive_mutex> Take() {
    std::unique_lock<std::recursive_mutex> Lock(FLock, std::try_to_lock);
    if (!Lock.owns_lock()) {
      py::gil_scoped_release Unlocked;
      Lock.lock();
    }
    return Lock;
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
    auto* H = static_cast<Handle*>(Context);
    py::gil_scoped_acquire Gil;
    if (H->FProgress.is_none() || H->FPending) return;
    ++H->FInCallback;
    try {
      H->FProgress(Percent, KindName(Kind));
    } catch (py::error_already_set& E) {
      H->FPending.emplace(std::move(E));
    } catch (const std::exception& E) {
      PyErr_SetString(PyExc_RuntimeError, E.what());
      H->FPending.emplace();
    }
    --H->FInCallback;
  }

  kvx_store* FStore = nullptr;
  std::recursive_mutex FLock;
  py::object FProgress;
  std::optional<py::error_already_set> FPending;
  int FInCallback = 0;
  bool FReadOnly = false;
};

}  // namespace

PYBIND11_MODULE(_kvx, m) {
  m.doc() = "The C interface of the KVX store, for the kvx package.";

  auto NewError = [&](const char* Name, PyObject* Base, const char* Doc) {
    PyObject* Class = PyErr_NewExceptionWithDoc(Name, Doc, Base, nullptr);
    if (!Class) throw py::error_already_set();
    m.add_object(std::string(Name).substr(4).c_str(), py::handle(Class));
    return Class;
  };
  Error = NewError("kvx.Error", PyExc_Exception,
                   "A store operation failed; status is the C interface's code.");
  InUseError = NewError("kvx.InUseError", Error, "Another program, or another Store, has the store open.");
  DamagedError = NewError("kvx.DamagedError", Error,
                          "One of the store's two files is missing, or the index is not in the store's format.");
  FullError = NewError("kvx.FullError", Error, "The store holds its 16368 items, or its data file is at 2 GiB.");
  ReadOnlyError = NewError("kvx.ReadOnlyError", Error, "The store was opened read-only.");

  m.def("version", [] { return std::string(kvx_version()); });
  m.attr("KEY_MAX") = KVX_KEY_MAX;
  m.attr("ITEM_MAX") = KVX_ITEM_MAX;
  m.attr("ITEMS_MAX") = KVX_ITEMS_MAX;

  m.def("matches", [](const std::string& Key, const std::string& Pattern) {
    std::string K(Key.size(), '\0');
    size_t Len = 0;
    if (kvx_from_utf8(Key.data(), Key.size(), K.data(), K.size(), &Len) != KVX_OK) return false;
    K.resize(Len);
    const std::string P = TakePattern(Pattern);
    int Match = 0;
    if (kvx_matches(K.data(), K.size(), P.data(), P.size(), &Match) != KVX_OK) Raise(KVX_ERROR, kvx_errmsg(nullptr));
    return Match != 0;
  }, py::arg("key"), py::arg("pattern"));

  py::class_<Handle>(m, "Handle")
      .def(py::init<const py::bytes&, py::object, bool>(), py::arg("path"), py::arg("progress"), py::arg("read_only"))
      .def_property_readonly("closed", &Handle::Closed)
      .def("close", &Handle::Close)
      .def("save", &Handle::Save)
      .def("get", &Handle::Get)
      .def("put", &Handle::Put)
      .def("items_of", &Handle::ItemsOf, py::arg("keys"), py::arg("with_keys"))
      .def("delete", &Handle::Delete)
      .def("find", &Handle::Find)
      .def("contains", &Handle::Contains)
      .def("count", &Handle::Count)
      .def("keys", &Handle::Keys, py::arg("pattern") = py::none())
      .def_property("filter", &Handle::Filter, &Handle::SetFilter)
      .def_property("read_only", &Handle::ReadOnly, &Handle::SetReadOnly)
      .def_property("progress", &Handle::Progress, &Handle::SetProgress);
}
