#!/usr/bin/env python3
"""convert.py model.dkm model.md2 skin-name [library]: the model converted as `Velmora model.dkm`
would, through the Velmora shared library and the standard library's ctypes alone. library is
the path of libvelmora.so.1 (libvelmora.dll on Windows), where the system's loader would not
find it by itself."""
import ctypes
import ctypes.util
import os
import sys

VELMORA_OK = 0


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


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write("usage: convert.py model.dkm model.md2 skin-name [library]\n")
        return 2
    lib = load(argv[4] if len(argv) == 5 else None)
    with open(argv[1], "rb") as f:
        dkm = f.read()
    try:
        md2, warnings = convert(lib, dkm, os.fsencode(argv[3]))
    except RuntimeError as e:
        sys.stderr.write("%s: %s\n" % (argv[1], e))
        return 1
    for _, message in warnings:
        sys.stderr.write("warning: %s\n" % message)
    with open(argv[2], "wb") as f:
        f.write(md2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
