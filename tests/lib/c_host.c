/* A host written in C: loads the shared library at run time, finds the
 * readers by name and by ordinal, reads a BMP and frees the block. Exit code
 * 0 when everything matched. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "grafio/grafio.h"

typedef void *(*lock_proc)(GRAFIO_HGLOBAL);
typedef void (*block_proc)(GRAFIO_HGLOBAL);
typedef size_t (*size_proc)(GRAFIO_HGLOBAL);
typedef GRAFIO_PROC (*ordinal_proc)(unsigned);

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "c_host: FAILED: %s\n", what);
        ++failures;
    }
}

static long file_size(const char *path) {
    FILE *file = fopen(path, "rb");
    long size;
    if (file == NULL) return -1;
    fseek(file, 0, SEEK_END);
    size = ftell(file);
    fclose(file);
    return size;
}

int main(int argc, char **argv) {
    void *library;
    GRAFIO_READER_PROC read_bitmap;
    GRAFIO_HOOK_PROC module_ptr;
    GRAFIO_WEP_PROC wep;
    ordinal_proc by_ordinal;
    lock_proc lock;
    block_proc unlock, release;
    size_proc size;
    GRAFIO_HGLOBAL block;
    const GRAFIO_BITMAPINFOHEADER *header;
    const char *names[6] = {"WEP", "READGIFFILE", "READPCXFILE", "READBITMAPFILE", "GETDOCTEMPLATEHEAD",
                            "GETMODULEPTR"};
    unsigned ordinal;

    if (argc != 3) {
        fprintf(stderr, "usage: c_host LIBRARY BMPFILE\n");
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "c_host: %s\n", dlerror());
        return 1;
    }

    *(void **)&by_ordinal = dlsym(library, "grafio_export_by_ordinal");
    check(by_ordinal != NULL, "ordinal lookup exported");
    for (ordinal = 1; by_ordinal != NULL && ordinal <= 6; ++ordinal) {
        void *by_name = dlsym(library, names[ordinal - 1]);
        check(by_name != NULL && (void *)by_ordinal(ordinal) == by_name, names[ordinal - 1]);
    }

    *(void **)&read_bitmap = dlsym(library, "READBITMAPFILE");
    *(void **)&module_ptr = dlsym(library, "GETMODULEPTR");
    *(void **)&wep = dlsym(library, "WEP");
    *(void **)&lock = dlsym(library, "grafio_block_lock");
    *(void **)&unlock = dlsym(library, "grafio_block_unlock");
    *(void **)&release = dlsym(library, "grafio_block_free");
    *(void **)&size = dlsym(library, "grafio_block_size");
    if (!read_bitmap || !module_ptr || !wep || !lock || !unlock || !release || !size) {
        fprintf(stderr, "c_host: missing exports\n");
        return 1;
    }

    check(module_ptr(GRAFIO_DOCVIEW_VERSION) != NULL && *(void **)module_ptr(GRAFIO_DOCVIEW_VERSION) != NULL,
          "module object exists");
    check(module_ptr(0x0100) == NULL, "other hook versions get null");

    block = read_bitmap(argv[2]);
    check(block != 0, "bitmap read");
    if (block != 0) {
        check((long)size(block) == file_size(argv[2]) - 14, "block holds the body");
        header = (const GRAFIO_BITMAPINFOHEADER *)lock(block);
        check(header != NULL, "block locks");
        if (header != NULL) {
            check(header->biSize >= 12, "header size");
            printf("c_host: %ld x %ld, %u bits\n", (long)header->biWidth, (long)header->biHeight,
                   (unsigned)header->biBitCount);
            unlock(block);
        }
        release(block);
        check(size(block) == 0, "freed block is dead");
    }
    check(read_bitmap("/nonexistent/grafio.bmp") == 0, "missing file gives 0");

    check(wep(0) == 1, "WEP returns 1");
    dlclose(library);
    if (failures == 0) printf("c_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
