#!/usr/bin/env python3
"""convert.py [--stream] model.dkm model.md2 skin-name [library]: the model converted as
`Velmora model.dkm` would, through the Velmora shared library and the standard library's ctypes
alone. library is the path of libvelmora.so.1 (libvelmora.dll on Windows), where the system's
loader would not find it by itself. --stream reads the model and writes the file through
callbacks, in the file's order, with the memory of the conversion fixed whatever the model's
size."""
import ctypes
import ctypes.util
import os
import sys

VELMORA_OK = 0
READ_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_size_t)
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_size_t)
# What a callback that raised returns to the library, which then ends the conversion; the
# exception itself is raised again once the call has returned. An exception must never leave a
# ctypes callback: ctypes prints it and the library gets a number that means nothing.
RAISED = 5


def load(path=None):
    """The shared library, with the types of the functions used here."""
    name = path or ctypes.util.find_library("velmora") or ("libvelmora.dll" if os.name == "nt" else "libvelmora.so.1")
    lib = ctypes.CDLL(name)
    context, size = ctypes.c_void_p, ctypes.c_size_t
    for function, result, arguments in [
        ("velmora_create_context", context, []),
        ("velmora_free_context", None, [context]),
        ("velmora_output_bound", size, [ctypes.c_char_p, size]),
        ("velmora_convert", ctypes.c_int, [context, ctypes.c_char_p, size, ctypes.c_void_p, size,
                                           ctypes.POINTER(size), ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p]),
        ("velmora_convert_stream_in_order", ctypes.c_int,
         [context, READ_FN, ctypes.c_void_p, ctypes.c_uint64, WRITE_FN, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint64),
          ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p]),
        ("velmora_status_message", ctypes.c_char_p, [ctypes.c_int]),
        ("velmora_error_message", ctypes.c_char_p, [context]),
        ("velmora_warning_count", size, [context]),
        ("velmora_warning_rule", ctypes.c_int, [context, size]),
        ("velmora_warning_message", ctypes.c_char_p, [context, size]),
    ]:
        getattr(lib, function).restype = result
        getattr(lib, function).argtypes = arguments
    return lib


def convert(lib, dkm, skin_name, width=256, height=256):
    """The MD2 file of the DKM model in dkm (bytes), and its warnings as (rule, message) pairs.
    Raises RuntimeError with the library's message when the model does not convert."""
    context = lib.velmora_create_context()
    if not context:
        raise MemoryError("no memory for a Velmora context")
    try:
        md2 = ctypes.create_string_buffer(lib.velmora_output_bound(dkm, len(dkm)) or 1)
        size = ctypes.c_size_t(0)
        status = lib.velmora_convert(context, dkm, len(dkm), md2, len(md2), ctypes.byref(size), width, height,
                                     skin_name)
        if status != VELMORA_OK:
            raise RuntimeError("%s: %s" % (lib.velmora_status_message(status).decode(),
                                           lib.velmora_error_message(context).decode()))
        warnings = [(lib.velmora_warning_rule(context, i), lib.velmora_warning_message(context, i).decode())
                    for i in range(lib.velmora_warning_count(context))]
        return md2.raw[:size.value], warnings
    finally:
        lib.velmora_free_context(context)


def convert_stream(lib, read, size, write, skin_name, width=256, height=256):
    """The model of size bytes that read(offset, size) gives converted into write(data), in the
    file's order; returns the file's length and its warnings. What read or write raises ends the
    conversion and is raised here; RuntimeError with the library's message for a model that does
    not convert."""
    raised = []

    def guarded(call):
        def callback(_, offset, buffer, n):
            try:
                call(offset, buffer, n)
                return 0
            except BaseException as e:  # even KeyboardInterrupt: nothing may leave a callback
                raised.append(e)
                return RAISED
        return callback

    def read_into(offset, buffer, n):
        data = read(offset, n)
        if len(data) != n:
            raise EOFError("%d bytes at %d, not %d" % (len(data), offset, n))
        ctypes.memmove(buffer, data, n)

    reader = READ_FN(guarded(read_into))
    writer = WRITE_FN(guarded(lambda offset, data, n: write(ctypes.string_at(data, n))))
    context = lib.velmora_create_context()
    if not context:
        raise MemoryError("no memory for a Velmora context")
    try:
        length = ctypes.c_uint64(0)
        status = lib.velmora_convert_stream_in_order(context, reader, None, size, writer, None, ctypes.byref(length),
                                                     width, height, skin_name)
        if raised:
            raise raised[0]
        if status != VELMORA_OK:
            raise RuntimeError("%s: %s" % (lib.velmora_status_message(status).decode(),
                                           lib.velmora_error_message(context).decode()))
        warnings = [(lib.velmora_warning_rule(context, i), lib.velmora_warning_message(context, i).decode())
                    for i in range(lib.velmora_warning_count(context))]
        return length.value, warnings
    finally:
        lib.velmora_free_context(context)


def main(argv):
    stream = len(argv) > 1 and argv[1] == "--stream"
    if stream:
        argv = argv[:1] + argv[2:]
    if len(argv) not in (4, 5):
        sys.stderr.write("usage: convert.py [--stream] model.dkm model.md2 skin-name [library]\n")
        return 2
    lib = load(argv[4] if len(argv) == 5 else None)
    try:
        if stream:
            with open(argv[1], "rb") as model, open(argv[2], "wb") as out:
                def read(offset, n):
                    model.seek(offset)
                    return model.read(n)
                _, warnings = convert_stream(lib, read, os.fstat(model.fileno()).st_size, out.write,
                                             os.fsencode(argv[3]))
        else:
            with open(argv[1], "rb") as f:
                dkm = f.read()
            md2, warnings = convert(lib, dkm, os.fsencode(argv[3]))
            with open(argv[2], "wb") as f:
                f.write(md2)
    except (RuntimeError, OSError, EOFError) as e:
        sys.stderr.write("%s: %s\n" % (argv[1], e))
        return 1
    for _, message in warnings:
        sys.stderr.write("warning: %s\n" % message)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
