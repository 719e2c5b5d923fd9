/* A Windows program linked against GRAFIO.DLL's import library, with the
 * functions declared as grafio/grafio.h declares them (WINAPI on 32-bit
 * Windows): it calls each export directly, reads a BMP and frees the block
 * with kernel32's GlobalFree.
 *
 * usage: grafio_import_host BMPFILE
 * Ends with "N passed, N failed"; exit code 0 when nothing failed. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "grafio/grafio.h"

static int passed = 0;
static int failed = 0;

static void check(int ok, const char *what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

/* The whole file, or NULL; its length in *length. */
static unsigned char *read_file(const char *path, long *length) {
    FILE *file = fopen(path, "rb");
    unsigned char *bytes = NULL;
    if (file == NULL) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (*length = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
        bytes = (unsigned char *)malloc((size_t)*length);
        if (bytes != NULL && fread(bytes, 1, (size_t)*length, file) != (size_t)*length) {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(file);
    return bytes;
}

int main(int argc, char **argv) {
    static const char missing[] = "no such file";
    HMODULE module;
    void *module_pointer;
    void *template_head;
    GRAFIO_HGLOBAL block;
    unsigned char *file;
    long length = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: grafio_import_host BMPFILE\n");
        return 2;
    }

    check(WEP(0) == 1 && WEP(1) == 1, "WEP returns 1");
    module_pointer = GETMODULEPTR(GRAFIO_DOCVIEW_VERSION);
    check(module_pointer != NULL && *(void **)module_pointer != NULL, "GETMODULEPTR(0x0200) points at the module");
    template_head = GETDOCTEMPLATEHEAD(GRAFIO_DOCVIEW_VERSION);
    check(template_head != NULL && *(void **)template_head == NULL, "GETDOCTEMPLATEHEAD(0x0200) points at null");
    check(GETMODULEPTR(0x0100) == NULL && GETDOCTEMPLATEHEAD(0x0201) == NULL, "other versions get null");
    check(READGIFFILE(missing) == NULL && READPCXFILE(missing) == NULL && READBITMAPFILE(missing) == NULL,
          "a missing file gives 0");

    /* The imports went to GRAFIO.DLL by name: the module GETMODULEPTR lives
     * in is the one GetProcAddress finds the same export in. */
    module = GetModuleHandleA("GRAFIO.DLL");
    check(module != NULL && GetProcAddress(module, "GETMODULEPTR") != NULL &&
              ((GRAFIO_HOOK_PROC)(void *)GetProcAddress(module, "GETMODULEPTR"))(GRAFIO_DOCVIEW_VERSION) ==
                  module_pointer,
          "the import library binds to GRAFIO.DLL's own exports");

    file = read_file(argv[1], &length);
    block = READBITMAPFILE(argv[1]);
    if (file == NULL || length <= 14 || block == NULL) {
        check(0, "READBITMAPFILE reads the sample");
    } else {
        const void *bytes = GlobalLock(block);
        check(bytes != NULL && GlobalSize(block) == (SIZE_T)(length - 14) &&
                  memcmp(bytes, file + 14, (size_t)(length - 14)) == 0,
              "the block holds the file after its 14-byte header");
        if (bytes != NULL) GlobalUnlock(block);
        check(GlobalFree(block) == NULL, "GlobalFree releases the block");
    }
    free(file);

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
