// The kvx tool: the commands, their help, and the command line.
#include "Commands.h"
#include "CommandArgs.h"

#ifdef _WIN32
#include "WindowsCompat.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "DumpFormat.h"
#include "IndexFile.h"
#include "Interchange.h"
#include "Quoting.h"
#include "StoreAccess.h"
#include "StoreCheck.h"
#include "Streams.h"
#include "TempFiles.h"
#include "Windows1252.h"

using namespace kvx;

namespace {

// ---------------------------------------------------------------------------
// Standard streams and files

int64_t FileSize(const std::string& Path) {
  struct stat St;
  // A path that stat refuses ends the command here, since Fail does not return, so callers can use
  // the result as a length without testing it first.
  if (::stat(Path.c_str(), &St) != 0) Fail(kExitFailed, Path + ": cannot be read: " + std::strerror(errno));
  return St.st_size;
}

// ---------------------------------------------------------------------------
// Commands

int RunInfo(const TArgs& A) {
  // Positional[0] can be read untested because RunCommandLine has checked the count against
  // MinArgs, which is at least 1 for all commands.
  TStoreSession Session(StorePaths(A.Positional[0]), TStoreSession::kRead);
  const TStorePaths& P = Session.Paths();
  // The store is open (or its data file locked) here, so nobody changes the
  // files while they are read.
  std::vector<unsigned char> Bytes;
  // A new store that was cut short has no index to read, so Bytes stays empty and ReadIndexFile
  // below is given zero bytes.
  if (!Session.NewStoreCutShort() && !ReadWholeFile(P.Index, Bytes, kIndexReadLimit))
    Fail(kExitFailed, P.Index + ": cannot be read: " + std::strerror(errno));
  // The figures come from the index file's own entries and the data file's length, not from the
  // open store, whose session serves here to hold the files still.
  const TStoreFigures F = MeasureStore(ReadIndexFile(Bytes), FileSize(P.Data));
  const auto N = [](int64_t V) { return std::to_string(V); };
  // The store's name is the data file's path without its four-character extension: addresses.KVX
  // has 13 characters, and the first 9 give addresses.
  std::string Text = "store:        " + P.Data.substr(0, P.Data.size() - 4) + "\n" + "keys:         " + N(F.Keys) +
                     "\n" + "data file:    " + N(F.DataLength) + " bytes (" + P.Data + ")\n" +
                     "live bytes:   " + N(F.LiveBytes) + "\n" + "dead bytes:   " + N(F.DeadBytes) + "\n";
  // Without keys there is no largest item, so LargestItem and LargestKey are left out of the text.
  Text += F.Keys > 0 ? "largest item: " + N(F.LargestItem) + " bytes (" + QuoteKey(F.LargestKey) + ")\n"
                     : std::string("largest item: none\n");
  // This must be the same test as the one that skipped reading the index above; otherwise lengths
  // and chunks would be shown for a file that was not read.
  if (Session.NewStoreCutShort())
    Text += "index file:   not made yet (" + P.Index +
            "): a new store, whose index is made when it is opened to be changed\n";
  else
    Text += "index file:   " + N(F.IndexLength) + " bytes in " + std::to_string(F.Chunks) +
            (F.Chunks == 1 ? " chunk" : " chunks") + " (" + P.Index + ")\n";
  // The output is opened when the whole text is ready, so a failure in the steps above leaves no
  // half report behind.
  TOutput Out;
  Out.Write(Text);
  Out.Close();
  return kExitOk;
}

// Lists the keys by setting the optional pattern as the store's filter and then asking the store
// for its key list, so the matching and the order are the store's own.
int RunList(const TArgs& A) {
  TStoreSession Session(StorePaths(A.Positional[0]), TStoreSession::kRead);
  // The filter has to be in place before the key list is taken, or the list would not be narrowed
  // by it. PatternArgument converts the argument first.
  if (A.Positional.size() > 1) Session.Store().SetFilter(PatternArgument(A.Positional[1]));
  const auto Keys = Session.Store().GetKeyList();
  // Takes away a progress bar that may still stand on the terminal, so that the first key does not
  // land on the same line.
  TProgressBar::Instance().Clear();
  TOutput Out;
  // A person reading a terminal sees a key's control characters escaped as
  // a dump shows them, rather than having them act on the terminal; a
  // program reading a pipe or a file gets the keys as they are.
  const bool Escaped = Out.ToTerminal();
  for (int I = 0; I < Keys->Count(); ++I)
    Out.Write((Escaped ? Dump::EscapedKey(Keys->View(I)) : Windows1252::ToUtf8(Keys->View(I))) + "\n");
  Out.Close();
  return kExitOk;
}

// Moves the store to the item of Key, or ends the command with kExitNotFound. RunGet and RunDelete
// rely on the position it leaves: ItemOf and Delete name no key and work on the current item.
void FindOrFail(TStoreSession& Session, const std::string& Key) {
  if (!Session.Store().Find(Key)) Fail(kExitNotFound, Session.Paths().Data + ": there is no key " + QuoteKey(Key));
}

// Reads the item into memory before the output is opened. A bad key, a missing store or a missing
// key therefore ends the command before FILE is touched.
int RunGet(const TArgs& A) {
  const std::string Key = KeyArgument(A.Positional[1]);
  TStoreSession Session(StorePaths(A.Positional[0]), TStoreSession::kRead);
  FindOrFail(Session, Key);
  const std::string Bytes = ItemOf(Session.Store());
  TOutput Out(A.Output, Session.Paths());
  Out.Write(Bytes);
  Out.Close();
  return kExitOk;
}

// Adds or replaces one item. The input is read to its end before the store is opened, so the store
// is not held while a slow pipe delivers, and input that is too long does not leave a newly made
// store behind.
int RunPut(const TArgs& A) {
  const std::string Key = KeyArgument(A.Positional[1]);
  TInput In(A.Positional.size() > 2 ? &A.Positional[2] : nullptr);
  // The limit is what makes the cast to uint16_t below exact: 65535 still fits, while 65536 would
  // turn into 0.
  const std::string Bytes = In.ReadAll(65535, "the item is longer than 65535 bytes, the most an item can hold");
  TStoreSession Session(StorePaths(A.Positional[0]), TStoreSession::kCreateIfMissing);
  TKVX& Store = Session.Store();
  const auto Size = static_cast<uint16_t>(Bytes.size());
  // Find leaves the store on the item it found, and Change replaces the bytes there. Change is
  // given no key, so a store that holds Smith keeps that spelling when the command names SMITH.
  if (Store.Find(Key)) Store.Change(Bytes.data(), Size);
  else Store.Add(Bytes.data(), Size, Key);
  // The change counts as done only after Commit has returned; a failure in it leaves through an
  // exception and not through kExitOk.
  Session.Commit();
  return kExitOk;
}

// Opens the store as an existing one, so that deleting from a mistyped name does not make a store.
// FindOrFail must come before Delete, which removes whatever item is current.
int RunDelete(const TArgs& A) {
  const std::string Key = KeyArgument(A.Positional[1]);
  TStoreSession Session(StorePaths(A.Positional[0]), TStoreSession::kExisting);
  FindOrFail(Session, Key);
  Session.Store().Delete();
  Session.Commit();
  return kExitOk;
}

// Gathers faults in Problems instead of stopping at the first one. It reads the two files directly
// and does not open a TStoreSession, so a store too damaged to open can still be examined.
int RunCheck(const TArgs& A) {
  const TStorePaths P = StorePaths(A.Positional[0]);
  const bool HaveData = StoreFileExists(P.Data), HaveIndex = StoreFileExists(P.Index);
  // With both files gone there is no store to check, and RequireStore ends the command. With just
  // one of them gone the check goes on and reports the missing file as a problem.
  if (!HaveData && !HaveIndex) RequireStore(P);
  std::vector<std::string> Problems;
  bool Locked = false;
  // DataRead says that DataLength is known, not that the data file's content was read; IndexRead
  // says that Index was filled. CheckEntries needs both.
  bool DataRead = false, IndexRead = false;
  int64_t DataLength = 0;
  TIndexFile Index;

  // The data file is opened as the store opens it, with exclusive sharing:
  // holding it keeps the store from being opened while its files are read,
  // and a refusal tells that another program has it open.
  TFileServices& Files = SystemFileServices();
  TFileFault Fault;
  int DataFd = -1;
  if (!HaveData) {
    Problems.push_back(P.Data + ": the data file is missing");
  } else if ((DataFd = Files.OpenExplained(P.Data, TOpenMode::Read, Fault)) >= 0) {
    const int64_t Length = Files.Seek(DataFd, 0, SEEK_END);
    if (Length >= 0) {
      DataLength = Length;
      DataRead = true;
    }
  } else if (Fault.Held) {
    // The lock is listed as a problem like the others, but also remembered by itself, because the
    // exit code at the end depends on whether it is the only one.
    Locked = true;
    Problems.push_back(P.Data +
                       ": the data file is locked: another program has the store open, "
                       "and the files may not yet hold its latest changes");
    struct stat St;
    // The length can be had from stat without opening the file, so the index entries are still
    // checked against it while another program holds the lock.
    if (::stat(P.Data.c_str(), &St) == 0) {
      DataLength = St.st_size;
      DataRead = true;
    }
  } else {
    // A SystemError of 0 means that the open was refused without a system error to quote, so the
    // text for a file of the wrong kind takes its place.
    Problems.push_back(P.Data + ": cannot be read: " +
                       (Fault.SystemError != 0 ? std::strerror(Fault.SystemError) : "not a regular file"));
  }
  // An empty data file alone is a new store that was cut short: the store
  // opens it as a new one.
  const bool NewStore = !HaveIndex && DataRead && DataLength == 0;
  // A missing index is a fault unless the store is a new one: beside a data file of 0 bytes it is
  // accepted, beside one of 10 bytes it is reported.
  if (!HaveIndex) {
    if (!NewStore) Problems.push_back(P.Index + ": the index file is missing");
  } else {
    std::vector<unsigned char> Bytes;
    if (!ReadWholeFile(P.Index, Bytes, kIndexReadLimit)) {
      Problems.push_back(P.Index + ": cannot be read: " + std::strerror(errno));
    } else {
      // A full buffer alone does not show that the file was cut off, as an index of exactly
      // kIndexReadLimit bytes is read whole. The file's real size decides.
      if (Bytes.size() == kIndexReadLimit && FileSize(P.Index) > static_cast<int64_t>(kIndexReadLimit))
        Problems.push_back(P.Index + ": the index file is " + std::to_string(FileSize(P.Index)) +
                           " bytes long, longer than any store's index; only its first " +
                           std::to_string(kIndexReadLimit) + " bytes were read");
      // ReadIndexFile puts the faults of the file's form in Index.Problems and what it could read
      // in Index.Entries, so a faulty index can still go through CheckEntries below.
      Index = ReadIndexFile(Bytes);
      IndexRead = true;
      for (const std::string& Problem : Index.Problems) Problems.push_back(P.Index + ": " + Problem);
    }
  }
  // The entries are judged against the data file's length, so this is skipped when either side is
  // unknown; a length left at 0 would make sound entries seem to lie outside the file.
  if (DataRead && IndexRead)
    for (const std::string& Problem : CheckEntries(Index, DataLength)) Problems.push_back(P.Index + ": " + Problem);
  // Closed after the last read of either file. Closing it sooner would let another program change
  // the index between the steps of the check.
  if (DataFd >= 0) Files.Close(DataFd);

  TOutput Out;
  for (const std::string& Problem : Problems) Out.Write(Problem + "\n");
  const size_t Keys = Index.Entries.size();
  // A new store needs its own text, for it passes without an index; the general text below would
  // not tell why there is none.
  if (Problems.empty() && NewStore)
    Out.Write(P.Data +
              ": no problems found (0 keys; a new store, whose index is made when it is opened to be changed)\n");
  else if (Problems.empty())
    Out.Write(P.Data + ": no problems found (" + std::to_string(Keys) + (Keys == 1 ? " key)\n" : " keys)\n"));
  else Out.Write(std::to_string(Problems.size()) + (Problems.size() == 1 ? " problem" : " problems") + " found\n");
  Out.Close();
  if (Problems.empty()) return kExitOk;
  // A lock alone gives kExitInUse. A lock together with, say, a missing index makes two problems,
  // and the damage then decides: kExitCorrupt.
  return Locked && Problems.size() == 1 ? kExitInUse : kExitCorrupt;
}

// Copies every item of Source, in key order, into a new store.
void CopyItems(TKVX& Source, TKVX& Dest, const TStorePaths& SourcePaths, const char* Activity) {
  bool Duplicate = false;
  // A key that is already there is reported through this handler during Add, so the flag is tested
  // right after each Add, while Source still stands on the key to be named.
  Dest.WarnDuplicate = [&](TObject*) { Duplicate = true; };
  const int16_t Count = Source.Count();
  for (int16_t I = 0; I < Count; ++I) {
    // ItemOf and Key both work on the current item, so GoTo has to come first in each round.
    Source.GoTo(I);
    const std::string Bytes = ItemOf(Source);
    Dest.Add(Bytes.data(), static_cast<uint16_t>(Bytes.size()), Source.Key());
    if (Duplicate)
      Fail(kExitCorrupt, SourcePaths.Index + ": the key " + QuoteKey(Source.Key()) +
                             " occurs more than once; \"kvx check " + SourcePaths.Name + "\" tells more");
    // Integer division rounds down: the third of 8 items gives 300 / 8 = 37, and the last gives
    // 100. With a Count of 0 the loop does not run, so there is no division by zero.
    TProgressBar::Instance().Report((I + 1) * 100 / Count, Activity);
  }
  TProgressBar::Instance().Clear();
}

// Copies the live items into a new store and publishes it at the end. A failure while copying
// leaves before Publish is reached.
int RunCompact(const TArgs& A) {
  const char* const Why = "compact makes a new store and never overwrites one";
  const TStorePaths SourcePaths = StorePaths(A.Positional[0]), DestPaths = StorePaths(A.Positional[1]);
  // DEST is tested before SOURCE is opened. This also refuses a store compacted onto itself,
  // because the store named as DEST then exists.
  RequireNoStore(DestPaths, Why);
  TStoreSession Source(SourcePaths, TStoreSession::kRead);
  TNewStore Dest(DestPaths, Why);
  CopyItems(Source.Store(), Dest.Store(), SourcePaths, "compacting");
  Dest.Publish();
  TOutput Out;
  // The new data file is measured after Publish, when the finished store stands under DEST's name.
  Out.Write(std::to_string(Source.Store().Count()) + " items; data file " + std::to_string(FileSize(DestPaths.Data)) +
            " bytes, was " + std::to_string(FileSize(SourcePaths.Data)) + "\n");
  Out.Close();
  return kExitOk;
}

// Writes the header, then a key line and a data line for each item, then the end line. RunLoad
// reads this form back through Dump::TReader, so a change to the lines must be made on both sides.
int RunDump(const TArgs& A) {
  TStoreSession Session(StorePaths(A.Positional[0]), TStoreSession::kRead);
  TKVX& Store = Session.Store();
  TOutput Out(A.Output, Session.Paths());
  // A bar between lines of text on the same terminal would garble them.
  const bool ShowProgress = !Out.ToTerminal();
  Out.Write(std::string(Dump::kHeader) + "\n");
  const int16_t Count = Store.Count();
  for (int16_t I = 0; I < Count; ++I) {
    Store.GoTo(I);
    Out.Write(Dump::KeyLine(Store.Key()));
    Out.Write(Dump::DataLine(ItemOf(Store)));
    if (ShowProgress) TProgressBar::Instance().Report((I + 1) * 100 / Count, "dumping");
  }
  TProgressBar::Instance().Clear();
  // The end line carries the number of items and is written after the last of them, so a dump that
  // was cut short lacks it.
  Out.Write(Dump::EndLine(Count));
  Out.Close();
  return kExitOk;
}

// Builds the store from a stream of key and item pairs and publishes it once the dump has been
// read to its end. The limits on keys and items are tested here, pair by pair, so that a message
// can name the line.
int RunLoad(const TArgs& A) {
  const char* const Why = "load makes a new store and never adds to one";
  const TStorePaths Paths = StorePaths(A.Positional[0]);
  // Tested before the input is opened, so a store that already exists is refused without first
  // waiting for a dump on standard input.
  RequireNoStore(Paths, Why);
  TInput In(A.Positional.size() > 1 ? &A.Positional[1] : nullptr);
  TNewStore New(Paths, Why);
  try {
    TKVX& Store = New.Store();
    bool Duplicate = false;
    Store.WarnDuplicate = [&](TObject*) { Duplicate = true; };
    Dump::TReader Reader(In.FIn);
    std::string Key, Bytes;
    while (Reader.Next(Key, Bytes)) {
      const int64_t KeyLine = Reader.LineNumber() - 1;
      // The empty key has a message of its own, as there is nothing to quote; the other faults
      // share the one that shows the key.
      if (const TKeyFault Fault = KeyFault(Key); Fault == kfEmpty) throw Dump::TError(KeyLine, "the key is empty");
      else if (Fault != kfNone)
        throw Dump::TError(KeyLine, "the key " + QuoteKey(Key) +
                                        " is not a key a store can hold "
                                        "(1 to 255 characters, no zero character)");
      // This has to come before the cast in Add below, which would shorten an item of 65536 bytes
      // to a length of 0.
      if (Bytes.size() > 65535)
        throw Dump::TError(Reader.LineNumber(),
                           "the item is " + std::to_string(Bytes.size()) + " bytes long; an item holds at most 65535");
      Store.Add(Bytes.data(), static_cast<uint16_t>(Bytes.size()), Key);
      // Keys are compared without regard to letter case, so SMITH after Smith ends the load here,
      // although the two lines differ.
      if (Duplicate) throw Dump::TError(KeyLine, "the key " + QuoteKey(Key) + " occurs twice (letter case ignored)");
      // The number of items is not known until the dump ends, so progress follows how much of the
      // input has been read.
      TProgressBar::Instance().Report(In.Percent(), "loading");
    }
    TProgressBar::Instance().Clear();
  } catch (const Dump::TError& E) {
    // Only faults of the dump are caught here, to put the input's name before the line and the
    // message. Other failures go on to RunCommandLine. Either way Publish below is not reached.
    Fail(kExitFailed, In.Name + ": " + E.what() + "; no store was made");
  }
  New.Publish();
  return kExitOk;
}

// ---------------------------------------------------------------------------
// Help and the command line

struct TOptionSpec {
  // Kept without the two dashes, as RunCommandLine cuts them off before comparing.
  const char* Name;  // --Name
  bool TakesValue;   // --Name VALUE (or --Name=VALUE)
};

// One row of kCommands. The parser takes its rules from it and the help its text, so a command is
// described in one place.
struct TCommand {
  const char* Name;
  // Shown in the command list, in the command's own help and in usage errors, each time after the
  // program's name or in its column.
  const char* Synopsis;
  // Written without a final full stop, because PrintCommandHelp adds one.
  const char* Summary;
  const char* Details;
  // The Run functions index Positional on the strength of these limits: MinArgs covers what they
  // read untested, and anything beyond it they test for by size.
  size_t MinArgs, MaxArgs;  // positional arguments, STORE included
  bool TakesOutput;         // -o FILE
  // Called when the arguments have passed the checks of RunCommandLine; returns the exit code, or
  // throws on failure.
  int (*Run)(const TArgs&);
  // The empty default lets the commands without -- options leave this out of their rows.
  std::vector<TOptionSpec> Options = {};
};

// The rows stand in the order in which the help lists them. A row says which options exist and
// which take a value, but not which belong together: the parser lets --sqlite and --jsonl through
// side by side, so judging combinations falls to the Run function.
const TCommand kCommands[] = {
    {"info", "info STORE", "the store's figures",
     "Shows the number of keys, the length of the data file and how much of it\n"
     "is live (pointed at by a key) or dead (left by changed and deleted items),\n"
     "the largest item, and the length of the index file in chunks.\n"
     "Example: kvx info addresses\n",
     1, 1, false, RunInfo},
    {"list", "list STORE [PATTERN]", "the keys in store order, one a line",
     "Lists the keys in the store's order (letter case ignored, accented letters\n"
     "beside their base letters).  PATTERN is the store's filter: abc exactly abc,\n"
     "ab> keys beginning with ab, <bc keys ending with bc, <b> keys holding b;\n"
     "letter case counts in a pattern.  On a terminal a key's control characters,\n"
     "a backslash and a final space are shown escaped as kvx dump writes them\n"
     "(\\x1B, \\\\, \\x20); to a pipe or a file the keys go as they are.\n"
     "Example: kvx list addresses 'Sm>'\n",
     1, 2, false, RunList},
    {"get", "get STORE KEY [-o FILE]", "an item's bytes to standard output or FILE",
     "Writes the bytes of the item of KEY (letter case ignored), exactly, to\n"
     "standard output, or to FILE with -o.\n"
     "Example: kvx get addresses 'Smith, John' -o john.txt\n",
     2, 2, true, RunGet},
    {"put", "put STORE KEY [FILE]", "add an item, or replace the one of KEY",
     "Reads the item's bytes (at most 65535) from FILE, or from standard input\n"
     "when FILE is left out or is -.  When the store holds KEY in any letter case,\n"
     "its item is replaced and the key keeps its spelling; otherwise the item is\n"
     "added.  A store that does not exist yet is made.\n"
     "Example: kvx put addresses 'Smith, John' john.txt\n",
     2, 3, false, RunPut},
    {"delete", "delete STORE KEY", "remove the item of KEY",
     "Removes KEY (letter case ignored) and its item.  The item's bytes stay in\n"
     "the data file as dead space until the store is compacted.\n"
     "Example: kvx delete addresses 'Smith, John'\n",
     2, 2, false, RunDelete},
    {"check", "check STORE", "report everything wrong with the store's files",
     "Reads both files without changing them and reports, one a line, every\n"
     "fault found: a missing file, a locked data file (the store is open in\n"
     "another program), an index that breaks the file format or its chunk\n"
     "layout, keys of bad length, entries outside the data file, entries that\n"
     "share bytes, and keys that occur more than once.  Exit code 0 when nothing\n"
     "is wrong, 4 when the only fault is the lock, 5 otherwise.\n"
     "Example: kvx check addresses\n",
     1, 1, false, RunCheck},
    {"compact", "compact SOURCE DEST", "write a new store holding only the live items",
     "Writes the items of SOURCE, in key order, to the new store DEST, leaving\n"
     "out the dead space of changed and deleted items.  SOURCE is not changed;\n"
     "DEST must not exist yet.\n"
     "Example: kvx compact addresses addresses-new\n",
     2, 2, false, RunCompact},
    {"dump", "dump STORE [-o FILE]", "the whole store as text",
     "Writes every key and item as lines of text to standard output, or to FILE\n"
     "with -o.  kvx load reads it back exactly.  The form of the lines is in the\n"
     "manual page kvx(1), under THE DUMP FORMAT.\n"
     "Example: kvx dump addresses -o addresses.txt\n",
     1, 1, true, RunDump},
    {"load", "load STORE [FILE]", "make a new store from a dump",
     "Reads a dump from FILE, or from standard input when FILE is left out or\n"
     "is -, and makes the store STORE from it.  STORE must not exist yet; when\n"
     "the dump is faulty no store is left behind.\n"
     "Example: kvx load addresses-copy addresses.txt\n",
     1, 2, false, RunLoad},
    {"export",
     "export STORE --sqlite DB|--jsonl",
     "the store to a SQLite table or to JSON Lines",
     "kvx export STORE --sqlite DB [--table NAME] [--replace]\n"
     "  writes every item, in one transaction, to the table NAME (items unless\n"
     "  given) of the SQLite database DB, made when it does not exist:\n"
     "    key TEXT PRIMARY KEY COLLATE NOCASE   the key, in UTF-8\n"
     "    value BLOB NOT NULL                   the item's bytes\n"
     "    position INTEGER                      the key's place in the store's order, from 0\n"
     "  A table of that name already there is refused, unless --replace is given.\n"
     "kvx export STORE --jsonl [--text] [-o FILE]\n"
     "  writes one JSON object a line, in key order, to standard output or FILE:\n"
     "    {\"key\": \"Smith, John\", \"value\": \"<the item's bytes in base64>\"}\n"
     "  With --text an item whose bytes are UTF-8 text is written as\n"
     "    {\"key\": \"Smith, John\", \"text\": \"<the text>\"}\n"
     "kvx import reads both back.\n"
     "Example: kvx export addresses --sqlite addresses.db\n"
     "         kvx export addresses --jsonl --text -o addresses.jsonl\n",
     1,
     1,
     true,
     RunExport,
     {{"sqlite", true}, {"table", true}, {"replace", false}, {"jsonl", false}, {"text", false}}},
    {"import",
     "import STORE --sqlite DB|--jsonl",
     "make a new store from SQLite or JSON Lines",
     "kvx import STORE --sqlite DB [--table NAME] [--key COL] [--value COL]\n"
     "  makes the store STORE from the rows of the table NAME (items unless\n"
     "  given) of the SQLite database DB: the key from the column COL of --key\n"
     "  (key unless given), as text, the item's bytes from that of --value (value\n"
     "  unless given), a blob or text as it is.\n"
     "kvx import STORE --jsonl [FILE]\n"
     "  makes the store STORE from JSON Lines in FILE, or standard input when FILE\n"
     "  is left out or is -: one object a line with \"key\" and either \"value\"\n"
     "  (the bytes in base64) or \"text\" (the bytes as UTF-8 text), as kvx export\n"
     "  writes them; blank lines are skipped.\n"
     "STORE must not exist yet.  A key that Windows-1252 cannot hold, an empty or\n"
     "a NULL key, a key taken twice (letter case ignored), an item of more than\n"
     "65535 bytes or more than 16368 items refuses the import: the message names\n"
     "the row or line, and no store is left behind.\n"
     "Example: kvx import addresses-copy --sqlite addresses.db\n"
     "         kvx import addresses-copy --jsonl addresses.jsonl\n",
     1,
     2,
     false,
     RunImport,
     {{"sqlite", true}, {"table", true}, {"key", true}, {"value", true}, {"jsonl", false}}},
};

// Both the general help and each command's help end with or include this text, so a new or changed
// exit code has to be described here too.
const char* const kExitCodes =
    "Exit codes: 0 done; 1 failed (a file could not be read or written, a full\n"
    "store, a faulty dump or import, a store that already exists); 2 wrong\n"
    "command line or a key that Windows-1252 cannot hold; 3 no such store; 4 the\n"
    "store is in use by another program; 5 the store is damaged; 6 no such key;\n"
    "7 a named pipe, a device or a folder where a store's file or a file to read\n"
    "or write belongs.\n";

void PrintHelp(FILE* Out) {
  std::fprintf(Out,
               "Usage: kvx COMMAND STORE [ARGUMENTS]\n"
               "Looks into, edits, checks, compacts, dumps and loads KVX stores, and moves\n"
               "them to SQLite or JSON Lines and back.\n"
               "STORE names a store's pair of files by its base name or by either file's\n"
               "name (NAME, NAME.KVX, NAME.KVI, in any letter case).\n\nCommands:\n");
  // The column is 33 wide and the longest synopses, those of export and import, have 32
  // characters. One longer than 33 would push its summary out of line.
  for (const TCommand& C : kCommands) std::fprintf(Out, "  %-33s %s\n", C.Synopsis, C.Summary);
  std::fprintf(Out,
               "\nKeys are given and listed in UTF-8 and stored in Windows-1252; letter case\n"
               "is ignored when keys are compared.  Put -- before a key that begins with -.\n"
               "Item bytes move exactly, binary ones too.\n\n%s"
               "\"kvx COMMAND --help\" tells more about a command; \"kvx --version\" shows\n"
               "the version.\n",
               kExitCodes);
}

void PrintCommandHelp(const TCommand& C) {
  std::printf("Usage: kvx %s\n%s.\n\n%s\n%s", C.Synopsis, C.Summary, C.Details, kExitCodes);
}

// Ends the command with kExitUsage. C is null as long as no command is known, and the hint then
// points to the general help: Try "kvx --help". For get it reads Try "kvx get --help", below get's
// own synopsis.
[[noreturn]] void UsageError(const TCommand* C, const std::string& Problem) {
  Fail(kExitUsage, Problem + "\nUsage: kvx " + (C ? C->Synopsis : "COMMAND STORE [ARGUMENTS]") + "\nTry \"kvx " +
                       (C ? std::string(C->Name) + " " : std::string()) + "--help\".");
}

}  // namespace

namespace {

// Finds the command, sorts its arguments into TArgs, checks their number and runs it. Failures
// along the way arrive as exceptions and become a message on standard error and an exit code.
int RunCommandLine(int Argc, char** Argv) {
  try {
    if (Argc < 2) UsageError(nullptr, "no command given");
    const std::string Name = Argv[1];
    if (Name == "--help" || Name == "-h" || Name == "help") {
      // Only the word help takes a command's name after it; kvx --help get shows the general help.
      if (Argc > 2 && Name == "help") {
        for (const TCommand& C : kCommands)
          if (C.Name == std::string(Argv[2])) {
            PrintCommandHelp(C);
            return kExitOk;
          }
        UsageError(nullptr, "unknown command \"" + std::string(Argv[2]) + "\"");
      }
      PrintHelp(stdout);
      return kExitOk;
    }
    if (Name == "--version") {
      std::printf("kvx %s\n", KVX_PACKAGE_VERSION);
      return kExitOk;
    }
    // The command is settled before its arguments are read, because whether -o and the -- options
    // are allowed depends on its row.
    const TCommand* Command = nullptr;
    for (const TCommand& C : kCommands)
      if (Name == C.Name) Command = &C;
    if (!Command) UsageError(nullptr, "unknown command \"" + Name + "\"");

    TArgs Args;
    bool OptionsEnded = false;
    for (int I = 2; I < Argc; ++I) {
      const std::string A = Argv[I];
      // The first -- is dropped and ends the options; what follows is positional whatever it looks
      // like. So get addresses -- -x asks for the key -x, and a second -- would itself be a key.
      if (!OptionsEnded && A == "--") {
        OptionsEnded = true;
        continue;
      }
      // Arguments are taken from left to right, so a request for help wins over a wrong number of
      // arguments, which is tested after the loop, but not over a bad option that stands before
      // it.
      if (!OptionsEnded && (A == "--help" || A == "-h")) {
        PrintCommandHelp(*Command);
        return kExitOk;
      }
      // The next argument is the file name even when it begins with a dash. Given twice, the last
      // -o counts. For a command without TakesOutput, -o falls through to the unknown option
      // below.
      if (!OptionsEnded && A == "-o" && Command->TakesOutput) {
        if (I + 1 >= Argc) UsageError(Command, "-o needs a file name");
        Args.Output = Argv[++I];
        continue;
      }
      if (!OptionsEnded && A.rfind("--", 0) == 0 && A.size() > 2) {
        const size_t Equals = A.find('=');
        // In --table=people the sign is at 7, so the name is the 5 characters from 2, table, and
        // the value starts at 8, people. The first sign divides, so a value may hold others.
        const std::string OptionName = A.substr(2, Equals == std::string::npos ? std::string::npos : Equals - 2);
        const TOptionSpec* Known = nullptr;
        for (const TOptionSpec& O : Command->Options)
          if (OptionName == O.Name) Known = &O;
        if (Known && Known->TakesValue) {
          // An empty value after the sign is accepted as given. Without a sign the next argument
          // is used up as the value, even one that begins with a dash.
          if (Equals != std::string::npos) Args.Options[OptionName] = A.substr(Equals + 1);
          else if (I + 1 < Argc) Args.Options[OptionName] = Argv[++I];
          else UsageError(Command, "--" + OptionName + " needs a value");
          continue;
        }
        // An option without a value is stored as an empty string, which is enough for TArgs::Has.
        // Written as --replace=yes it matches neither branch and is refused below as unknown.
        if (Known && Equals == std::string::npos) {
          Args.Options[OptionName] = "";
          continue;
        }
      }
      // A lone - passes as a positional argument, since put, load and import read it as standard
      // input. A key such as -5 is refused here unless -- stands before it.
      if (!OptionsEnded && A.size() > 1 && A[0] == '-') UsageError(Command, "unknown option \"" + A + "\"");
      Args.Positional.push_back(A);
    }
    // These tests must come before Run, whose functions read Positional without checking the
    // required places again.
    if (Args.Positional.size() < Command->MinArgs) UsageError(Command, "too few arguments");
    if (Args.Positional.size() > Command->MaxArgs) UsageError(Command, "too many arguments");
    return Command->Run(Args);
  } catch (const TToolError& E) {
    // The bar is cleared first, here and in the handlers below, so that the message does not run
    // into it on the terminal.
    TProgressBar::Instance().Clear();
    std::fprintf(stderr, "kvx: %s\n", E.Message.c_str());
    return E.Code;
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception, from which bad_alloc derives;
    // after it, it would not be reached.
    TProgressBar::Instance().Clear();
    std::fprintf(stderr, "kvx: out of memory\n");
    return kExitFailed;
  } catch (const std::exception& E) {
    TProgressBar::Instance().Clear();
    std::fprintf(stderr, "kvx: %s\n", E.what());
    return kExitFailed;
  }
}

}  // namespace

// Runs the command line and then makes sure that what was printed through stdout has really been
// written, turning a success into kExitFailed if it has not.
int RunKvxTool(int Argc, char** Argv) {
  const int Code = RunCommandLine(Argc, Argv);
  // Whatever a command printed is only done once it is written: a full disk
  // or a closed terminal is a failure to report, for every command.  (A
  // command that failed has said why already.)
  errno = 0;
  // The flush brings out errors in what is still buffered, and ferror tells of a write that failed
  // earlier, even when this flush succeeds.
  if (Code == kExitOk && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    // Saved at once, because printing the message may change errno. It is 0 when only an earlier
    // write had failed, and the message then ends without a reason.
    const int E = errno;
    std::fprintf(stderr, "kvx: standard output: cannot be written%s%s\n", E ? ": " : "", E ? std::strerror(E) : "");
    return kExitFailed;
  }
  return Code;
}
