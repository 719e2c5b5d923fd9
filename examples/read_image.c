/* grafio_example: reads the file named on the command line with each of
 * GRAFIO's readers in turn and prints the header of every block it gets.
 *
 *   grafio_example FILE
 *
 * Exit status 0 when at least one reader gave an image, 1 when none did,
 * 2 for a wrong command line. Plain C99; builds against an installed GRAFIO
 * with CMake (find_package(grafio)) or with pkg-config (see Makefile). */
#include <stdint.h>
#include <stdio.h>

#include <grafio/grafio.h>

struct reader {
    const char *name;
    GRAFIO_HGLOBAL (*read)(const char *path);
};

/* Entries in the colour table: biClrUsed, or 2^bitCount when that is 0 and
 * the image has 8 bits per pixel or fewer. */
static unsigned long colour_entries(const GRAFIO_BITMAPINFOHEADER *header) {
    if (header->biClrUsed != 0) return (unsigned long)header->biClrUsed;
    return header->biBitCount <= 8 ? 1ul << header->biBitCount : 0;
}

static void print_header(const void *bytes, size_t size) {
    const GRAFIO_BITMAPINFOHEADER *header = (const GRAFIO_BITMAPINFOHEADER *)bytes;
    const uint8_t *core = (const uint8_t *)bytes;
    if (size < 12) {
        printf("  too short for a bitmap header\n");
        return;
    }
    if (header->biSize == 12) {
        /* A BMP block keeps the file's own header, which may be the 12-byte
         * core header with 16-bit width and height. */
        printf("  core header: %u x %u, %u bits per pixel\n", (unsigned)(core[4] | core[5] << 8),
               (unsigned)(core[6] | core[7] << 8), (unsigned)(core[10] | core[11] << 8));
        return;
    }
    if (size < sizeof *header || header->biSize < sizeof *header) {
        printf("  a %lu-byte header that this example does not print\n", (unsigned long)header->biSize);
        return;
    }
    printf("  biSize          %lu\n", (unsigned long)header->biSize);
    printf("  biWidth         %ld\n", (long)header->biWidth);
    printf("  biHeight        %ld%s\n", (long)header->biHeight, header->biHeight < 0 ? " (top-down)" : "");
    printf("  biPlanes        %u\n", (unsigned)header->biPlanes);
    printf("  biBitCount      %u\n", (unsigned)header->biBitCount);
    printf("  biCompression   %lu\n", (unsigned long)header->biCompression);
    printf("  biSizeImage     %lu\n", (unsigned long)header->biSizeImage);
    printf("  biClrUsed       %lu (%lu colour entries)\n", (unsigned long)header->biClrUsed, colour_entries(header));
    printf("  biClrImportant  %lu\n", (unsigned long)header->biClrImportant);
}

int main(int argc, char **argv) {
    const struct reader readers[] = {
        {"READGIFFILE", READGIFFILE},
        {"READPCXFILE", READPCXFILE},
        {"READBITMAPFILE", READBITMAPFILE},
    };
    int images = 0;
    size_t i;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    for (i = 0; i < sizeof readers / sizeof readers[0]; ++i) {
        GRAFIO_HGLOBAL block = readers[i].read(argv[1]);
        const void *bytes;
        if (block == 0) {
            printf("%s: no image\n", readers[i].name);
            continue;
        }
        ++images;
        printf("%s: a block of %lu bytes\n", readers[i].name, (unsigned long)grafio_block_size(block));
        bytes = grafio_block_lock(block);
        if (bytes != NULL) {
            print_header(bytes, grafio_block_size(block));
            grafio_block_unlock(block);
        }
        grafio_block_free(block); /* the block is ours: free it */
    }
    return images > 0 ? 0 : 1;
}
