/* A C program of its own that keeps a few items in a KVX store: it makes the
 * store STORE, puts three items, closes it, opens it again and prints the
 * items back in the store's order.
 *   usage: kvx-c-consumer STORE */
#include <kvx/kvx_c.h>
#include <stdio.h>

int main(int argc, char** argv) {
  static const char* const names[] = {"Owl", "ant", "Bee"};
  kvx_store* s;
  kvx_iter* it;
  char key[KVX_KEY_MAX + 1], item[KVX_ITEM_MAX];
  size_t key_len, size;
  int i;
  if (argc != 2) {
    fprintf(stderr, "usage: %s STORE\n", argv[0]);
    return 2;
  }
  if (kvx_open(argv[1], &s) != KVX_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], kvx_errmsg(NULL));
    return 1;
  }
  for (i = 0; i < 3; i++) {
    char text[16];
    int n = snprintf(text, sizeof text, "the %s", names[i]);
    if (kvx_put(s, names[i], 3, text, (size_t)n) != KVX_OK) {
      fprintf(stderr, "%s: %s\n", argv[1], kvx_errmsg(s));
      return 1;
    }
  }
  if (kvx_close(s) != KVX_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], kvx_errmsg(NULL));
    return 1;
  }

  if (kvx_open(argv[1], &s) != KVX_OK || kvx_iter_new(s, &it) != KVX_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], kvx_errmsg(NULL));
    return 1;
  }
  while (kvx_iter_next(it, key, sizeof key, &key_len) == KVX_OK) {
    if (kvx_get(s, key, key_len, item, sizeof item, &size) != KVX_OK) return 1;
    printf("%.*s: %.*s\n", (int)key_len, key, (int)size, item);
  }
  kvx_iter_free(it);
  return kvx_close(s) == KVX_OK ? 0 : 1;
}
