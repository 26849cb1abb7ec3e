/* Velmora: Daikatana models (DKM, versions 1 and 2) converted into Quake 2 models (MD2), exact to
 * the byte, inside another program.
 *
 * The C functions below are what the shared library promises. The header is C alone, for C89
 * and later and for every C++ (with or without exceptions and RTTI); the C++ layer over it, which
 * raises the library's own exception types, is velmora/velmora.hpp.
 *
 * A conversion runs in a context that the caller creates, reuses for as many models as it likes
 * and frees. A context holds the conversion's buffers and what the last conversion reported (its
 * console lines, its warnings, or its error), so one thread per context needs no lock; functions
 * that take no context may be called from any thread at any time. A conversion asked of a
 * context while another thread converts with it is refused with VELMORA_ERROR_ARGUMENT, and
 * changes nothing of the running one; what the context reports is the thread's that converted. Nothing is printed and
 * no file is touched: bytes come from the caller and go back to it. The caller's floating-point environment (rounding
 * mode, flush-to-zero, traps) changes neither the bytes nor the errors, and is left as it is.
 *
 * Every function is safe for untrusted input: a model whose header or sections the conversion
 * could not hold is refused with an error before any buffer is made from its counts, and nothing
 * is read or written outside the bytes given.
 */
#ifndef VELMORA_VELMORA_H
#define VELMORA_VELMORA_H

#include <stddef.h>
#include <stdint.h>

#define VELMORA_VERSION_MAJOR 1
#define VELMORA_VERSION_MINOR 1
#define VELMORA_VERSION_PATCH 0
#define VELMORA_VERSION_NUMBER (VELMORA_VERSION_MAJOR * 10000 + VELMORA_VERSION_MINOR * 100 + VELMORA_VERSION_PATCH)
#define VELMORA_VERSION_STRING "1.1.0"

/* Programs that link the static library define VELMORA_STATIC (the CMake target and pkg-config's
 * static flags do), so that Windows looks for no DLL. */
#if defined(VELMORA_STATIC)
#define VELMORA_API
#elif defined(_WIN32)
#if defined(VELMORA_BUILDING)
#define VELMORA_API __declspec(dllexport)
#else
#define VELMORA_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VELMORA_API __attribute__((visibility("default")))
#else
#define VELMORA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes of a DKM header: the probe and velmora_output_bound need this many. */
#define VELMORA_HEADER_SIZE 80

/* What a call returns. */
typedef enum velmora_status {
    VELMORA_OK = 0,
    /* A null pointer where bytes, a callback, a result or a context are needed; a buffer for the
     * MD2 file that overlaps the model; or a conversion asked of a context that is converting
     * already, from one of its own callbacks or from another thread, which leaves the running
     * one as it is (each caller uses a context of its own). */
    VELMORA_ERROR_ARGUMENT = 1,
    /* The version word is neither 1 nor 2: a file the program converts nothing of, saying
     * "Velmora: <file> is not a DKM model of version 1 or 2 (version word N); nothing was
     * written" on standard error. */
    VELMORA_ERROR_VERSION = 2,
    /* The input is shorter than its header, or a section runs past its end ("Read beyond end of
     * file"). */
    VELMORA_ERROR_TRUNCATED = 3,
    /* The reader callback failed ("I/O error N", with the callback's own number). */
    VELMORA_ERROR_READ = 4,
    /* The writer callback failed ("I/O error N" with its number). */
    VELMORA_ERROR_WRITE = 5,
    VELMORA_ERROR_OUT_OF_MEMORY = 6,
    /* A frame's scale times the version-2 factor is beyond the float32 range. */
    VELMORA_ERROR_OVERFLOW = 7,
    /* A frame's scale component is a signalling NaN. */
    VELMORA_ERROR_INVALID_OP = 8,
    /* A header or GL command list that would take the conversion outside its buffers, or a
     * section whose offset is negative; the message names the field and its value. */
    VELMORA_ERROR_INVALID_MODEL = 9,
    /* The buffer for the MD2 file is too small for it: *md2_size is then the length it needs,
     * and the message says both ("The MD2 file needs 1428 bytes; the buffer holds 1000"). */
    VELMORA_ERROR_BUFFER_TOO_SMALL = 10
} velmora_status;

/* A sentence for the status, the same for every failure of its kind ("Read beyond end of file");
 * velmora_error_message has the one of the failure itself. Never null. */
VELMORA_API const char* velmora_status_message(velmora_status status);

/* The library's version, as VELMORA_VERSION_NUMBER and VELMORA_VERSION_STRING give the header's. */
VELMORA_API unsigned velmora_version_number(void);
VELMORA_API const char* velmora_version_string(void);

/* The version word of the DKM model whose first bytes are data, whatever it holds: 1 and 2 are
 * the versions that convert. VELMORA_ERROR_TRUNCATED for fewer than VELMORA_HEADER_SIZE bytes. */
VELMORA_API velmora_status velmora_probe(const void* data, size_t size, int32_t* version);

/* The most bytes the MD2 file of the model in data[0 .. size) can take, from its header and its
 * size: a buffer this long always suffices, and it is never more than four times the model and
 * 136 bytes. 0 for bytes that are no model of version 1 or 2 that converts; the conversion then
 * tells why. */
VELMORA_API size_t velmora_output_bound(const void* data, size_t size);

typedef struct velmora_context velmora_context;

/* A context for conversions, one thread at a time; null when there is no memory for one. */
VELMORA_API velmora_context* velmora_create_context(void);
/* Frees the context and everything it holds; null is allowed. Never from one of its own callbacks. */
VELMORA_API void velmora_free_context(velmora_context* context);

/* The skin that the MD2 file names, as the program's arguments give it: width and height go to
 * the header unchecked (the program's default is 256 by 256); name, of any length, is stored in
 * the 64-byte skin record as the program stores it (its first 63 bytes kept), or, when null, the
 * record keeps "not yet.tga", as with five or more arguments. The program's own default name is
 * the input's name with ".pcx" for its extension: velmora_default_skin_name.
 *
 * Converts the model in model[0 .. model_size) into md2[0 .. md2_capacity) and sets *md2_size to
 * the MD2 file's length. The bytes are those the program writes for the same model and skin. The
 * two ranges may not overlap (a conversion in place is refused with VELMORA_ERROR_ARGUMENT:
 * the file is written before the model is read to its end). On any failure *md2_size is 0, but
 * for VELMORA_ERROR_BUFFER_TOO_SMALL, where it is the length needed, and what md2 holds means
 * nothing. */
VELMORA_API velmora_status velmora_convert(velmora_context* context, const void* model, size_t model_size, void* md2,
                                           size_t md2_capacity, size_t* md2_size, int32_t skin_width,
                                           int32_t skin_height, const char* skin_name);

/* The skin name the program gives the MD2 file of the model at path when it is given no name:
 * the file's name with ".pcx" for its extension, or with ".pcx" behind it where it has none (a
 * full stop in a folder's name, before a '/', '\\' or ':', starts none). Stores as much of it as
 * fits in name[0 .. capacity), ended by a zero byte (none when capacity is 0), and returns its
 * length without that byte, as snprintf does: a name of the length returned, or longer, did not
 * fit. 0 for a null path. */
VELMORA_API size_t velmora_default_skin_name(const char* path, char* name, size_t capacity);

/* Reads size bytes at offset of the model into buffer, all of them: 0 when it has, any other
 * value (an errno, say) when it cannot, which ends the conversion with VELMORA_ERROR_READ. Reads
 * lie inside the model_size given, come in any order and may read a range again. */
typedef int (*velmora_read_fn)(void* reader, uint64_t offset, void* buffer, size_t size);
/* Writes size bytes of the MD2 file at offset: 0 when they are stored, any other value when they
 * cannot, which ends the conversion with VELMORA_ERROR_WRITE. Each byte of the file is written
 * once, but not in order: the header, its first 68 bytes, comes last, once everything else has
 * succeeded (velmora_convert_stream_in_order writes in order). */
typedef int (*velmora_write_fn)(void* writer, uint64_t offset, const void* data, size_t size);

/* velmora_convert from a reader into a writer, through the context's fixed buffers: the memory
 * does not grow with the model. *md2_size is the file's length, 0 on any failure; a failure may
 * come after some of the file was written, which the caller then throws away. */
VELMORA_API velmora_status velmora_convert_stream(velmora_context* context, velmora_read_fn read, void* reader,
                                                  uint64_t model_size, velmora_write_fn write, void* writer,
                                                  uint64_t* md2_size, int32_t skin_width, int32_t skin_height,
                                                  const char* skin_name);

/* velmora_convert_stream with every write in the file's order: the header first, then each
 * byte once, each write starting where the one before ended, so that a pipe, a socket or an
 * entry of an archive takes the file as it comes. The model is read three times, the first to
 * its end before anything is written: a model that does not convert writes nothing, and a
 * failure after the first write is the reader's or the writer's. */
VELMORA_API velmora_status velmora_convert_stream_in_order(velmora_context* context, velmora_read_fn read, void* reader,
                                                           uint64_t model_size, velmora_write_fn write, void* writer,
                                                           uint64_t* md2_size, int32_t skin_width, int32_t skin_height,
                                                           const char* skin_name);

/* What the last failure of a call with the context says: its message ("Invalid model header:
 * num_xyz is -1"), and for VELMORA_ERROR_TRUNCATED, _READ and _WRITE its I/O error number (100
 * read beyond end of file, or the callback's own), 0 for other failures. The
 * message is "" after a success, and lives until the next call with the context. */
VELMORA_API const char* velmora_error_message(const velmora_context* context);
VELMORA_API int velmora_error_number(const velmora_context* context);

/* The rules of the common Quake 2 loaders (id Quake 2 3.21, yquake2, Q2PRO) that a converted
 * file breaks. The conversion is exact whatever they say; the program tells each on standard
 * error, as "Velmora: warning: <file>: " and the message. */
typedef enum velmora_rule {
    VELMORA_RULE_FILE_SIZE = 1,     /* more than 2 MiB: id Quake 2 3.21 quits */
    VELMORA_RULE_FEW_VERTICES = 2,  /* fewer than 1 (every loader) or 3 (Q2PRO) */
    VELMORA_RULE_MANY_VERTICES = 3, /* more than 2048 */
    VELMORA_RULE_FEW_TEXCOORDS = 4, /* fewer than 1 or 3 */
    VELMORA_RULE_NO_TRIANGLES = 5,
    VELMORA_RULE_FORMAT_TRIANGLES = 6, /* more than the format's 4096 */
    VELMORA_RULE_Q2PRO_TRIANGLES = 7,  /* more than 6144 */
    VELMORA_RULE_NO_FRAMES = 8,
    VELMORA_RULE_FORMAT_FRAMES = 9,        /* more than the format's 512 */
    VELMORA_RULE_Q2PRO_FRAMES = 10,        /* more than 1024 */
    VELMORA_RULE_SKIN_HEIGHT = 11,         /* above 480 */
    VELMORA_RULE_SKIN_SIZE = 12,           /* a side outside 1 to 8192 */
    VELMORA_RULE_FRAMESIZE_SMALL = 13,     /* below 40 + 4 per vertex */
    VELMORA_RULE_FRAMESIZE_ALIGNMENT = 14, /* not a multiple of 4 */
    VELMORA_RULE_FRAMESIZE_LARGE = 15,     /* above 8232 */
    VELMORA_RULE_TRIANGLE_VERTICES = 16,   /* triangle vertex indices outside the vertices */
    VELMORA_RULE_TRIANGLE_TEXCOORDS = 17,  /* triangle texture coordinate indices outside */
    VELMORA_RULE_GL_VERTICES = 18,         /* GL command vertex indices outside the vertices */
    VELMORA_RULE_NO_TRIANGLE_INSIDE = 19,  /* no triangle with every index inside */
    VELMORA_RULE_INDEX_PAIRS = 20,         /* more than 6144 distinct (vertex, texture coordinate) pairs */
    VELMORA_RULE_Q2PRO_MEMORY = 21,        /* more than Q2PRO's 8 MiB block for a model */
    VELMORA_RULE_SKIN_NAME_CUT = 22,       /* the 63 bytes kept end inside a UTF-8 character */
    VELMORA_RULE_SKIN_NAME_ABSOLUTE = 23,  /* a drive letter or a leading slash */
    /* Not a loader's rule: a GL command of more than 1024 vertices, where the list ends (the
     * program prints "To many vertices", the message here too, on standard output, and among
     * the console lines below). */
    VELMORA_RULE_GL_COMMAND_REFUSED = 24
} velmora_rule;

/* The warnings of the last conversion with the context that succeeded, in the order the program
 * prints them; none after a failure. Rule 0 and a null message for an index past the count. The
 * message lives until the next conversion with the context. */
VELMORA_API size_t velmora_warning_count(const velmora_context* context);
VELMORA_API velmora_rule velmora_warning_rule(const velmora_context* context, size_t index);
VELMORA_API const char* velmora_warning_message(const velmora_context* context, size_t index);

/* The lines the program prints on standard output while the model converts, for the last
 * conversion with the context, in order, whether it succeeded or failed: "Version 2: Possible
 * loss of precision" once the header of a version-2 model is accepted, and "To many vertices"
 * where a GL command of more than 1024 vertices ended the list. A front end that shows what the
 * program shows puts "Opening files..." (version 1) or "Opening files" (version 2) before them,
 * and the fatal report of a failure after them. A null line for an index past the count; each
 * line lives until the next conversion with the context. */
VELMORA_API size_t velmora_console_line_count(const velmora_context* context);
VELMORA_API const char* velmora_console_line(const velmora_context* context, size_t index);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMORA_VELMORA_H */
