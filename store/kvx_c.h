/* kvx_c.h: the C interface of the KVX keyed store (plain C99).
 *
 * A store is a pair of files, "<base>.KVX" with the item bytes and
 * "<base>.KVI" with the index.  kvx_open reads the whole index into memory
 * and holds the data file open with exclusive sharing, so a second opener,
 * in this program or another, is refused with KVX_IN_USE; kvx_close writes
 * the index back.  Link with -lkvx_c.
 *
 *   kvx_store *s;
 *   if (kvx_open("addresses", &s) != KVX_OK) {
 *     fprintf(stderr, "%s\n", kvx_errmsg(NULL));     // the open left no store
 *     return 1;
 *   }
 *   kvx_put(s, "Smith, John", 11, "555 0101", 8);    // add, or replace
 *   char item[64]; size_t size;
 *   if (kvx_get(s, "SMITH, JOHN", 11, item, sizeof item, &size) == KVX_OK)
 *     ...                                            // letter case does not matter
 *   if (kvx_close(s) != KVX_OK) ...                  // the index could not be written
 *
 * Keys are 1 to 255 bytes of Windows-1252 with no zero byte, passed with
 * their length.  Two keys are one key when they are equal ignoring letter
 * case (accented letters too), and keys come in the order a dictionary files
 * them.  kvx_from_utf8 and kvx_to_utf8 convert keys from and to UTF-8.
 * Items are 0 to 65535 bytes, opaque to the store.  A store holds at most
 * 16368 items.
 *
 * Every call returns a kvx_status: KVX_OK when it did what it was asked.  After a call on a store, kvx_errmsg(store)
 * says what went wrong (it is empty after KVX_OK); calls that have no store,
 * a failed kvx_open among them, leave their message for kvx_errmsg(NULL), kept
 * per thread.  Nothing is thrown across this interface and no call aborts.
 *
 * A store is used by one thread at a time; different stores may be used from
 * different threads at once.  A process made by fork() while a store was open
 * may read its copy of the store as it stood at the fork, but never writes
 * it: changes and kvx_save (with changes pending) give KVX_READ_ONLY, and
 * kvx_close, or the child's exit, frees the copy without writing the index;
 * only the process that opened the store writes it.  Buffers belong to the caller.  A key written to
 * a caller's buffer is followed by a zero byte when there is room, so a buffer
 * of KVX_KEY_MAX + 1 bytes always holds a key as a C string.
 */
#ifndef KVX_C_H
#define KVX_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KVX_C_BUILDING) && defined(__GNUC__)
#define KVX_C_API __attribute__((visibility("default")))
#else
#define KVX_C_API
#endif

/* The version of the store and of this interface.  kvx_version() gives the
 * library's at run time, to compare with the header's.  A program built
 * against one major version runs with any library of the same major version. */
#define KVX_VERSION "1.0.0"
#define KVX_VERSION_MAJOR 1
#define KVX_VERSION_MINOR 0
#define KVX_VERSION_PATCH 0
#define KVX_VERSION_NUMBER (KVX_VERSION_MAJOR * 10000 + KVX_VERSION_MINOR * 100 + KVX_VERSION_PATCH)

#define KVX_KEY_MAX 255     /* bytes in a key, at most */
#define KVX_ITEM_MAX 65535  /* bytes in an item, at most */
#define KVX_ITEMS_MAX 16368 /* items in a store, at most */

typedef enum kvx_status {
  KVX_OK = 0,
  KVX_NOT_FOUND = 1,    /* no item has that key */
  KVX_DUPLICATE = 2,    /* kvx_add: the key is taken (letter case ignored) */
  KVX_FULL = 3,         /* the store holds KVX_ITEMS_MAX items, or its data file
                           has reached its limit of 2 GiB */
  KVX_IN_USE = 4,       /* another opener holds the store */
  KVX_DAMAGED = 5,      /* one of the two files is missing, or the index is not
                           in the store's format, or an item lies outside the
                           data file */
  KVX_IO = 6,           /* a file could not be made, read, written or flushed;
                           the message says which and why */
  KVX_INVALID = 7,      /* an argument the call cannot take: a NULL pointer, an
                           empty or overlong key, a key with a zero byte, an
                           item over KVX_ITEM_MAX, text Windows-1252 cannot hold */
  KVX_READ_ONLY = 8,    /* the store was made read-only by kvx_set_read_only */
  KVX_OUT_OF_RANGE = 9, /* a position outside 0 to count - 1 */
  KVX_TOO_SMALL = 10,   /* the caller's buffer is too small; the size needed is
                           reported and the buffer is left alone */
  KVX_NO_MEMORY = 11,   /* memory ran out */
  KVX_BUSY = 12,        /* a progress callback asked the store to open, close,
                           save or change while it reads or writes its index */
  KVX_END = 13,         /* kvx_iter_next: every key has been given */
  KVX_ERROR = 14        /* any other failure; the message says what */
} kvx_status;

typedef struct kvx_store kvx_store;
typedef struct kvx_iter kvx_iter;

/* What a progress report is about. */
typedef enum kvx_progress_kind {
  KVX_PROGRESS_LOADING = 0, /* reading the index, in kvx_open */
  KVX_PROGRESS_CLOSING = 1, /* writing the index, in kvx_close */
  KVX_PROGRESS_SAVING = 2,  /* writing the index, in kvx_save */
  KVX_PROGRESS_LISTING = 4  /* listing the keys, in kvx_iter_new */
} kvx_progress_kind;

/* Called during long work with the percent done (0 to 90, in tens); each run
 * of reports ends with 0.  The callback may read the store; a call that would
 * open, close, save or change it is refused with KVX_BUSY. */
typedef void (*kvx_progress_fn)(void* context, int percent, kvx_progress_kind kind);

/* The library's version text, e.g. "1.0.0". */
KVX_C_API const char* kvx_version(void);

/* The message of the last call on store that failed, "" after a call that
 * succeeded; with NULL, that of the last call without a store in this thread.
 * Valid until the next call on the same store (or, for NULL, in the thread). */
KVX_C_API const char* kvx_errmsg(const kvx_store* store);

/* ---- Opening and closing ------------------------------------------------ */

/* Opens the store named by path, its base name or either file's name (the
 * extension is replaced), and creates it, empty, when neither file exists.
 * On KVX_OK *store is the open store; otherwise *store is NULL and
 * kvx_errmsg(NULL) says why: KVX_IN_USE, KVX_DAMAGED (one file missing, an
 * index not in the format), KVX_IO (a file cannot be opened or made; the
 * message names it and why), KVX_NO_MEMORY (the index does not fit in
 * memory), KVX_INVALID (no path). */
KVX_C_API kvx_status kvx_open(const char* path, kvx_store** store);

/* kvx_open with a progress callback, which also serves the store's later
 * work until kvx_set_progress changes it.  fn may be NULL. */
KVX_C_API kvx_status kvx_open_progress(const char* path, kvx_progress_fn fn, void* context, kvx_store** store);

/* Flags of kvx_open_ex. */
#define KVX_OPEN_READ_ONLY                                \
  1 /* both files are opened for reading only, so a store \
       the program may read but not write opens (files    \
       of mode 0444, a folder it cannot write); nothing   \
       is made (KVX_IO when neither file exists), changes \
       give KVX_READ_ONLY, and kvx_close writes nothing */

/* kvx_open_progress with flags (0, or KVX_OPEN_READ_ONLY) and mode, the access
 * rights (permission bits, less the umask) that both files of a store made by
 * this open have from the moment they exist: 0666 is what kvx_open gives, 0600
 * keeps a new store from every other user. */
KVX_C_API kvx_status kvx_open_ex(const char* path, int flags, unsigned mode, kvx_progress_fn fn, void* context,
                                 kvx_store** store);

/* Writes the index, closes both files and frees the store, also when writing
 * failed: then KVX_IO tells that the index file holds what the last
 * successful kvx_save or close wrote, and kvx_errmsg(NULL) says why.  Items
 * added since are in the data file but not in the index.  From a progress
 * callback of the same store it is refused with KVX_BUSY and frees nothing.
 * kvx_close(NULL) does nothing and gives KVX_OK. */
KVX_C_API kvx_status kvx_close(kvx_store* store);

/* Writes the index now when anything has changed since it was last written,
 * so that a crash after it loses nothing.  KVX_IO when it cannot be written;
 * the index file then holds what it held before. */
KVX_C_API kvx_status kvx_save(kvx_store* store);

/* While read_only is not 0, kvx_put, kvx_add and kvx_delete refuse with
 * KVX_READ_ONLY.  The files stay open for writing; kvx_close still writes the
 * index.  A store opened with KVX_OPEN_READ_ONLY stays read-only: 0 gives
 * KVX_READ_ONLY. */
KVX_C_API kvx_status kvx_set_read_only(kvx_store* store, int read_only);

/* The callback for the store's progress from now on; fn may be NULL. */
KVX_C_API kvx_status kvx_set_progress(kvx_store* store, kvx_progress_fn fn, void* context);

/* ---- Keys --------------------------------------------------------------- */

/* The number of items. */
KVX_C_API kvx_status kvx_count(kvx_store* store, size_t* count);

/* The key at position index (0 to count - 1, in key order) into buf, which
 * has room for cap bytes; *len is its length.  KVX_TOO_SMALL when the key is
 * longer than cap, with *len its length.  KVX_OUT_OF_RANGE outside 0 to
 * count - 1. */
KVX_C_API kvx_status kvx_key_at(kvx_store* store, size_t index, char* buf, size_t cap, size_t* len);

/* Looks the key up, letter case ignored: KVX_OK with its position in *index
 * (index may be NULL), or KVX_NOT_FOUND. */
KVX_C_API kvx_status kvx_find(kvx_store* store, const char* key, size_t key_len, size_t* index);

/* ---- Items -------------------------------------------------------------- */

/* The item of the key into buf, which has room for cap bytes; *size is the
 * item's size.  When the item is larger than cap: KVX_TOO_SMALL with *size the
 * size needed, and buf untouched (buf may be NULL when cap is 0, to ask for
 * the size).  KVX_NOT_FOUND when no item has the key. */
KVX_C_API kvx_status kvx_get(kvx_store* store, const char* key, size_t key_len, void* buf, size_t cap, size_t* size);

/* As kvx_get, into a buffer the caller makes once the item's size is known:
 * alloc(ctx, size) is called once, with the item's size, when an item has the
 * key, and returns room for size bytes (never read), into which the item is
 * copied; NULL from it gives KVX_NO_MEMORY.  What alloc made stays the
 * caller's whatever the status, so a caller that frees it on failure knows
 * from its own ctx whether alloc ran.  For a caller that keeps each item in
 * an object of its own size (a language's byte string, say) without copying
 * it twice.  KVX_NOT_FOUND when no item has the key (alloc is not called). */
typedef void* (*kvx_alloc_fn)(void* ctx, size_t size);
KVX_C_API kvx_status kvx_get_alloc(kvx_store* store, const char* key, size_t key_len, kvx_alloc_fn alloc, void* ctx);

/* As kvx_get, for the item at position index (0 to count - 1, in key order,
 * as kvx_key_at): KVX_OUT_OF_RANGE outside it.  Reading the items one
 * position after another reads the whole store without a lookup. */
KVX_C_API kvx_status kvx_get_at(kvx_store* store, size_t index, void* buf, size_t cap, size_t* size);

/* Stores size bytes (0 to KVX_ITEM_MAX) from data under the key: a new item,
 * or new bytes for the item whose key equals it ignoring letter case (the key
 * keeps the spelling it was added with).  data may be NULL when size is 0.
 * KVX_FULL when a new item does not fit; KVX_IO when the data file cannot be
 * written, and then the store holds what it held before. */
KVX_C_API kvx_status kvx_put(kvx_store* store, const char* key, size_t key_len, const void* data, size_t size);

/* As kvx_put, but only a new key: KVX_DUPLICATE when an item has the key. */
KVX_C_API kvx_status kvx_add(kvx_store* store, const char* key, size_t key_len, const void* data, size_t size);

/* Removes the item of the key.  Its bytes stay in the data file as dead
 * space.  KVX_OK also when it was the last item; KVX_NOT_FOUND when no item
 * has the key. */
KVX_C_API kvx_status kvx_delete(kvx_store* store, const char* key, size_t key_len);

/* ---- The filter --------------------------------------------------------- */

/* Sets the filter pattern that iterators follow (0 to 255 bytes; len 0, or a
 * NULL pattern, turns the filter off).  Patterns, letter case counting:
 *   abc    exactly abc          ab>    keys beginning with ab
 *   <bc    keys ending with bc  <b>    keys containing b
 *   <>     every key            text outside the marks takes no part */
KVX_C_API kvx_status kvx_set_filter(kvx_store* store, const char* pattern, size_t len);

/* The filter pattern into buf (cap bytes, *len its length), as kvx_key_at. */
KVX_C_API kvx_status kvx_get_filter(kvx_store* store, char* buf, size_t cap, size_t* len);

/* Whether key matches pattern by the rules above: *match is 1 or 0. */
KVX_C_API kvx_status kvx_matches(const char* key, size_t key_len, const char* pattern, size_t pattern_len, int* match);

/* An iterator over the keys that match the store's filter (all keys when it
 * is off), in key order, as they are when it is made: later changes to the
 * store do not disturb it, and it may outlive the store.  Reports
 * KVX_PROGRESS_LISTING. */
KVX_C_API kvx_status kvx_iter_new(kvx_store* store, kvx_iter** iter);

/* The next key into buf (cap bytes, *len its length); KVX_END after the last.
 * KVX_TOO_SMALL when the key is longer than cap, with *len its length; the
 * iterator then stays on that key. */
KVX_C_API kvx_status kvx_iter_next(kvx_iter* iter, char* buf, size_t cap, size_t* len);

/* Frees the iterator; NULL is allowed. */
KVX_C_API kvx_status kvx_iter_free(kvx_iter* iter);

/* ---- UTF-8 -------------------------------------------------------------- */

/* Converts len bytes of UTF-8 to Windows-1252 into out (cap bytes, *out_len
 * the length).  KVX_INVALID when the text is not UTF-8 or holds a character
 * Windows-1252 cannot hold; kvx_errmsg(NULL) names it.  The result is never
 * longer than the input. */
KVX_C_API kvx_status kvx_from_utf8(const char* utf8, size_t len, char* out, size_t cap, size_t* out_len);

/* Converts len bytes of Windows-1252 to UTF-8 into out (cap bytes, *out_len
 * the length); at most 3 bytes of UTF-8 for each input byte.  Every byte has
 * a character, so only a too small buffer fails (KVX_TOO_SMALL, with *out_len
 * the length needed). */
KVX_C_API kvx_status kvx_to_utf8(const char* text, size_t len, char* out, size_t cap, size_t* out_len);

#ifdef __cplusplus
}
#endif

#endif /* KVX_C_H */
