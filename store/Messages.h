// The component's message set, shared by the files of the store: internal,
// not installed.  (Each constant has internal linkage: nothing is exported.)
#pragma once

namespace kvx {

const char* const SMissingFile = "Either the index or the data file is missing";
const char* const SNotKVX = "%s is not of KVX format";
const char* const SDataFull = "Data file cannot be extended";
const char* const SIndexFull = "Index cannot be extended";
const char* const SNoStore = "No store is open";
const char* const SBadKey = "A key must be 1 to 255 characters long and hold no zero character";
const char* const SBusy =
    "The store cannot be opened, closed, saved or changed while it reads or writes its index "
    "(a progress handler called back into it)";

}  // namespace kvx
