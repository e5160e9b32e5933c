// Where the animal browser finds its store.  Started in a folder that holds
// a kvxdemo2 store, it shows that one.  An installed browser started
// elsewhere (from the desktop's menu) shows the user's own copy of the
// shipped store, in the folder kvx of the user's data folder, copied there
// on the first such start.  When that copy cannot be made (a home that is
// read-only, a data folder that is a file), it shows a temporary copy that
// goes when the browser ends, or, when not even that can be made, no store:
// it never makes a store in the folder it was started in then, nor writes
// into the install tree.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace StorePlace {

// The store's base name and the extensions of its files, the index first.
extern const QString StoreBase;
extern const QString Halves[2];

// The user's folder for the store: "kvx" in $XDG_DATA_HOME, else in
// ~/.local/share.  A relative XDG_DATA_HOME is ignored, as the XDG base
// directory rules say.
QString UserFolder();

struct TPlace {
  QString Folder;                            // the folder to show the store of; empty: show none
  QString Warning;                           // what the user is told, or empty
  std::unique_ptr<QTemporaryDir> Temporary;  // holds a temporary copy while it lives
};

// Current: the folder the browser was started in.  Shipped: the base path of
// the installed store (without an extension).  User: the user's folder, as
// UserFolder gives it.  Current itself when it holds either file of the
// store, or when no shipped store is installed (the store is then made
// there, empty).
TPlace Choose(const QString& Current, const QString& Shipped, const QString& User);

}  // namespace StorePlace
