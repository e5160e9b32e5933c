// The C interface over TKVX.  Every call runs under one guard that turns the
// store's warnings and exceptions into a status and a message; nothing is
// thrown out of this file.
//
// An open that fails leaves FileName empty, and the store tells why
// (OpenFailure).  A close that cannot write its index drops the error: each
// store therefore runs on file services that remember the first file call
// that failed, which tells a close that wrote its index from one that could
// not, and what a failed call was.
#define KVX_C_BUILDING
#include "kvx_c.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "FileServices.h"
#include "KVX.h"
#include "Windows1252.h"

using namespace kvx;

namespace {

thread_local std::string GMessage;  // of the last call without a store

kvx_status Global(kvx_status Status, std::string Message) {
  GMessage = std::move(Message);
  return Status;
}

// Words for a failed file call's code, fit to follow "cannot be opened: ".
std::string Reason(int Code) {
  switch (Code) {
    case DosError::FileNotFound: return "no such file";
    case DosError::PathNotFound: return "no such folder";
    case DosError::TooManyOpenFiles: return "too many open files";
    case DosError::AccessDenied: return "access denied";
    case DosError::DiskFull: return "the disk is full";
    case DosError::NotRegularFile: return "not a regular file";
    default:
      if (Code <= -1000 && Code > DosError::NotRegularFile) return std::strerror(-1000 - Code);
      return "error code " + std::to_string(Code);
  }
}

// The real file services, remembering the first call that failed since
// Reset: what fails after it is mostly the store cleaning up.
class TWatchedFiles final : public TFileServices {
public:
  void Reset() {
    FCode = 0;
    FWhat.clear();
  }
  int Code() const { return FCode; }                 // 0: no call failed since Reset
  const std::string& What() const { return FWhat; }  // "<path> cannot be opened", where known
  void Restore(int Code, std::string What) {
    FCode = Code;
    FWhat = std::move(What);
  }

  bool FileExists(const std::string& Path) override { return FInner.FileExists(Path); }
  int Create(const std::string& Path, TCreateMode Mode, unsigned Rights) override {
    TFileFault Fault;
    return CreateExplained(Path, Mode, Rights, Fault);
  }
  int CreateExplained(const std::string& Path, TCreateMode Mode, unsigned Rights, TFileFault& Fault) override {
    const int R = FInner.CreateExplained(Path, Mode, Rights, Fault);
    // A name already taken is how the index writer finds a free one.
    if (R < 0 && R != -1000 - EEXIST) Note(R, Path + " cannot be created");
    return R;
  }
  // The store opens both files before it asks which of them exist: a file
  // that is not there is told by that question, not by a failed open.
  int Open(const std::string& Path, TOpenMode Mode) override {
    TFileFault Fault;
    return OpenExplained(Path, Mode, Fault);
  }
  int OpenExplained(const std::string& Path, TOpenMode Mode, TFileFault& Fault) override {
    const int R = FInner.OpenExplained(Path, Mode, Fault);
    if (R < 0 && R != DosError::FileNotFound && R != DosError::PathNotFound) Note(R, Path + " cannot be opened");
    return R;
  }
  int64_t Read(THandle H, void* Buffer, size_t Count) override {
    return Noted(FInner.Read(H, Buffer, Count), "a file cannot be read");
  }
  int64_t Write(THandle H, const void* Buffer, size_t Count) override {
    return Written(FInner.Write(H, Buffer, Count), Count);
  }
  int64_t ReadAt(THandle H, void* Buffer, size_t Count, int64_t Offset) override {
    return Noted(FInner.ReadAt(H, Buffer, Count, Offset), "the data file cannot be read");
  }
  int64_t WriteAt(THandle H, const void* Buffer, size_t Count, int64_t Offset) override {
    return Written(FInner.WriteAt(H, Buffer, Count, Offset), Count);
  }
  int64_t Seek(THandle H, int64_t Offset, int Whence) override {
    return Noted(FInner.Seek(H, Offset, Whence), "a file cannot be positioned");
  }
  int Sync(THandle H) override { return static_cast<int>(Noted(FInner.Sync(H), "a file cannot be flushed")); }
  void StartWriting(THandle H, int64_t Offset, int64_t Length) override { FInner.StartWriting(H, Offset, Length); }
  int Close(THandle H) override {
    if (H < 0) return FInner.Close(H);  // what a failed create gave: nothing to close
    return static_cast<int>(Noted(FInner.Close(H), "a file cannot be closed"));
  }
  // A file that cannot be mapped is read with ReadAt instead: not a failure.
  const void* Map(THandle H, size_t& Length) override { return FInner.Map(H, Length); }
  void Unmap(const void* Address, size_t Length) override { FInner.Unmap(Address, Length); }
  int TakeAccessOf(THandle H, const std::string& Like) override {
    const int R = FInner.TakeAccessOf(H, Like);
    if (R < 0) Note(R, "the access rights of " + Like + " cannot be given to its new copy");
    return R;
  }
  int Rename(const std::string& From, const std::string& To) override {
    const int R = FInner.Rename(From, To);
    if (R < 0) Note(R, To + " cannot be replaced");
    return R;
  }
  int Remove(const std::string& Path) override { return FInner.Remove(Path); }
  int SyncDirectoryOf(const std::string& Path) override {
    const int R = FInner.SyncDirectoryOf(Path);
    if (R < 0) Note(R, "the folder of " + Path + " cannot be flushed");
    return R;
  }

private:
  void Note(int Code, std::string What) {
    if (FCode != 0) return;
    FCode = Code;
    FWhat = std::move(What);
  }
  int64_t Noted(int64_t R, const char* What) {
    if (R < 0) Note(static_cast<int>(R), What);
    return R;
  }
  int64_t Written(int64_t R, size_t Count) {
    if (R < 0) Note(static_cast<int>(R), "a file cannot be written");
    else if (static_cast<size_t>(R) != Count) Note(DosError::DiskFull, "a file cannot be written");
    return R;
  }

  TFileServices& FInner = SystemFileServices();
  int FCode = 0;
  std::string FWhat;
};

enum class TWarning { None, Duplicate, OutOfBounds, NoData, ReadOnly };

// The status and message of an open of the store at Full that failed as
// the store tells.
kvx_status OpenFailed(const TKVX& Store, const std::string& Full) {
  const TOpenFailure F = Store.OpenFailure();
  const std::string Name = ChangeFileExt(Full, ".kvx");
  const std::string Data = ChangeFileExt(Full, ".KVX"), Index = ChangeFileExt(Full, ".KVI");
  const std::string& Path = F.File == sfIndex ? Index : Data;
  switch (F.Reason) {
    case orInUse: return Global(KVX_IN_USE, KVXFileErrorMessage(DosError::AccessDenied, "", Name));
    case orNoSuchStore: return Global(KVX_IO, Name + ": no such store (neither " + Data + " nor " + Index + " exists)");
    case orMissingFile:
      return Global(KVX_DAMAGED, "Either the index or the data file is missing (" + Path + " does not exist)");
    case orDamaged: return Global(KVX_DAMAGED, KVXFileErrorMessage(-1, "%s is not of KVX format", Name));
    case orOutOfMemory: return Global(KVX_NO_MEMORY, Name + ": there is not memory enough to hold the index");
    case orNoSuchFolder:
    case orAccessDenied:
    case orNotRegularFile:
    case orNameTaken:
    case orTooManyOpenFiles:
    case orDiskFull:
    case orFileError:
      if (F.Call == fcNone || F.Code == 0) break;
      return Global(KVX_IO, Path +
                                (F.Call == fcCreate ? " cannot be created: "
                                 : F.Call == fcRead ? " cannot be read: "
                                                    : " cannot be opened: ") +
                                Reason(F.Code));
    case orNone:
    case orCloseFailed:
    case orHandlerFailed: break;
  }
  return Global(KVX_ERROR, Store.OpenError());
}

}  // namespace

struct kvx_store {
  TWatchedFiles Files;  // before Store, which uses them to its end
  TKVX Store{nullptr, &Files};
  std::string Message;
  // Where the lookup table lay at the last lookup: the next one asks memory
  // for its key's slot at once, while the way to the key list is still
  // being read (on cold caches, a wait the less).
  TStringList::TLookupHint Hint;
  TWarning Warning = TWarning::None;
  kvx_progress_fn Progress = nullptr;
  void* Context = nullptr;
  int InCallback = 0;

  kvx_store() {
    Store.WarnDuplicate = [this](TObject*) { Warning = TWarning::Duplicate; };
    Store.WarnOutOfBounds = [this](TObject*) { Warning = TWarning::OutOfBounds; };
    Store.WarnNoData = [this](TObject*) { Warning = TWarning::NoData; };
    Store.WarnReadOnly = [this](TObject*) { Warning = TWarning::ReadOnly; };
    // An edit that went through tells so last.  A warning on its way there
    // (a delete that leaves the store empty finds no item to make current)
    // told of the state it left behind, not of a refusal.
    const auto Done = [this](TObject*) { Warning = TWarning::None; };
    Store.OnAdded = Done;
    Store.OnChanged = Done;
    Store.OnDeleted = Done;
  }

  void SetProgress(kvx_progress_fn Fn, void* Ctx) {
    Progress = Fn;
    Context = Ctx;
    // Without a handler the store can skip the reports altogether.
    if (!Fn) {
      Store.ProgressUpdate = nullptr;
      return;
    }
    Store.ProgressUpdate = [this](TObject*, TPercentage Percent, TProgressOrigin Kind) {
      // The callback may call back into this store; what those calls note
      // must not be taken for what the work around them met.
      const int Code = Files.Code();
      std::string What = Files.What(), Said = Message;
      const TWarning Was = Warning;
      ++InCallback;
      Progress(Context, Percent, static_cast<kvx_progress_kind>(Kind));
      --InCallback;
      Files.Restore(Code, std::move(What));
      Message = std::move(Said);
      Warning = Was;
    };
  }

  void Begin() {
    Message.clear();
    Files.Reset();
    Warning = TWarning::None;
  }

  kvx_status Fail(kvx_status Status, std::string Text) {
    Message = std::move(Text);
    return Status;
  }

  // The message of a file error, with the file call that failed and why.
  std::string WithCause(const std::string& Text) const {
    if (Files.Code() == 0) return Text;
    return Text + " (" + (Files.What().empty() ? std::string() : Files.What() + ": ") + Reason(Files.Code()) + ")";
  }

  bool Full() const { return Store.Count() >= TKVX::MaxItems; }

  // The status of a warning that the last call fired, KVX_OK when none did.
  kvx_status WarningStatus() {
    switch (Warning) {
      case TWarning::None: return KVX_OK;
      case TWarning::Duplicate: return Fail(KVX_DUPLICATE, "an item has that key already (letter case ignored)");
      case TWarning::OutOfBounds: return Fail(KVX_OUT_OF_RANGE, "the position is outside the store");
      case TWarning::NoData: return Fail(KVX_NOT_FOUND, "the store holds no items");
      case TWarning::ReadOnly:
        if (Store.ReadOpenOnly()) return Fail(KVX_READ_ONLY, "the store was opened for reading only");
        if (Store.Inherited())
          return Fail(KVX_READ_ONLY,
                      "the store is read-only in this process: another process opened it, and only "
                      "that one writes it (this one was made by fork)");
        return Fail(KVX_READ_ONLY, "the store is read-only");
    }
    return KVX_OK;
  }

  // The status of the exception being handled.
  kvx_status Failure() {
    try {
      throw;
    } catch (const EKVXIndexError& E) {
      if (Full())
        return Fail(KVX_FULL, E.Message() + ": the store holds its " + std::to_string(TKVX::MaxItems) + " items");
      return Fail(KVX_NO_MEMORY, E.Message());
    } catch (const EKVXFileError& E) {
      if (Files.Code() != 0) return Fail(KVX_IO, WithCause(E.Message()));
      // Without a failed file call: an item beyond the data file, or a data
      // file at the largest size an offset reaches.
      if (E.Message() == "Data file cannot be extended")
        return Fail(KVX_FULL, E.Message() + ": the data file has reached its limit of 2 GiB");
      return Fail(KVX_DAMAGED, E.Message());
    } catch (const EKVXError& E) {
      return Fail(InCallback > 0 ? KVX_BUSY : KVX_ERROR, E.Message());
    } catch (const EListError& E) {
      return Fail(KVX_OUT_OF_RANGE, E.Message());
    } catch (const EOutOfMemory&) {
      return Fail(KVX_NO_MEMORY, "out of memory");
    } catch (const std::bad_alloc&) {
      return Fail(KVX_NO_MEMORY, "out of memory");
    } catch (const std::exception& E) {
      return Fail(KVX_ERROR, E.what());
    } catch (...) {
      return Fail(KVX_ERROR, "an unknown failure");
    }
  }
};

struct kvx_iter {
  std::unique_ptr<TStringList> Keys;
  int Next = 0;
};

namespace {

// Runs Body on the store under the guard.
template <class F>
kvx_status Guarded(kvx_store* S, const char* Call, F&& Body) {
  if (!S) return Global(KVX_INVALID, std::string(Call) + ": no store (NULL)");
  S->Begin();
  try {
    const kvx_status Status = Body();
    if (Status != KVX_OK) return Status;
    return S->WarningStatus();
  } catch (...) {
    return S->Failure();
  }
}

// Whether the key can be one, else the reason it cannot.
static_assert(KVX_KEY_MAX == MaxKeyLength, "the C interface's longest key is the store's");
bool CheckKey(kvx_store* S, const char* Key, size_t Len, kvx_status& Status) {
  const char* Problem = nullptr;
  if (!Key && Len > 0) Problem = "the key is NULL";
  else switch (KeyFault(std::string_view(Key, Len))) {
      case kfNone: break;
      case kfEmpty: Problem = "a key cannot be empty"; break;
      case kfTooLong: Problem = "a key has at most 255 bytes"; break;
      case kfZeroChar: Problem = "a key cannot hold a zero byte"; break;
    }
  if (!Problem) return true;
  Status = S->Fail(KVX_INVALID, Problem);
  return false;
}

// A lookup's first step: memory is asked for the slot where the key's find
// will look, from where the table lay at the last lookup, and for the
// store's own fields, which a lookup reads here and there over the whole
// object (some fifteen cache lines), so that on cold caches they come
// together instead of one after another as the lookup reaches them.  Nothing
// is read.
void AskForLookup(const kvx_store* S, const char* Key, size_t Len) {
  if (!S) return;
  if (Key && Len > 0 && Len <= KVX_KEY_MAX) TStringList::AskForSlot(S->Hint, std::string_view(Key, Len));
  const auto* Bytes = reinterpret_cast<const char*>(S);
  for (size_t At = 0; At < sizeof(kvx_store); At += 64) __builtin_prefetch(Bytes + At);
}

// A lookup's find, which notes where the table lies for the next lookup.
bool Found(kvx_store* S, const char* Key, size_t Len) {
  const bool Held = S->Store.Find(Key, Len);
  S->Hint = S->Store.LookupHint();
  return Held;
}

// The key as the store takes it, or the reason it cannot be one.
bool TakeKey(kvx_store* S, const char* Key, size_t Len, std::string& Out, kvx_status& Status) {
  if (!CheckKey(S, Key, Len, Status)) return false;
  Out.assign(Key, Len);
  return true;
}

// Copies Text to a caller's buffer, ending it with a zero byte when there is
// room.
kvx_status CopyOut(std::string_view Text, char* Buf, size_t Cap, size_t* Len, std::string& Message) {
  if (Len) *Len = Text.size();
  if (Text.size() > Cap) {
    Message = "the buffer holds " + std::to_string(Cap) + " bytes; " + std::to_string(Text.size()) + " are needed";
    return KVX_TOO_SMALL;
  }
  if (!Buf) {
    if (Cap > 0 || !Text.empty()) {
      Message = "the buffer is NULL";
      return KVX_INVALID;
    }
    return KVX_OK;
  }
  std::memcpy(Buf, Text.data(), Text.size());
  if (Cap > Text.size()) Buf[Text.size()] = 0;
  return KVX_OK;
}

kvx_status StoreItem(kvx_store* S, const char* Call, const char* Key, size_t KeyLen, const void* Data, size_t Size,
                     bool Replace) {
  return Guarded(S, Call, [&]() -> kvx_status {
    std::string K;
    kvx_status Status;
    if (!TakeKey(S, Key, KeyLen, K, Status)) return Status;
    if (Size > KVX_ITEM_MAX) return S->Fail(KVX_INVALID, "an item has at most 65535 bytes");
    if (!Data && Size > 0) return S->Fail(KVX_INVALID, "the item's bytes are NULL");
    static const char Nothing = 0;
    if (!Data) Data = &Nothing;
    const auto Count = static_cast<uint16_t>(Size);
    if (S->Store.Find(K)) {
      if (!Replace) return S->Fail(KVX_DUPLICATE, "an item has that key already (letter case ignored)");
      S->Store.Change(Data, Count);
    } else {
      if (S->Store.ReadOnly()) {
        S->Warning = TWarning::ReadOnly;
        return S->WarningStatus();
      }
      if (S->Full())
        return S->Fail(KVX_FULL, "the store is full: it holds its " + std::to_string(TKVX::MaxItems) + " items");
      S->Store.Add(Data, Count, K);
    }
    return KVX_OK;
  });
}

kvx_status Open(const char* Path, int Flags, unsigned Mode, kvx_progress_fn Fn, void* Context, kvx_store** Out) {
  if (!Out) return Global(KVX_INVALID, "kvx_open: no place for the store (NULL)");
  *Out = nullptr;
  if (!Path || !*Path) return Global(KVX_INVALID, "kvx_open: no store name given");
  try {
    const std::string Full = ExpandFileName(Path);
    if (Full.empty())
      return Global(KVX_IO,
                    std::string(Path) + ": the current folder no longer exists, so a relative name names no place");
    if (Flags & ~KVX_OPEN_READ_ONLY) return Global(KVX_INVALID, "kvx_open_ex: unknown flags " + std::to_string(Flags));
    if (Mode > 0777)
      return Global(KVX_INVALID, "kvx_open_ex: the mode " + std::to_string(Mode) + " is not access rights (0 to 0777)");
    auto S = std::make_unique<kvx_store>();
    S->SetProgress(Fn, Context);
    S->Store.SetReadOpenOnly((Flags & KVX_OPEN_READ_ONLY) != 0);
    S->Store.SetNewFileRights(Mode);
    S->Begin();
    S->Store.SetFileName(Path);
    if (!S->Store.FileName().empty()) {
      *Out = S.release();
      return Global(KVX_OK, "");
    }
    return OpenFailed(S->Store, Full);
  } catch (const std::bad_alloc&) {
    return Global(KVX_NO_MEMORY, "out of memory");
  } catch (const std::exception& E) {
    return Global(KVX_ERROR, E.what());
  }
}

// A position past the store's last item.
kvx_status OutOfRange(kvx_store* store, size_t index) {
  return store->Fail(KVX_OUT_OF_RANGE, "position " + std::to_string(index) + " is outside the store, which holds " +
                                           std::to_string(store->Store.Count()) + " items");
}

// Copies an item of Size bytes into the caller's buffer of Cap bytes, telling
// its size first; Reach puts the store on the item, only once the copy is
// sure to be made.
template <class F>
kvx_status CopyItem(kvx_store* S, size_t Size, void* Buf, size_t Cap, size_t* SizeOut, F&& Reach) {
  if (SizeOut) *SizeOut = Size;
  if (Size > Cap)
    return S->Fail(KVX_TOO_SMALL,
                   "the buffer holds " + std::to_string(Cap) + " bytes; the item has " + std::to_string(Size));
  if (Size == 0) return KVX_OK;
  if (!Buf) return S->Fail(KVX_INVALID, "the buffer is NULL");
  Reach();
  S->Store.Get(Buf);
  return KVX_OK;
}

}  // namespace

extern "C" {

const char* kvx_version(void) { return KVX_VERSION; }

const char* kvx_errmsg(const kvx_store* store) { return store ? store->Message.c_str() : GMessage.c_str(); }

kvx_status kvx_open(const char* path, kvx_store** store) {
  return Open(path, 0, kDefaultRights, nullptr, nullptr, store);
}

kvx_status kvx_open_progress(const char* path, kvx_progress_fn fn, void* context, kvx_store** store) {
  return Open(path, 0, kDefaultRights, fn, context, store);
}

kvx_status kvx_open_ex(const char* path, int flags, unsigned mode, kvx_progress_fn fn, void* context,
                       kvx_store** store) {
  return Open(path, flags, mode, fn, context, store);
}

kvx_status kvx_close(kvx_store* store) {
  if (!store) return Global(KVX_OK, "");
  if (store->InCallback > 0) return store->Fail(KVX_BUSY, "the store cannot be closed from its own progress callback");
  store->Begin();
  const std::string Name = store->Store.FileName();
  store->Store.SetFileName("");  // writes the index; never raises
  kvx_status Status = Global(KVX_OK, "");
  if (store->Files.Code() != 0)
    Status = Global(KVX_IO, Name + ": the index could not be written (" + store->Files.What() + ": " +
                                Reason(store->Files.Code()) + "); the index file holds what was last saved");
  delete store;
  return Status;
}

kvx_status kvx_save(kvx_store* store) {
  return Guarded(store, "kvx_save", [&] {
    store->Store.Save();
    return KVX_OK;
  });
}

kvx_status kvx_set_read_only(kvx_store* store, int read_only) {
  return Guarded(store, "kvx_set_read_only", [&] {
    if (read_only == 0 && store->Store.ReadOpenOnly() && !store->Store.FileName().empty())
      return store->Fail(KVX_READ_ONLY, "the store was opened for reading only (KVX_OPEN_READ_ONLY)");
    store->Store.SetReadOnly(read_only != 0);
    return KVX_OK;
  });
}

kvx_status kvx_set_progress(kvx_store* store, kvx_progress_fn fn, void* context) {
  return Guarded(store, "kvx_set_progress", [&] {
    store->SetProgress(fn, context);
    return KVX_OK;
  });
}

kvx_status kvx_count(kvx_store* store, size_t* count) {
  return Guarded(store, "kvx_count", [&] {
    if (!count) return store->Fail(KVX_INVALID, "kvx_count: no place for the count (NULL)");
    *count = static_cast<size_t>(store->Store.Count());
    return KVX_OK;
  });
}

kvx_status kvx_key_at(kvx_store* store, size_t index, char* buf, size_t cap, size_t* len) {
  return Guarded(store, "kvx_key_at", [&] {
    if (index >= static_cast<size_t>(store->Store.Count())) return OutOfRange(store, index);
    return CopyOut(store->Store.KeyAt(static_cast<int16_t>(index)), buf, cap, len, store->Message);
  });
}

kvx_status kvx_get_at(kvx_store* store, size_t index, void* buf, size_t cap, size_t* size) {
  return Guarded(store, "kvx_get_at", [&] {
    if (index >= static_cast<size_t>(store->Store.Count())) return OutOfRange(store, index);
    return CopyItem(store, store->Store.SizeAt(static_cast<int16_t>(index)), buf, cap, size,
                    [&] { store->Store.GoTo(static_cast<int16_t>(index)); });
  });
}

kvx_status kvx_find(kvx_store* store, const char* key, size_t key_len, size_t* index) {
  AskForLookup(store, key, key_len);
  return Guarded(store, "kvx_find", [&] {
    kvx_status Status;
    if (!CheckKey(store, key, key_len, Status)) return Status;
    if (!Found(store, key, key_len)) return store->Fail(KVX_NOT_FOUND, "no item has that key");
    if (index) *index = static_cast<size_t>(store->Store.ItemIndex());
    return KVX_OK;
  });
}

kvx_status kvx_get(kvx_store* store, const char* key, size_t key_len, void* buf, size_t cap, size_t* size) {
  AskForLookup(store, key, key_len);
  return Guarded(store, "kvx_get", [&] {
    kvx_status Status;
    if (!CheckKey(store, key, key_len, Status)) return Status;
    if (!Found(store, key, key_len)) return store->Fail(KVX_NOT_FOUND, "no item has that key");
    return CopyItem(store, store->Store.ItemSize(), buf, cap, size, [] {});
  });
}

kvx_status kvx_get_alloc(kvx_store* store, const char* key, size_t key_len, kvx_alloc_fn alloc, void* ctx) {
  AskForLookup(store, key, key_len);
  return Guarded(store, "kvx_get_alloc", [&] {
    if (!alloc) return store->Fail(KVX_INVALID, "the allocation function is NULL");
    kvx_status Status;
    if (!CheckKey(store, key, key_len, Status)) return Status;
    if (!Found(store, key, key_len)) return store->Fail(KVX_NOT_FOUND, "no item has that key");
    const size_t Size = store->Store.ItemSize();
    void* Buf = alloc(ctx, Size);
    if (!Buf) return store->Fail(KVX_NO_MEMORY, "no room was given for the item's " + std::to_string(Size) + " bytes");
    if (Size > 0) store->Store.Get(Buf);
    return KVX_OK;
  });
}

kvx_status kvx_put(kvx_store* store, const char* key, size_t key_len, const void* data, size_t size) {
  return StoreItem(store, "kvx_put", key, key_len, data, size, true);
}

kvx_status kvx_add(kvx_store* store, const char* key, size_t key_len, const void* data, size_t size) {
  return StoreItem(store, "kvx_add", key, key_len, data, size, false);
}

kvx_status kvx_delete(kvx_store* store, const char* key, size_t key_len) {
  return Guarded(store, "kvx_delete", [&] {
    std::string K;
    kvx_status Status;
    if (!TakeKey(store, key, key_len, K, Status)) return Status;
    if (!store->Store.Find(K)) return store->Fail(KVX_NOT_FOUND, "no item has that key");
    store->Store.Delete();
    return KVX_OK;
  });
}

kvx_status kvx_set_filter(kvx_store* store, const char* pattern, size_t len) {
  return Guarded(store, "kvx_set_filter", [&] {
    if (!pattern) len = 0;
    if (len > KVX_KEY_MAX) return store->Fail(KVX_INVALID, "a filter pattern has at most 255 bytes");
    store->Store.SetFilter(std::string(pattern ? pattern : "", len));
    return KVX_OK;
  });
}

kvx_status kvx_get_filter(kvx_store* store, char* buf, size_t cap, size_t* len) {
  return Guarded(store, "kvx_get_filter",
                 [&] { return CopyOut(store->Store.Filter(), buf, cap, len, store->Message); });
}

kvx_status kvx_matches(const char* key, size_t key_len, const char* pattern, size_t pattern_len, int* match) {
  if (!match || (!key && key_len > 0) || (!pattern && pattern_len > 0))
    return Global(KVX_INVALID, "kvx_matches: a NULL argument");
  try {
    *match = MatchesFilter(std::string(key ? key : "", key_len), std::string(pattern ? pattern : "", pattern_len));
  } catch (const std::bad_alloc&) {
    return Global(KVX_NO_MEMORY, "out of memory");
  }
  return Global(KVX_OK, "");
}

kvx_status kvx_iter_new(kvx_store* store, kvx_iter** iter) {
  if (iter) *iter = nullptr;
  return Guarded(store, "kvx_iter_new", [&] {
    if (!iter) return store->Fail(KVX_INVALID, "kvx_iter_new: no place for the iterator (NULL)");
    auto It = std::make_unique<kvx_iter>();
    It->Keys = store->Store.GetKeyList();
    *iter = It.release();
    return KVX_OK;
  });
}

kvx_status kvx_iter_next(kvx_iter* iter, char* buf, size_t cap, size_t* len) {
  if (!iter) return Global(KVX_INVALID, "kvx_iter_next: no iterator (NULL)");
  if (iter->Next >= iter->Keys->Count()) {
    if (len) *len = 0;
    return Global(KVX_END, "every key has been given");
  }
  const kvx_status Status = CopyOut(iter->Keys->View(iter->Next), buf, cap, len, GMessage);
  if (Status != KVX_OK) return Status;
  ++iter->Next;
  return Global(KVX_OK, "");
}

kvx_status kvx_iter_free(kvx_iter* iter) {
  delete iter;
  return Global(KVX_OK, "");
}

kvx_status kvx_from_utf8(const char* utf8, size_t len, char* out, size_t cap, size_t* out_len) {
  if (!utf8 && len > 0) return Global(KVX_INVALID, "kvx_from_utf8: the text is NULL");
  try {
    std::string Text, Problem;
    if (!Windows1252::FromUtf8(std::string_view(utf8 ? utf8 : "", len), Text, Problem))
      return Global(KVX_INVALID, Problem);
    const kvx_status Status = CopyOut(Text, out, cap, out_len, GMessage);
    return Status == KVX_OK ? Global(KVX_OK, "") : Status;
  } catch (const std::bad_alloc&) {
    return Global(KVX_NO_MEMORY, "out of memory");
  }
}

kvx_status kvx_to_utf8(const char* text, size_t len, char* out, size_t cap, size_t* out_len) {
  if (!text && len > 0) return Global(KVX_INVALID, "kvx_to_utf8: the text is NULL");
  try {
    const std::string Utf8 = Windows1252::ToUtf8(std::string_view(text ? text : "", len));
    const kvx_status Status = CopyOut(Utf8, out, cap, out_len, GMessage);
    return Status == KVX_OK ? Global(KVX_OK, "") : Status;
  } catch (const std::bad_alloc&) {
    return Global(KVX_NO_MEMORY, "out of memory");
  }
}

}  // extern "C"
