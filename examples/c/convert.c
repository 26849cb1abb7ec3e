/* convert_c model.dkm model.md2 skin-name: the model converted as `Velmora model.dkm` would,
 * through the C interface. Built with pkg-config:
 *
 *     cc convert.c $(pkg-config --cflags --libs velmora) -o convert_c
 */
#include <stdio.h>
#include <stdlib.h>

#include <velmora/velmora.h>

/* The whole file, or null. */
static unsigned char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* bytes = NULL;
    long length;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0 &&
        (bytes = malloc((size_t)length + 1)) != NULL && fread(bytes, 1, (size_t)length, f) == (size_t)length) {
        *size = (size_t)length;
    } else {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    return bytes;
}

int main(int argc, char** argv) {
    size_t dkm_size = 0, md2_size = 0, bound = 0, i;
    unsigned char *dkm, *md2;
    velmora_context* context;
    velmora_status status;
    FILE* out;
    int written;

    if (argc != 4) {
        fprintf(stderr, "usage: convert_c model.dkm model.md2 skin-name\n");
        return 2;
    }
    if ((dkm = read_file(argv[1], &dkm_size)) == NULL) {
        perror(argv[1]);
        return 1;
    }
    /* the bound is 0 for bytes that do not convert: the conversion then says why */
    bound = velmora_output_bound(dkm, dkm_size);
    md2 = malloc(bound + 1);
    context = velmora_create_context();
    if (md2 == NULL || context == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    status = velmora_convert(context, dkm, dkm_size, md2, bound, &md2_size, 256, 256, argv[3]);
    if (status != VELMORA_OK) {
        fprintf(stderr, "%s: %s: %s\n", argv[1], velmora_status_message(status), velmora_error_message(context));
        return 1;
    }
    for (i = 0; i < velmora_warning_count(context); ++i)
        fprintf(stderr, "warning: %s\n", velmora_warning_message(context, i));
    out = fopen(argv[2], "wb");
    written = out != NULL && fwrite(md2, 1, md2_size, out) == md2_size;
    if (out != NULL && fclose(out) != 0) written = 0;
    if (!written) perror(argv[2]);
    velmora_free_context(context);
    free(md2);
    free(dkm);
    return written ? 0 : 1;
}
