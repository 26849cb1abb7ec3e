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
     * and the message says both ("The MD2 file needs 1428 bytes; the buffer holds 1000"). An
     * array of the model as data, or a buffer for an archive's entry, shorter than it needs. */
    VELMORA_ERROR_BUFFER_TOO_SMALL = 10,
    /* An archive whose header, directory or entry cannot be read as the formats say. */
    VELMORA_ERROR_INVALID_ARCHIVE = 11,
    /* A skin image that is not of its format, or is damaged. */
    VELMORA_ERROR_INVALID_IMAGE = 12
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
    VELMORA_RULE_SKIN_NAME_CUT = 22,       /* longer than the 63 bytes kept */
    VELMORA_RULE_SKIN_NAME_ABSOLUTE = 23,  /* a drive letter or a leading slash */
    /* Not a loader's rule: a GL command of more than 1024 vertices, where the list ends (the
     * program prints "To many vertices", the message here too, on standard output, and among
     * the console lines below). */
    VELMORA_RULE_GL_COMMAND_REFUSED = 24,
    VELMORA_RULE_SKIN_NAME_BACKSLASH = 25 /* a backslash in a relative name: no PAK file has one */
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

/* ---------------------------------------------------------------------------------------
 * The model as data: read-only access to a model in memory, DKM (version 1 or 2) or MD2,
 * without converting it.
 *
 * Every function takes the model's bytes again and checks what it reads against them: counts
 * and offsets of the header, each section inside data[0 .. size), each GL command inside its
 * section. None allocates; each fills plain structs and arrays of the caller's, whose lengths
 * velmora_model_info gives. None takes a context, so any thread may call any of them at any
 * time. They return VELMORA_ERROR_ARGUMENT for a null pointer where one is needed or an index
 * past its count, VELMORA_ERROR_TRUNCATED for fewer bytes than a header, VELMORA_ERROR_VERSION
 * for bytes that are neither a DKM model of version 1 or 2 nor an MD2 model ("IDP2", version
 * 8), VELMORA_ERROR_INVALID_MODEL for a count that is negative, a section outside the bytes, a
 * framesize too small for its vertices or a GL command that runs past its section, and
 * VELMORA_ERROR_BUFFER_TOO_SMALL for an array shorter than its count; nothing is written to an
 * array that is too small.
 */

/* The version word of an MD2 model: what velmora_model_info gives as its version. */
#define VELMORA_MD2_VERSION 8

typedef struct velmora_model_summary {
    int32_t version;      /* 1 or 2 for a DKM model, VELMORA_MD2_VERSION for an MD2 model */
    int32_t framesize;    /* the bytes of one frame in the file */
    int32_t num_vertices; /* in each frame */
    int32_t num_frames;
    int32_t num_triangles;
    int32_t num_texcoords;
    int32_t num_skins;       /* names in the skin list */
    int32_t num_surfaces;    /* DKM only; 0 for MD2 */
    int32_t num_gl_words;    /* the GL command section's 32-bit words, as the header counts them */
    int32_t num_gl_commands; /* the commands in it, up to the zero word that ends the list */
    int32_t num_gl_vertices; /* the vertices of all those commands */
    int32_t skin_width;      /* MD2 only; 0 for DKM, whose sizes are its surfaces' */
    int32_t skin_height;
    float origin[3]; /* DKM only (header words 8, 12, 16); 0 for MD2 */
    /* 1 where the header's skin list, or its surfaces, lie outside the bytes or have a negative
     * count: the conversion never reads them, so the model is read as one with none (and a
     * count of 0), not refused. */
    int32_t skins_outside;
    int32_t surfaces_outside;
} velmora_model_summary;

typedef struct velmora_frame {
    char name[17]; /* the 16 bytes of the name field up to its first zero, with a zero behind */
    float scale[3];
    float translate[3];
} velmora_frame;

typedef struct velmora_vertex {
    /* stored times scale plus translate, per axis, in float arithmetic */
    float position[3];
    /* as the file stores it: 0 to 255 per axis (MD2, DKM version 1), or the fields of the
     * packed word (DKM version 2): x and z 0 to 2047, y 0 to 1023 */
    uint16_t stored[3];
    uint8_t normal_index; /* lightnormalindex: an index into Quake 2's table of 162 normals */
    float normal[3];      /* that normal, or 0, 0, 0 for an index of 162 or more */
} velmora_vertex;

typedef struct velmora_triangle {
    int16_t vertex[3];    /* indices of the frames' vertices */
    int16_t texcoord[3];  /* indices of the texture coordinates */
    int16_t surface;      /* DKM only: the surface of the triangle; 0 for MD2 */
    int16_t num_uvframes; /* DKM only: its texture coordinate frames; 0 for MD2 */
} velmora_triangle;

typedef struct velmora_texcoord {
    int16_t s, t; /* in pixels of the skin */
} velmora_texcoord;

typedef struct velmora_gl_command {
    int32_t fan; /* 1 for a triangle fan (a negative count in the file), 0 for a strip */
    int32_t num_vertices;
    int32_t first_vertex; /* where its vertices start in the vertex array */
    int32_t skin;         /* DKM only: the two words behind the count, its skin and surface; 0 for MD2 */
    int32_t surface;
} velmora_gl_command;

typedef struct velmora_gl_vertex {
    float s, t; /* texture coordinates from 0 to 1 */
    int32_t vertex;
} velmora_gl_vertex;

typedef struct velmora_skin {
    char name[65]; /* the 64 bytes of the record up to its first zero, with a zero behind */
} velmora_skin;

typedef struct velmora_surface {
    char name[33]; /* the 32 bytes of the name up to its first zero, with a zero behind */
    int32_t flags;
    int32_t skin_index;
    int32_t skin_width;
    int32_t skin_height;
    int32_t num_uvframes;
    int32_t hidden; /* 1 where the game never draws the surface: a name with "nd_", "hp_", or
                     * "remove" without "chrome" or "shiny" */
} velmora_surface;

/* The counts of the model in data[0 .. size), once its header and every section check. */
VELMORA_API velmora_status velmora_model_info(const void* data, size_t size, velmora_model_summary* info);

/* Frame index: its name, scale and translate into *frame, and its num_vertices vertices into
 * vertices[0 .. capacity). vertices may be null with a capacity of 0 for the frame alone. */
VELMORA_API velmora_status velmora_model_frame(const void* data, size_t size, size_t index, velmora_frame* frame,
                                               velmora_vertex* vertices, size_t capacity);

/* The num_triangles triangles into triangles[0 .. capacity). DKM triangles are read as the
 * conversion reads them, 16 bytes each. */
VELMORA_API velmora_status velmora_model_triangles(const void* data, size_t size, velmora_triangle* triangles,
                                                   size_t capacity);

/* The num_texcoords texture coordinates into texcoords[0 .. capacity). */
VELMORA_API velmora_status velmora_model_texcoords(const void* data, size_t size, velmora_texcoord* texcoords,
                                                   size_t capacity);

/* The num_gl_commands GL commands into commands[0 .. command_capacity), and their
 * num_gl_vertices vertices, command after command, into vertices[0 .. vertex_capacity). The
 * list ends at its zero word, or at the end of its section, as the conversion reads it; a
 * command of more than 1024 vertices is read as it stands, though the conversion ends the
 * list there. */
VELMORA_API velmora_status velmora_model_gl_commands(const void* data, size_t size, velmora_gl_command* commands,
                                                     size_t command_capacity, velmora_gl_vertex* vertices,
                                                     size_t vertex_capacity);

/* Skin index of the skin list (DKM and MD2 alike). */
VELMORA_API velmora_status velmora_model_skin(const void* data, size_t size, size_t index, velmora_skin* skin);

/* Surface index of a DKM model; an MD2 model has none. */
VELMORA_API velmora_status velmora_model_surface(const void* data, size_t size, size_t index, velmora_surface* surface);

/* ---------------------------------------------------------------------------------------
 * The port through the C interface: the pieces that the program's --port is made of, in
 * memory. An archive's directory and its entries, a skin image decoded to RGBA and encoded as
 * TGA or PCX, and one model converted as the port converts it. Each lives in an object that
 * the caller creates, reuses and frees, one thread at a time per object, which holds what the
 * last call made and the message of its last failure ("" after a success). Everything is safe
 * for untrusted input: counts, offsets and sizes are checked against the bytes given before
 * any buffer is made from them. No exception leaves a function: a null object or pointer gets
 * VELMORA_ERROR_ARGUMENT, and a getter given a null object gives 0 or null.
 */

/* Archives: Daikatana's PAK (72-byte entries, stored or compressed) and Quake's (64-byte). */
typedef enum velmora_archive_kind { VELMORA_ARCHIVE_DAIKATANA = 1, VELMORA_ARCHIVE_QUAKE = 2 } velmora_archive_kind;

typedef struct velmora_archive_entry {
    char name[57]; /* the 56 bytes of the name field up to its first zero, with a zero behind */
    int32_t filepos;
    int32_t filelen; /* the size once decoded: the buffer velmora_decode_entry needs */
    int32_t compresslen;
    int32_t compresstype; /* 0 stored; anything else compressed */
} velmora_archive_entry;

typedef struct velmora_archive velmora_archive;

/* An archive object; null when there is no memory for one. */
VELMORA_API velmora_archive* velmora_create_archive(void);
/* Frees it and what it holds; null is allowed. */
VELMORA_API void velmora_free_archive(velmora_archive* archive);

/* Reads the header and directory of the archive in data[0 .. size), which the caller keeps
 * unchanged while entries of it are decoded. An entry that may not become a file (a name that
 * leaves the folder, a part Windows reserves, stored bytes outside the archive, a size beyond
 * 32 MiB, an earlier entry of a name a later one has too) is refused with its reason, and the
 * rest stand. VELMORA_ERROR_INVALID_ARCHIVE for bytes that are no PAK, or whose directory
 * lies outside them. */
VELMORA_API velmora_status velmora_read_archive(velmora_archive* archive, const void* data, size_t size);
/* What the last read found: the kind, 0 before a read succeeded. */
VELMORA_API velmora_archive_kind velmora_archive_kind_of(const velmora_archive* archive);
/* The sound entries, in directory order. */
VELMORA_API size_t velmora_archive_entry_count(const velmora_archive* archive);
VELMORA_API velmora_status velmora_archive_entry_at(const velmora_archive* archive, size_t index,
                                                    velmora_archive_entry* entry);
/* The refused entries: each one's name as stored, and why (null past the count). */
VELMORA_API size_t velmora_archive_refused_count(const velmora_archive* archive);
VELMORA_API const char* velmora_archive_refused_name(const velmora_archive* archive, size_t index);
VELMORA_API const char* velmora_archive_refused_reason(const velmora_archive* archive, size_t index);
/* Entry index decoded into out[0 .. capacity), which needs its filelen bytes; *size is the
 * length written (0 on a failure). VELMORA_ERROR_INVALID_ARCHIVE for compressed bytes that
 * break the game's codes, VELMORA_ERROR_BUFFER_TOO_SMALL for a buffer below filelen. */
VELMORA_API velmora_status velmora_decode_entry(velmora_archive* archive, size_t index, void* out, size_t capacity,
                                                size_t* size);
/* The last failure's message, as velmora_error_message gives a context's. */
VELMORA_API const char* velmora_archive_error_message(const velmora_archive* archive);

/* Skin images. */
typedef enum velmora_image_format {
    VELMORA_IMAGE_WAL = 1, /* Daikatana's WAL, version 3, with its palette (index 255 transparent) */
    VELMORA_IMAGE_BMP = 2, /* 8 bits with a palette, or 24 */
    VELMORA_IMAGE_TGA = 3, /* plain and run-length, 24 and 32 bits; written as 32-bit plain */
    VELMORA_IMAGE_PCX = 4  /* 8 bits with its palette; written with the image's own palette */
} velmora_image_format;

typedef struct velmora_image velmora_image;

VELMORA_API velmora_image* velmora_create_image(void);
VELMORA_API void velmora_free_image(velmora_image* image);
/* Decodes the image in data[0 .. size) of that format into the object. On a failure the
 * object holds no image (0 by 0). */
VELMORA_API velmora_status velmora_decode_image(velmora_image* image, velmora_image_format format, const void* data,
                                                size_t size);
VELMORA_API int32_t velmora_image_width(const velmora_image* image);
VELMORA_API int32_t velmora_image_height(const velmora_image* image);
/* 1 for an image of palette indices (WAL, 8-bit BMP, PCX): the only kind that encodes as PCX. */
VELMORA_API int velmora_image_paletted(const velmora_image* image);
/* The pixels, top row first, 4 bytes each (red, green, blue, alpha): width * height * 4 bytes,
 * which live until the next decode or the free; null for no image. */
VELMORA_API const uint8_t* velmora_image_rgba(const velmora_image* image);
/* The image as a file of that format (VELMORA_IMAGE_TGA or _PCX): *bytes points at *size
 * bytes, which live until the next call with the object. VELMORA_ERROR_ARGUMENT for another
 * format, VELMORA_ERROR_INVALID_IMAGE for no image, or a PCX of an image without a palette. */
VELMORA_API velmora_status velmora_encode_image(velmora_image* image, velmora_image_format format,
                                                const uint8_t** bytes, size_t* size);
VELMORA_API const char* velmora_image_error_message(const velmora_image* image);

/* One model as the port converts it. */
typedef struct velmora_port_skin {
    const char* md2_name; /* the name the MD2 file records: the converted skin's path */
    int32_t width;        /* the size of its image, 0 by 0 where it could not be found or read */
    int32_t height;
} velmora_port_skin;

typedef struct velmora_port_summary {
    int32_t version;
    int32_t vertices;
    int32_t triangles;          /* written */
    int32_t hidden_triangles;   /* of surfaces the game never draws, left out */
    int64_t hidden_gl_commands; /* of those surfaces too, left out */
    int32_t frames;
    int64_t normals_replaced; /* indices of 162 or more, replaced by the nearest normal */
    int32_t skin_width;
    int32_t skin_height;
    int32_t drawn_skin; /* the skin list's index the drawn surfaces use first; -1 for none */
    size_t md2_size;
} velmora_port_summary;

typedef struct velmora_port velmora_port;

VELMORA_API velmora_port* velmora_create_port(void);
VELMORA_API void velmora_free_port(velmora_port* port);
/* The DKM model in data[0 .. size) converted as the program's --port converts it: skin records
 * from skins[0 .. skin_count) (at most 32 are kept, in the model's order), each vertex's own
 * normal, the triangles and GL commands of surfaces the game never draws left out, and the GL
 * commands as the file's last section. The statuses are velmora_convert's. */
VELMORA_API velmora_status velmora_port_model(velmora_port* port, const void* data, size_t size,
                                              const velmora_port_skin* skins, size_t skin_count);
/* What the last port that succeeded made: its MD2 file, *size bytes at the pointer returned,
 * which live until the next port or the free (null, and 0, after a failure), and its facts. */
VELMORA_API const uint8_t* velmora_port_md2(const velmora_port* port, size_t* size);
VELMORA_API velmora_status velmora_port_summary_of(const velmora_port* port, velmora_port_summary* summary);
/* Its warnings (the Quake 2 loaders' rules, as velmora_warning_rule's), what Quake 2 will draw
 * differently, in words, and the lines the conversion printed; null past a count. */
VELMORA_API size_t velmora_port_warning_count(const velmora_port* port);
VELMORA_API velmora_rule velmora_port_warning_rule(const velmora_port* port, size_t index);
VELMORA_API const char* velmora_port_warning_message(const velmora_port* port, size_t index);
VELMORA_API size_t velmora_port_difference_count(const velmora_port* port);
VELMORA_API const char* velmora_port_difference(const velmora_port* port, size_t index);
VELMORA_API size_t velmora_port_console_line_count(const velmora_port* port);
VELMORA_API const char* velmora_port_console_line(const velmora_port* port, size_t index);
VELMORA_API const char* velmora_port_error_message(const velmora_port* port);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMORA_VELMORA_H */
