/* Tests of the C interface, written in C99 against kvx_c.h alone.
 * Usage: kvx_c_test CASE   (each case works in a new folder under TMPDIR,
 * removed afterwards) */
#define _XOPEN_SOURCE 700
#include "kvx_c.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#define mkdir(path, mode) _mkdir(path)
#else
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

static int failures = 0;
static char folder[4096];

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* A call that must give the status; its message is shown when it does not. */
#define EXPECT(status, call)                                                                             \
  do {                                                                                                   \
    kvx_status got_ = (call);                                                                            \
    if (got_ != (status)) {                                                                              \
      fprintf(stderr, "%s:%d: %s gave %d, not %s (%d)\n", __FILE__, __LINE__, #call, (int)got_, #status, \
              (int)(status));                                                                            \
      ++failures;                                                                                        \
    }                                                                                                    \
  } while (0)

static const char* path_of(const char* name) {
  static char path[8192];
#ifdef _WIN32
  snprintf(path, sizeof path, "%s\\%s", folder, name);
#else
  snprintf(path, sizeof path, "%s/%s", folder, name);
#endif
  return path;
}

static int file_exists(const char* name) {
  struct stat st;
  return stat(path_of(name), &st) == 0;
}

static long file_size(const char* name) {
  struct stat st;
  return stat(path_of(name), &st) == 0 ? (long)st.st_size : -1;
}

static void write_file(const char* name, const void* bytes, size_t n) {
  FILE* f = fopen(path_of(name), "wb");
  CHECK(f != NULL);
  if (!f) return;
  CHECK(fwrite(bytes, 1, n, f) == n);
  fclose(f);
}

/* The bytes of a file (malloc'd, *size long), or NULL. */
static char* read_file(const char* name, size_t* size) {
  FILE* f = fopen(path_of(name), "rb");
  char* bytes;
  long n;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  rewind(f);
  bytes = malloc(n > 0 ? (size_t)n : 1);
  *size = bytes && n >= 0 ? fread(bytes, 1, (size_t)n, f) : 0;
  fclose(f);
  return bytes;
}

static kvx_store* open_store(const char* name) {
  kvx_store* s = NULL;
  kvx_status st = kvx_open(path_of(name), &s);
  if (st != KVX_OK) {
    fprintf(stderr, "cannot open %s: %d %s\n", name, (int)st, kvx_errmsg(NULL));
    exit(2);
  }
  return s;
}

static void put_text(kvx_store* s, const char* key, const char* text) {
  EXPECT(KVX_OK, kvx_put(s, key, strlen(key), text, strlen(text)));
}

/* The item of key as a C string ("" when there is none). */
static const char* get_text(kvx_store* s, const char* key) {
  static char item[1024];
  size_t size = 0;
  if (kvx_get(s, key, strlen(key), item, sizeof item - 1, &size) != KVX_OK) return "";
  item[size] = 0;
  return item;
}

/* ------------------------------------------------------------------------ */

static void test_version(void) {
  char text[32];
  CHECK(strcmp(kvx_version(), KVX_VERSION) == 0);
  snprintf(text, sizeof text, "%d.%d.%d", KVX_VERSION_NUMBER / 10000, KVX_VERSION_NUMBER / 100 % 100,
           KVX_VERSION_NUMBER % 100);
  CHECK(strcmp(text, KVX_VERSION) == 0);
}

/* A new store is made, written at close and read back whole. */
static void test_open_close(void) {
  kvx_store* s = NULL;
  size_t count = 99;
  EXPECT(KVX_OK, kvx_open(path_of("addresses"), &s));
  CHECK(s != NULL);
  CHECK(strcmp(kvx_errmsg(NULL), "") == 0);
  CHECK(file_exists("addresses.KVX") && file_exists("addresses.KVI"));
  EXPECT(KVX_OK, kvx_count(s, &count));
  CHECK(count == 0);
  put_text(s, "Smith, John", "555 0101");
  put_text(s, "Lee, Ann", "2 Mill Lane");
  EXPECT(KVX_OK, kvx_close(s));
  CHECK(file_size("addresses.KVX") == 19);

  /* Either file's name opens the pair. */
  EXPECT(KVX_OK, kvx_open(path_of("addresses.kvi"), &s));
  EXPECT(KVX_OK, kvx_count(s, &count));
  CHECK(count == 2);
  CHECK(strcmp(get_text(s, "smith, john"), "555 0101") == 0);
  EXPECT(KVX_OK, kvx_close(s));
  EXPECT(KVX_OK, kvx_close(NULL));
}

/* kvx_save publishes the index while the store stays open: a copy of the
 * files taken then opens with the item. */
static void test_save(void) {
  kvx_store* s = open_store("saved");
  char buf[4096];
  FILE *in, *out;
  size_t n, count = 0;
  put_text(s, "Key", "bytes");
  EXPECT(KVX_OK, kvx_save(s));
  EXPECT(KVX_OK, kvx_save(s)); /* nothing changed: nothing to do */
  in = fopen(path_of("saved.KVI"), "rb");
  out = fopen(path_of("copy.KVI"), "wb");
  CHECK(in && out);
  if (in && out)
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
  if (in) fclose(in);
  if (out) fclose(out);
  write_file("copy.KVX", "bytes", 5);
  {
    kvx_store* copy = open_store("copy");
    EXPECT(KVX_OK, kvx_count(copy, &count));
    CHECK(count == 1);
    CHECK(strcmp(get_text(copy, "KEY"), "bytes") == 0);
    EXPECT(KVX_OK, kvx_close(copy));
  }
  EXPECT(KVX_OK, kvx_close(s));
}

static void test_items(void) {
  kvx_store* s = open_store("items");
  static unsigned char big[KVX_ITEM_MAX + 1];
  unsigned char small[4];
  size_t size = 0, count = 0, i;
  for (i = 0; i < sizeof big; ++i) big[i] = (unsigned char)(i * 7);

  /* Add, then replace under another letter case: the key keeps its spelling. */
  /* Windows-1252: \xFC is u with diaeresis, \xDC its capital. */
  put_text(s, "M\xFCller", "first");
  put_text(s, "M\xDCLLER", "second, longer");
  EXPECT(KVX_OK, kvx_count(s, &count));
  CHECK(count == 1);
  CHECK(strcmp(get_text(s, "m\xFCller"), "second, longer") == 0);
  {
    char key[KVX_KEY_MAX + 1];
    size_t len = 0;
    EXPECT(KVX_OK, kvx_key_at(s, 0, key, sizeof key, &len));
    CHECK(len == 6 && strcmp(key, "M\xFCller") == 0);
  }

  /* kvx_add takes new keys only. */
  EXPECT(KVX_DUPLICATE, kvx_add(s, "m\xFCller", 6, "x", 1));
  CHECK(strstr(kvx_errmsg(s), "already") != NULL);
  EXPECT(KVX_OK, kvx_add(s, "Zeta", 4, "z", 1));

  /* A buffer too small is left alone, and the size needed is reported;
   * a NULL buffer with no room asks for the size. */
  memset(small, 0xAA, sizeof small);
  EXPECT(KVX_TOO_SMALL, kvx_get(s, "M\xFCller", 6, small, sizeof small, &size));
  CHECK(size == strlen("second, longer"));
  CHECK(small[0] == 0xAA && small[3] == 0xAA);
  CHECK(strstr(kvx_errmsg(s), "bytes") != NULL);
  size = 0;
  EXPECT(KVX_TOO_SMALL, kvx_get(s, "Zeta", 4, NULL, 0, &size));
  CHECK(size == 1);

  /* Empty and largest items, and one byte too many. */
  EXPECT(KVX_OK, kvx_put(s, "Empty", 5, NULL, 0));
  size = 99;
  EXPECT(KVX_OK, kvx_get(s, "empty", 5, NULL, 0, &size));
  CHECK(size == 0);
  EXPECT(KVX_OK, kvx_put(s, "Big", 3, big, KVX_ITEM_MAX));
  EXPECT(KVX_INVALID, kvx_put(s, "Bigger", 6, big, KVX_ITEM_MAX + 1));
  {
    static unsigned char back[KVX_ITEM_MAX];
    EXPECT(KVX_OK, kvx_get(s, "BIG", 3, back, sizeof back, &size));
    CHECK(size == KVX_ITEM_MAX && memcmp(back, big, KVX_ITEM_MAX) == 0);
  }

  /* Missing keys. */
  EXPECT(KVX_NOT_FOUND, kvx_get(s, "Nobody", 6, small, sizeof small, &size));
  CHECK(strcmp(kvx_errmsg(s), "") != 0);
  EXPECT(KVX_NOT_FOUND, kvx_delete(s, "Nobody", 6));

  /* Delete, and the message is cleared by the next call that succeeds. */
  EXPECT(KVX_OK, kvx_delete(s, "ZETA", 4));
  CHECK(strcmp(kvx_errmsg(s), "") == 0);
  EXPECT(KVX_NOT_FOUND, kvx_find(s, "Zeta", 4, NULL));
  EXPECT(KVX_OK, kvx_count(s, &count));
  CHECK(count == 3);
  EXPECT(KVX_OK, kvx_close(s));

  s = open_store("items");
  CHECK(strcmp(get_text(s, "M\xDCLLER"), "second, longer") == 0);
  EXPECT(KVX_NOT_FOUND, kvx_find(s, "Zeta", 4, NULL));
  EXPECT(KVX_OK, kvx_close(s));
}

/* kvx_get_alloc asks once for room of the item's size, and not at all for a
 * key no item has; room refused is KVX_NO_MEMORY. */
struct room {
  unsigned char bytes[KVX_ITEM_MAX];
  size_t asked;
  int calls, refuse;
};

static void* give_room(void* ctx, size_t size) {
  struct room* r = (struct room*)ctx;
  r->asked = size;
  ++r->calls;
  return r->refuse ? NULL : r->bytes;
}

static void test_get_alloc(void) {
  static struct room r;
  static unsigned char big[KVX_ITEM_MAX];
  kvx_store* s = open_store("get_alloc");
  size_t i;
  for (i = 0; i < sizeof big; ++i) big[i] = (unsigned char)(i * 7 + 1);
  put_text(s, "M\xFCller", "eleven bytes");
  EXPECT(KVX_OK, kvx_put(s, "Empty", 5, NULL, 0));
  EXPECT(KVX_OK, kvx_put(s, "Big", 3, big, sizeof big));

  EXPECT(KVX_OK, kvx_get_alloc(s, "M\xDCLLER", 6, give_room, &r));
  CHECK(r.calls == 1 && r.asked == 12 && memcmp(r.bytes, "eleven bytes", 12) == 0);
  EXPECT(KVX_OK, kvx_get_alloc(s, "BIG", 3, give_room, &r));
  CHECK(r.calls == 2 && r.asked == KVX_ITEM_MAX && memcmp(r.bytes, big, sizeof big) == 0);
  EXPECT(KVX_OK, kvx_get_alloc(s, "empty", 5, give_room, &r));
  CHECK(r.calls == 3 && r.asked == 0);

  EXPECT(KVX_NOT_FOUND, kvx_get_alloc(s, "Nobody", 6, give_room, &r));
  CHECK(r.calls == 3);
  EXPECT(KVX_INVALID, kvx_get_alloc(s, "", 0, give_room, &r));
  EXPECT(KVX_INVALID, kvx_get_alloc(s, "Big", 3, NULL, &r));
  CHECK(r.calls == 3);
  r.refuse = 1;
  EXPECT(KVX_NO_MEMORY, kvx_get_alloc(s, "Big", 3, give_room, &r));
  CHECK(r.calls == 4 && strstr(kvx_errmsg(s), "65535") != NULL);
  EXPECT(KVX_OK, kvx_close(s));
}

/* Lookups of a store looked up often enough to make its lookup table, then
 * edited so that the table goes and is made again (each lookup starts from
 * where the table lay at the one before): every key is still found, in both
 * letter cases, through each kind of lookup, and a deleted one is not. */
static void check_lookups(kvx_store* s, int keys, int gone) {
  static struct room r;
  char key[32], want[32], item[32];
  int i, rounds;
  for (rounds = 0; rounds < 2; ++rounds) {
    for (i = 0; i < keys; ++i) {
      size_t size = 0, index = 0;
      int found = i != gone;
      snprintf(key, sizeof key, rounds ? "KEY %04d" : "key %04d", i);
      snprintf(want, sizeof want, "item of %d", i);
      EXPECT(found ? KVX_OK : KVX_NOT_FOUND, kvx_get_alloc(s, key, strlen(key), give_room, &r));
      if (found) CHECK(r.asked == strlen(want) && memcmp(r.bytes, want, r.asked) == 0);
      EXPECT(found ? KVX_OK : KVX_NOT_FOUND, kvx_get(s, key, strlen(key), item, sizeof item, &size));
      if (found) CHECK(size == strlen(want) && memcmp(item, want, size) == 0);
      EXPECT(found ? KVX_OK : KVX_NOT_FOUND, kvx_find(s, key, strlen(key), &index));
    }
  }
}

static void test_lookup_table(void) {
  enum { kKeys = 600 };
  char key[32], want[32];
  int i;
  kvx_store* s = open_store("lookup_table");
  for (i = 0; i < kKeys; ++i) {
    snprintf(key, sizeof key, "key %04d", i);
    snprintf(want, sizeof want, "item of %d", i);
    put_text(s, key, want);
  }
  check_lookups(s, kKeys, -1);
  EXPECT(KVX_OK, kvx_delete(s, "KEY 0123", 8));
  check_lookups(s, kKeys, 123);
  put_text(s, "key 0123", "item of 123");
  for (i = 0; i < 40; ++i) { /* a run of edits: the table goes */
    snprintf(key, sizeof key, "extra %d", i);
    put_text(s, key, "x");
    EXPECT(KVX_OK, kvx_delete(s, key, strlen(key)));
  }
  check_lookups(s, kKeys, -1);
  EXPECT(KVX_OK, kvx_close(s));
}

/* A call that did what it was asked says KVX_OK, whatever the store was left
 * holding: the only item, the first and the last deleted, with and without a
 * filter that matches nothing, and the one item replaced. */
static void test_last_item(void) {
  static const struct {
    const char* filter;
    const char* keys[3];
    int n;
    const char* gone;
  } table[] = {
      {"", {"a"}, 1, "a"},        {"", {"a", "b", "c"}, 3, "A"},   {"", {"a", "b", "c"}, 3, "c"},
      {"nothing", {"a"}, 1, "a"}, {"nothing", {"a", "b"}, 2, "a"},
  };
  size_t i, count = 99;
  for (i = 0; i < sizeof table / sizeof table[0]; ++i) {
    kvx_store* s = open_store("last");
    int k;
    for (k = 0; k < table[i].n; ++k) put_text(s, table[i].keys[k], "x");
    EXPECT(KVX_OK, kvx_set_filter(s, table[i].filter, strlen(table[i].filter)));
    EXPECT(KVX_OK, kvx_delete(s, table[i].gone, 1));
    CHECK(strcmp(kvx_errmsg(s), "") == 0);
    EXPECT(KVX_OK, kvx_count(s, &count));
    if (count != (size_t)table[i].n - 1) {
      fprintf(stderr, "case %d: %d items left\n", (int)i, (int)count);
      ++failures;
    }
    EXPECT(KVX_NOT_FOUND, kvx_find(s, table[i].gone, 1, NULL));
    EXPECT(KVX_NOT_FOUND, kvx_delete(s, table[i].gone, 1)); /* now it is not there */
    while (count > 0) {                                     /* empty it from the front */
      char key[KVX_KEY_MAX + 1];
      size_t len = 0;
      EXPECT(KVX_OK, kvx_key_at(s, 0, key, sizeof key, &len));
      EXPECT(KVX_OK, kvx_delete(s, key, len));
      EXPECT(KVX_OK, kvx_count(s, &count));
    }
    put_text(s, "only", "one");
    put_text(s, "ONLY", "two");
    CHECK(strcmp(get_text(s, "only"), "two") == 0);
    EXPECT(KVX_OK, kvx_close(s));
    s = open_store("last"); /* the index says the same */
    EXPECT(KVX_OK, kvx_count(s, &count));
    CHECK(count == 1);
    EXPECT(KVX_OK, kvx_delete(s, "only", 4));
    EXPECT(KVX_OK, kvx_close(s));
  }
}

/* Items read by position, in key order. */
static void test_positions(void) {
  kvx_store* s = open_store("positions");
  const char *added[] = {"Zebra", "abend", "Azur"}, *order[] = {"abend", "Azur", "Zebra"};
  char item[16];
  size_t i, size = 0;
  for (i = 0; i < 3; ++i) put_text(s, added[i], added[i]);
  for (i = 0; i < 3; ++i) {
    EXPECT(KVX_OK, kvx_get_at(s, i, item, sizeof item, &size));
    CHECK(size == strlen(order[i]) && memcmp(item, order[i], size) == 0);
  }
  EXPECT(KVX_OUT_OF_RANGE, kvx_get_at(s, 3, item, sizeof item, &size));
  CHECK(strstr(kvx_errmsg(s), "3") != NULL);
  memset(item, 'x', sizeof item);
  EXPECT(KVX_TOO_SMALL, kvx_get_at(s, 2, item, 2, &size));
  CHECK(size == 5 && item[0] == 'x');
  EXPECT(KVX_TOO_SMALL, kvx_get_at(s, 2, NULL, 0, &size));
  put_text(s, "Empty", "");
  EXPECT(KVX_OK, kvx_get_at(s, 2, NULL, 0, &size));
  CHECK(size == 0);
  EXPECT(KVX_INVALID, kvx_get_at(NULL, 0, item, sizeof item, &size));
  EXPECT(KVX_OK, kvx_close(s));
  s = open_store("none");
  EXPECT(KVX_OUT_OF_RANGE, kvx_get_at(s, 0, item, sizeof item, &size));
  EXPECT(KVX_OK, kvx_close(s));
}

/* Keys in the store's order, by position, and looked up without regard to
 * letter case. */
static void test_keys(void) {
  kvx_store* s = open_store("keys");
  /* Windows-1252: \xC4 is A with diaeresis, \xE4 its small letter. */
  const char* added[] = {"Azur", "\xC4hre", "abend", "Zebra"};
  const char* order[] = {"abend", "\xC4hre", "Azur", "Zebra"};
  char key[KVX_KEY_MAX + 1];
  size_t len = 0, index = 99, i;
  for (i = 0; i < 4; ++i) EXPECT(KVX_OK, kvx_put(s, added[i], strlen(added[i]), "", 0));
  for (i = 0; i < 4; ++i) {
    EXPECT(KVX_OK, kvx_key_at(s, i, key, sizeof key, &len));
    CHECK(len == strlen(order[i]) && strcmp(key, order[i]) == 0);
  }
  EXPECT(KVX_OUT_OF_RANGE, kvx_key_at(s, 4, key, sizeof key, &len));
  CHECK(strstr(kvx_errmsg(s), "4") != NULL);
  EXPECT(KVX_OK, kvx_find(s, "\xE4HRE", 4, &index));
  CHECK(index == 1);
  EXPECT(KVX_OK, kvx_find(s, "ZEBRA", 5, &index));
  CHECK(index == 3);
  /* The key does not fit: its length is reported, the buffer left alone. */
  memset(key, 'x', sizeof key);
  EXPECT(KVX_TOO_SMALL, kvx_key_at(s, 3, key, 3, &len));
  CHECK(len == 5 && key[0] == 'x');
  /* Exactly the key's length: no room for the zero byte, none written. */
  EXPECT(KVX_OK, kvx_key_at(s, 3, key, 5, &len));
  CHECK(memcmp(key, "Zebrax", 6) == 0);
  EXPECT(KVX_OK, kvx_close(s));

  s = open_store("empty");
  EXPECT(KVX_OUT_OF_RANGE, kvx_key_at(s, 0, key, sizeof key, &len));
  EXPECT(KVX_NOT_FOUND, kvx_find(s, "a", 1, &index));
  EXPECT(KVX_OK, kvx_close(s));
}

/* What no call takes, each refused with a message and without a change. */
static void test_invalid(void) {
  kvx_store *s = open_store("invalid"), *none = (kvx_store*)1;
  char longkey[KVX_KEY_MAX + 2];
  char buf[8];
  size_t n = 0, count = 9;
  kvx_iter* it = NULL;
  int match = 0;
  memset(longkey, 'k', sizeof longkey);

  struct {
    const char* what;
    kvx_status got;
  } cases[32];
  int c = 0, i;
#define CASE(call) (cases[c].what = #call, cases[c++].got = (call))
  CASE(kvx_put(s, "", 0, "x", 1));
  CASE(kvx_put(s, longkey, KVX_KEY_MAX + 1, "x", 1));
  CASE(kvx_put(s, "a\0b", 3, "x", 1));
  CASE(kvx_put(s, NULL, 3, "x", 1));
  CASE(kvx_put(s, "k", 1, NULL, 1));
  CASE(kvx_get(s, "", 0, buf, sizeof buf, &n));
  CASE(kvx_find(s, longkey, KVX_KEY_MAX + 1, NULL));
  CASE(kvx_delete(s, "a\0", 2));
  CASE(kvx_set_filter(s, longkey, KVX_KEY_MAX + 1));
  CASE(kvx_count(s, NULL));
  CASE(kvx_iter_new(s, NULL));
  CASE(kvx_count(NULL, &count));
  CASE(kvx_put(NULL, "k", 1, "x", 1));
  CASE(kvx_save(NULL));
  CASE(kvx_iter_new(NULL, &it));
  CASE(kvx_iter_next(NULL, buf, sizeof buf, &n));
  CASE(kvx_matches(NULL, 1, "a", 1, &match));
  CASE(kvx_open(path_of("x"), NULL));
  CASE(kvx_open("", &none) == KVX_INVALID && none == NULL ? KVX_INVALID : KVX_OK);
#undef CASE
  for (i = 0; i < c; ++i) {
    if (cases[i].got != KVX_INVALID) {
      fprintf(stderr, "%s gave %d, not KVX_INVALID\n", cases[i].what, (int)cases[i].got);
      ++failures;
    }
  }
  CHECK(it == NULL);
  CHECK(strlen(kvx_errmsg(NULL)) > 0);

  EXPECT(KVX_INVALID, kvx_put(s, "", 0, "x", 1));
  CHECK(strstr(kvx_errmsg(s), "empty") != NULL);
  /* A key of exactly 255 bytes is a key. */
  EXPECT(KVX_OK, kvx_put(s, longkey, KVX_KEY_MAX, "x", 1));
  EXPECT(KVX_OK, kvx_count(s, &count));
  CHECK(count == 1);
  EXPECT(KVX_OK, kvx_close(s));
}

static void collect(kvx_iter* it, char* out, size_t cap) {
  char key[KVX_KEY_MAX + 1];
  size_t len;
  kvx_status st;
  out[0] = 0;
  while ((st = kvx_iter_next(it, key, sizeof key, &len)) == KVX_OK) {
    if (strlen(out) + len + 2 < cap) {
      strcat(out, key);
      strcat(out, ";");
    }
  }
  CHECK(st == KVX_END);
}

/* The filter chooses what an iterator gives; the iterator holds the keys of
 * its making. */
static void test_filter(void) {
  kvx_store* s = open_store("filter");
  const char* keys[] = {"Smith, John", "Smythe, Ann", "Jones, Sam", "smith, al", "Mason, Smit"};
  char seen[512], pattern[16], key[KVX_KEY_MAX + 1];
  size_t len = 0, i;
  kvx_iter *it = NULL, *early = NULL;
  for (i = 0; i < 5; ++i) EXPECT(KVX_OK, kvx_put(s, keys[i], strlen(keys[i]), "", 0));

  EXPECT(KVX_OK, kvx_iter_new(s, &early)); /* before any filter: all keys */

  EXPECT(KVX_OK, kvx_set_filter(s, "Sm>", 3));
  EXPECT(KVX_OK, kvx_get_filter(s, pattern, sizeof pattern, &len));
  CHECK(len == 3 && strcmp(pattern, "Sm>") == 0);
  EXPECT(KVX_OK, kvx_iter_new(s, &it));
  collect(it, seen, sizeof seen);
  CHECK(strcmp(seen, "Smith, John;Smythe, Ann;") == 0); /* letter case counts */
  EXPECT(KVX_END, kvx_iter_next(it, key, sizeof key, &len));
  EXPECT(KVX_OK, kvx_iter_free(it));

  {
    struct {
      const char* pattern;
      const char* expect;
    } table[] = {
        {"<mit>", "Mason, Smit;smith, al;Smith, John;"},
        {"<Ann", "Smythe, Ann;"},
        {"Jones, Sam", "Jones, Sam;"},
        {"9<Sam>9", "Jones, Sam;"},
        {"<>", "Jones, Sam;Mason, Smit;smith, al;Smith, John;Smythe, Ann;"},
        {"nothing", ""},
    };
    for (i = 0; i < sizeof table / sizeof table[0]; ++i) {
      EXPECT(KVX_OK, kvx_set_filter(s, table[i].pattern, strlen(table[i].pattern)));
      EXPECT(KVX_OK, kvx_iter_new(s, &it));
      collect(it, seen, sizeof seen);
      if (strcmp(seen, table[i].expect) != 0) {
        fprintf(stderr, "filter %s gave %s\n", table[i].pattern, seen);
        ++failures;
      }
      kvx_iter_free(it);
    }
  }

  /* Off again: every key. */
  EXPECT(KVX_OK, kvx_set_filter(s, NULL, 0));
  EXPECT(KVX_OK, kvx_get_filter(s, pattern, sizeof pattern, &len));
  CHECK(len == 0 && pattern[0] == 0);

  /* A key that does not fit keeps the iterator where it is. */
  EXPECT(KVX_TOO_SMALL, kvx_iter_next(early, key, 4, &len));
  CHECK(len == strlen("Jones, Sam"));
  /* Changes and the close do not disturb an iterator made before them. */
  EXPECT(KVX_OK, kvx_delete(s, "Jones, Sam", 10));
  EXPECT(KVX_OK, kvx_close(s));
  collect(early, seen, sizeof seen);
  CHECK(strcmp(seen, "Jones, Sam;Mason, Smit;smith, al;Smith, John;Smythe, Ann;") == 0);
  EXPECT(KVX_OK, kvx_iter_free(early));
  EXPECT(KVX_OK, kvx_iter_free(NULL));
}

static void test_matches(void) {
  struct {
    const char *key, *pattern;
    int match;
  } table[] = {
      {"1234", "1234", 1}, {"12345", "1234", 0}, {"12ab", "12>", 1},  {"ABc", "ab>", 0},
      {"ab34", "<34", 1},  {"12312", "<12", 1},  {"a23b", "<23>", 1}, {"anything", "<>", 1},
      {"x3", "1>2<3", 1},  {"12", "", 0},        {"12", "<123>", 0},
  };
  size_t i;
  for (i = 0; i < sizeof table / sizeof table[0]; ++i) {
    int match = -1;
    EXPECT(KVX_OK, kvx_matches(table[i].key, strlen(table[i].key), table[i].pattern, strlen(table[i].pattern), &match));
    if (match != table[i].match) {
      fprintf(stderr, "kvx_matches(%s, %s) gave %d\n", table[i].key, table[i].pattern, match);
      ++failures;
    }
  }
}

static void test_utf8(void) {
  char out[64];
  size_t len = 0;
  /* "Müller €5": ü is FC and the euro sign 80 in Windows-1252. */
  EXPECT(KVX_OK, kvx_from_utf8("M\xC3\xBCller \xE2\x82\xAC"
                               "5",
                               12, out, sizeof out, &len));
  CHECK(len == 9 && memcmp(out,
                           "M\xFCller \x80"
                           "5",
                           10) == 0);
  EXPECT(KVX_OK, kvx_to_utf8("M\xFCller \x80"
                             "5",
                             9, out, sizeof out, &len));
  CHECK(len == 12 && strcmp(out,
                            "M\xC3\xBCller \xE2\x82\xAC"
                            "5") == 0);
  CHECK(strcmp(kvx_errmsg(NULL), "") == 0);

  /* A character Windows-1252 lacks, and bytes that are not UTF-8. */
  EXPECT(KVX_INVALID, kvx_from_utf8("\xE4\xB8\xAD", 3, out, sizeof out, &len));
  CHECK(strstr(kvx_errmsg(NULL), "U+4E2D") != NULL);
  EXPECT(KVX_INVALID, kvx_from_utf8("\xC3", 1, out, sizeof out, &len));
  CHECK(strlen(kvx_errmsg(NULL)) > 0);

  /* Too small: the length needed. */
  EXPECT(KVX_TOO_SMALL, kvx_to_utf8("\xFC\xFC", 2, out, 3, &len));
  CHECK(len == 4);
  EXPECT(KVX_OK, kvx_to_utf8("", 0, NULL, 0, &len));
  CHECK(len == 0);
}

/* The data file is held exclusively: a second opener, in this process or
 * another, is refused until the first closes.  (On Windows, where there is no
 * fork, the tool's tests open a store held by another process.) */
static void test_in_use(void) {
  kvx_store *s = open_store("shared"), *second = (kvx_store*)1;
  EXPECT(KVX_IN_USE, kvx_open(path_of("shared"), &second));
  CHECK(second == NULL);
  CHECK(strstr(kvx_errmsg(NULL), "seems to be in use") != NULL);

#ifndef _WIN32
  {
    int wstatus = 0;
    pid_t child = fork();
    if (child == 0) {
      kvx_store* other = NULL;
      _exit(kvx_open(path_of("shared"), &other) == KVX_IN_USE ? 0 : 1);
    }
    CHECK(child > 0);
    CHECK(waitpid(child, &wstatus, 0) == child && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  }
#endif

  EXPECT(KVX_OK, kvx_close(s));
  s = open_store("shared");
  EXPECT(KVX_OK, kvx_close(s));
}

static void test_damaged(void) {
  kvx_store* s = (kvx_store*)1;
  const unsigned char bad_index[] = {'K', 'e', 'y', 0, 0x10, 0, 0, 0, 5, 0}; /* item beyond the data */

  /* Only one of the two files. */
  write_file("half.KVI", "", 1);
  EXPECT(KVX_DAMAGED, kvx_open(path_of("half"), &s));
  CHECK(s == NULL);
  CHECK(strstr(kvx_errmsg(NULL), "missing") != NULL);
  CHECK(!file_exists("half.KVX")); /* nothing was made */

  /* An index that points outside the data file. */
  write_file("bad.KVX", "abc", 3);
  write_file("bad.KVI", bad_index, sizeof bad_index);
  EXPECT(KVX_DAMAGED, kvx_open(path_of("bad"), &s));
  CHECK(strstr(kvx_errmsg(NULL), "is not of KVX format") != NULL);
  CHECK(file_size("bad.KVI") == (long)sizeof bad_index); /* left as it was */
}

/* Files that cannot be made or written: the message says which and why. */
static void test_io(void) {
  kvx_store* s = (kvx_store*)1;
  char gone[8192];
  EXPECT(KVX_IO, kvx_open(path_of("no/such/folder/store"), &s));
  CHECK(s == NULL);
  CHECK(strstr(kvx_errmsg(NULL), "no such folder") != NULL);

  /* The folder goes while the store is open: the index cannot be written.
   * Save and close say so; close frees the store all the same.  (Windows
   * removes no folder while a file in it is open: there it cannot happen.) */
#ifndef _WIN32
  snprintf(gone, sizeof gone, "%s/gone", folder);
  CHECK(mkdir(gone, 0700) == 0);
  s = open_store("gone/store");
  put_text(s, "Key", "bytes");
  CHECK(unlink(path_of("gone/store.KVX")) == 0 && unlink(path_of("gone/store.KVI")) == 0 && rmdir(gone) == 0);
  EXPECT(KVX_IO, kvx_save(s));
  CHECK(strstr(kvx_errmsg(s), "no such folder") != NULL);
  EXPECT(KVX_IO, kvx_close(s));
  CHECK(strstr(kvx_errmsg(NULL), "the index could not be written") != NULL);
#else
  (void)gone;
#endif
}

/* The store holds 16368 items; a new key beyond them is refused, and the
 * items it holds can still be replaced. */
static void test_full(void) {
  kvx_store* s = open_store("full");
  char key[16];
  size_t count = 0;
  int i;
  for (i = 0; i < KVX_ITEMS_MAX; ++i) {
    int n = snprintf(key, sizeof key, "k%05d", i);
    if (kvx_add(s, key, (size_t)n, NULL, 0) != KVX_OK) {
      fprintf(stderr, "add %d: %s\n", i, kvx_errmsg(s));
      ++failures;
      break;
    }
  }
  EXPECT(KVX_FULL, kvx_put(s, "one more", 8, "x", 1));
  CHECK(strstr(kvx_errmsg(s), "16368") != NULL);
  EXPECT(KVX_FULL, kvx_add(s, "one more", 8, "x", 1));
  EXPECT(KVX_OK, kvx_put(s, "K00007", 6, "x", 1));
  EXPECT(KVX_OK, kvx_count(s, &count));
  CHECK(count == KVX_ITEMS_MAX);
  EXPECT(KVX_OK, kvx_close(s));
}

static void test_read_only(void) {
  kvx_store* s = open_store("readonly");
  put_text(s, "Key", "bytes");
  EXPECT(KVX_OK, kvx_set_read_only(s, 1));
  EXPECT(KVX_READ_ONLY, kvx_put(s, "Key", 3, "new", 3));
  CHECK(strstr(kvx_errmsg(s), "read-only") != NULL);
  EXPECT(KVX_READ_ONLY, kvx_put(s, "Other", 5, "new", 3));
  EXPECT(KVX_READ_ONLY, kvx_delete(s, "Key", 3));
  CHECK(strcmp(get_text(s, "Key"), "bytes") == 0);
  EXPECT(KVX_OK, kvx_set_read_only(s, 0));
  put_text(s, "Key", "new");
  EXPECT(KVX_OK, kvx_close(s));

  /* Opened for reading only: files of mode 0444 open, nothing can change,
   * and the close leaves the index file as it was (the same file). */
  {
    struct stat before, after;
    CHECK(chmod(path_of("readonly.KVX"), 0444) == 0 && chmod(path_of("readonly.KVI"), 0444) == 0);
    CHECK(stat(path_of("readonly.KVI"), &before) == 0);
    s = NULL;
    EXPECT(KVX_OK, kvx_open_ex(path_of("readonly"), KVX_OPEN_READ_ONLY, 0666, NULL, NULL, &s));
    if (!s) return;
    CHECK(strcmp(get_text(s, "key"), "new") == 0);
    EXPECT(KVX_READ_ONLY, kvx_put(s, "Key", 3, "newer", 5));
    EXPECT(KVX_READ_ONLY, kvx_set_read_only(s, 0));
    CHECK(strstr(kvx_errmsg(s), "reading only") != NULL);
    EXPECT(KVX_READ_ONLY, kvx_delete(s, "Key", 3));
    EXPECT(KVX_OK, kvx_save(s));
    EXPECT(KVX_OK, kvx_close(s));
    CHECK(stat(path_of("readonly.KVI"), &after) == 0);
    CHECK(after.st_ino == before.st_ino && after.st_mtime == before.st_mtime);
    s = NULL;
    EXPECT(KVX_IO, kvx_open_ex(path_of("none"), KVX_OPEN_READ_ONLY, 0666, NULL, NULL, &s));
    CHECK(s == NULL && strstr(kvx_errmsg(NULL), "no such store") != NULL && !file_exists("none.KVX"));
    EXPECT(KVX_INVALID, kvx_open_ex(path_of("none"), 4, 0666, NULL, NULL, &s));
    EXPECT(KVX_INVALID, kvx_open_ex(path_of("none"), 0, 01777, NULL, NULL, &s));
  }
}

#ifndef _WIN32
/* The rights asked for at the open are those of a new store's files, less
 * the umask; an existing store keeps its own. */
static void test_rights(void) {
  kvx_store* s = NULL;
  struct stat st;
  mode_t mask = umask(022);
  EXPECT(KVX_OK, kvx_open_ex(path_of("private"), 0, 0600, NULL, NULL, &s));
  CHECK(stat(path_of("private.KVX"), &st) == 0 && (st.st_mode & 0777) == 0600);
  CHECK(stat(path_of("private.KVI"), &st) == 0 && (st.st_mode & 0777) == 0600);
  put_text(s, "PIN", "1234");
  EXPECT(KVX_OK, kvx_close(s));
  CHECK(stat(path_of("private.KVI"), &st) == 0 && (st.st_mode & 0777) == 0600);
  EXPECT(KVX_OK, kvx_open_ex(path_of("shared"), 0, 0666, NULL, NULL, &s));
  CHECK(stat(path_of("shared.KVX"), &st) == 0 && (st.st_mode & 0777) == 0644);
  EXPECT(KVX_OK, kvx_close(s));
  umask(mask);
}

/* A child made by fork that ends normally, closing its copy of the store as
 * it goes, must not undo what its parent does after the fork. */
static void test_fork(void) {
  kvx_store* s = open_store("forked");
  int go[2];
  pid_t child;
  int status = 0;
  size_t count = 0, saved_size = 0, after_size = 0;
  char *saved, *after;
  put_text(s, "Before fork", "1");
  EXPECT(KVX_OK, kvx_save(s));
  CHECK(pipe(go) == 0);
  fflush(NULL);
  child = fork();
  CHECK(child >= 0);
  if (child == 0) {
    char c;
    int bad = 0;
    close(go[1]);
    bad |= kvx_put(s, "In the child", 12, "2", 1) != KVX_READ_ONLY;
    bad |= strstr(kvx_errmsg(s), "fork") == NULL;
    bad |= strcmp(get_text(s, "before fork"), "1") != 0;
    bad |= read(go[0], &c, 1) != 1; /* the parent has changed the store meanwhile */
    bad |= kvx_close(s) != KVX_OK;
    exit(bad ? 1 : 0);
  }
  close(go[0]);
  put_text(s, "After fork", "3");
  EXPECT(KVX_OK, kvx_save(s));
  saved = read_file("forked.KVI", &saved_size);
  CHECK(write(go[1], "g", 1) == 1);
  close(go[1]);
  CHECK(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  after = read_file("forked.KVI", &after_size); /* the child's close wrote nothing */
  CHECK(saved && after && saved_size == after_size && memcmp(saved, after, saved_size) == 0);
  free(saved);
  free(after);
  put_text(s, "Last", "4");
  EXPECT(KVX_OK, kvx_close(s));
  s = open_store("forked");
  EXPECT(KVX_OK, kvx_count(s, &count));
  CHECK(count == 3);
  CHECK(strcmp(get_text(s, "after fork"), "3") == 0 && strcmp(get_text(s, "last"), "4") == 0);
  CHECK(strcmp(get_text(s, "in the child"), "") == 0);
  EXPECT(KVX_OK, kvx_close(s));
}
#else
/* What cannot be tested on Windows says why; the case then counts as skipped. */
static const char* skipped = NULL;
static void test_rights(void) {
  skipped = "Windows gives files the access rules (ACLs) of their folder, not mode bits";
}
static void test_fork(void) {
  (void)read_file;
  skipped = "Windows has no fork";
}
#endif

/* Progress reports, and what a callback may do with its store. */
struct progress_log {
  kvx_store* store;
  int reports[5];   /* per kind */
  int last_zero[5]; /* the last report of the kind was 0 */
  kvx_status put_from_callback, get_from_callback, close_from_callback;
};

static void on_progress(void* context, int percent, kvx_progress_kind kind) {
  struct progress_log* log = (struct progress_log*)context;
  char buf[16];
  size_t size;
  if ((int)kind < 0 || (int)kind > 4 || percent < 0 || percent > 90) {
    ++failures;
    return;
  }
  ++log->reports[kind];
  log->last_zero[kind] = percent == 0;
  if (kind == KVX_PROGRESS_SAVING && log->store) {
    log->put_from_callback = kvx_put(log->store, "New", 3, "x", 1);
    log->get_from_callback = kvx_get(log->store, "k1", 2, buf, sizeof buf, &size);
    log->close_from_callback = kvx_close(log->store);
  }
}

static void test_progress(void) {
  struct progress_log log;
  kvx_store* s = open_store("progress");
  kvx_iter* it = NULL;
  char key[8];
  int i;
  for (i = 0; i < 30; ++i) {
    int n = snprintf(key, sizeof key, "k%d", i);
    EXPECT(KVX_OK, kvx_put(s, key, (size_t)n, "v", 1));
  }
  EXPECT(KVX_OK, kvx_close(s));

  memset(&log, 0, sizeof log);
  EXPECT(KVX_OK, kvx_open_progress(path_of("progress"), on_progress, &log, &s));
  CHECK(log.reports[KVX_PROGRESS_LOADING] > 1 && log.last_zero[KVX_PROGRESS_LOADING]);

  EXPECT(KVX_OK, kvx_iter_new(s, &it));
  CHECK(log.reports[KVX_PROGRESS_LISTING] == 8 && log.last_zero[KVX_PROGRESS_LISTING]);
  kvx_iter_free(it);

  /* From a callback: reading is answered, changing and closing refused. */
  log.store = s;
  EXPECT(KVX_OK, kvx_put(s, "k1", 2, "changed", 7));
  EXPECT(KVX_OK, kvx_save(s));
  CHECK(log.reports[KVX_PROGRESS_SAVING] > 1 && log.last_zero[KVX_PROGRESS_SAVING]);
  CHECK(log.put_from_callback == KVX_BUSY);
  CHECK(log.get_from_callback == KVX_OK);
  CHECK(log.close_from_callback == KVX_BUSY);
  CHECK(strcmp(kvx_errmsg(s), "") == 0); /* the save itself went well */
  EXPECT(KVX_NOT_FOUND, kvx_find(s, "New", 3, NULL));
  log.store = NULL;

  /* Another callback, then none. */
  EXPECT(KVX_OK, kvx_set_progress(s, NULL, NULL));
  EXPECT(KVX_OK, kvx_close(s));
  CHECK(log.reports[KVX_PROGRESS_CLOSING] == 0);

  memset(&log, 0, sizeof log);
  s = open_store("progress");
  EXPECT(KVX_OK, kvx_set_progress(s, on_progress, &log));
  EXPECT(KVX_OK, kvx_close(s));
  CHECK(log.reports[KVX_PROGRESS_CLOSING] > 1 && log.last_zero[KVX_PROGRESS_CLOSING]);
}

/* ------------------------------------------------------------------------ */

static const struct {
  const char* name;
  void (*run)(void);
} tests[] = {
    {"version", test_version},
    {"open_close", test_open_close},
    {"save", test_save},
    {"items", test_items},
    {"keys", test_keys},
    {"invalid", test_invalid},
    {"filter", test_filter},
    {"matches", test_matches},
    {"utf8", test_utf8},
    {"in_use", test_in_use},
    {"damaged", test_damaged},
    {"io", test_io},
    {"full", test_full},
    {"read_only", test_read_only},
    {"progress", test_progress},
    {"last_item", test_last_item},
    {"positions", test_positions},
    {"get_alloc", test_get_alloc},
    {"rights", test_rights},
    {"fork", test_fork},
    {"lookup_table", test_lookup_table},
};

#ifdef _WIN32
/* The case's folder, made in the system's folder for temporary files. */
static int make_folder(void) {
  char base[MAX_PATH + 1];
  unsigned n;
  DWORD len = GetTempPathA(sizeof base, base);
  if (len == 0 || len > MAX_PATH) return 0;
  for (n = 0; n < 100; ++n) {
    snprintf(folder, sizeof folder, "%skvx-c-test-%lu-%u", base, (unsigned long)GetCurrentProcessId(), n);
    if (CreateDirectoryA(folder, NULL)) return 1;
  }
  return 0;
}

static void remove_folder(const char* dir) {
  char pattern[8192], path[8192];
  WIN32_FIND_DATAA found;
  HANDLE h;
  snprintf(pattern, sizeof pattern, "%s\\*", dir);
  h = FindFirstFileA(pattern, &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
      snprintf(path, sizeof path, "%s\\%s", dir, found.cFileName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_folder(path);
      else {
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path);
      }
    } while (FindNextFileA(h, &found));
    FindClose(h);
  }
  RemoveDirectoryA(dir);
}
#else
static int make_folder(void) {
  const char* tmp = getenv("TMPDIR");
  snprintf(folder, sizeof folder, "%s/kvx-c-test-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  return mkdtemp(folder) != NULL;
}

static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)type;
  (void)ftw;
  return remove(path);
}

static void remove_folder(const char* dir) { nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
#endif

int main(int argc, char** argv) {
  size_t i;
  if (argc != 2) {
    fprintf(stderr, "usage: %s CASE\n", argv[0]);
    return 2;
  }
  if (!make_folder()) {
    perror(folder);
    return 2;
  }
  for (i = 0; i < sizeof tests / sizeof tests[0]; ++i) {
    if (strcmp(tests[i].name, argv[1]) == 0) {
      tests[i].run();
      remove_folder(folder);
#ifdef _WIN32
      if (skipped) {
        printf("skipped: %s\n", skipped);
        return 77;
      }
#endif
      return failures == 0 ? 0 : 1;
    }
  }
  remove_folder(folder);
  fprintf(stderr, "no case %s\n", argv[1]);
  return 2;
}
