"""Velmora: Daikatana models (DKM, versions 1 and 2) converted into Quake 2 models (MD2), exact
to the byte, through the shared library's C interface.

    import velmora
    with velmora.Context() as context:
        md2 = context.convert(dkm, skin_name=b"models/ogre/skin.pcx")
        for warning in context.warnings():
            print(warning.message)

Every failure is raised, as a subclass of velmora.Error that names the status (Truncated,
ReadError, WriteError, BufferTooSmall, InvalidModel, ...). A reader or writer of a streamed
conversion fails by raising: its exception ends the conversion and is raised again from the
call, never lost in ctypes. The library is found through VELMORA_LIBRARY (its path), else as
the system's loader finds libvelmora.so.1 (libvelmora.dll on Windows)."""
import ctypes
import ctypes.util
import os
from collections import namedtuple

__all__ = ["Context", "Error", "ArgumentError", "VersionError", "Truncated", "ReadError", "WriteError",
           "OutOfMemory", "Overflow", "InvalidOperation", "InvalidModel", "BufferTooSmall", "Warning",
           "probe", "output_bound", "default_skin_name", "version", "load"]

HEADER_SIZE = 80
_READ_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_size_t)
_WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_size_t)
_RAISED = 5  # what the library is told of a callback that raised; the exception is raised again


class Error(Exception):
    """A conversion that failed: status is the C status, number its I/O error number (or 0)."""
    status = None

    def __init__(self, message, number=0):
        super().__init__(message)
        self.number = number


class ArgumentError(Error, ValueError):
    status = 1


class VersionError(Error):
    status = 2


class Truncated(Error):
    status = 3


class ReadError(Error, OSError):
    status = 4


class WriteError(Error, OSError):
    status = 5


class OutOfMemory(Error, MemoryError):
    status = 6


class Overflow(Error, ArithmeticError):
    status = 7


class InvalidOperation(Error, ArithmeticError):
    status = 8


class InvalidModel(Error):
    status = 9


class BufferTooSmall(Error):
    status = 10


_ERRORS = {e.status: e for e in (ArgumentError, VersionError, Truncated, ReadError, WriteError, OutOfMemory,
                                  Overflow, InvalidOperation, InvalidModel, BufferTooSmall)}

Warning = namedtuple("Warning", "rule message")

_library = None


def load(path=None):
    """The shared library, loaded once: path, VELMORA_LIBRARY, or where the loader finds it."""
    global _library
    if _library is not None and path is None:
        return _library
    name = (path or os.environ.get("VELMORA_LIBRARY") or ctypes.util.find_library("velmora")
            or ("libvelmora.dll" if os.name == "nt" else "libvelmora.so.1"))
    lib = ctypes.CDLL(name)
    context, size, u64, i32, text = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint64, ctypes.c_int32, ctypes.c_char_p
    for function, result, arguments in [
        ("velmora_status_message", text, [ctypes.c_int]),
        ("velmora_version_number", ctypes.c_uint, []),
        ("velmora_version_string", text, []),
        ("velmora_probe", ctypes.c_int, [ctypes.c_char_p, size, ctypes.POINTER(i32)]),
        ("velmora_output_bound", size, [ctypes.c_char_p, size]),
        ("velmora_create_context", context, []),
        ("velmora_free_context", None, [context]),
        ("velmora_convert", ctypes.c_int, [context, ctypes.c_char_p, size, ctypes.c_void_p, size,
                                           ctypes.POINTER(size), i32, i32, text]),
        ("velmora_default_skin_name", size, [text, ctypes.c_char_p, size]),
        ("velmora_convert_stream", ctypes.c_int, [context, _READ_FN, ctypes.c_void_p, u64, _WRITE_FN,
                                                  ctypes.c_void_p, ctypes.POINTER(u64), i32, i32, text]),
        ("velmora_convert_stream_in_order", ctypes.c_int, [context, _READ_FN, ctypes.c_void_p, u64, _WRITE_FN,
                                                           ctypes.c_void_p, ctypes.POINTER(u64), i32, i32, text]),
        ("velmora_error_message", text, [context]),
        ("velmora_error_number", ctypes.c_int, [context]),
        ("velmora_warning_count", size, [context]),
        ("velmora_warning_rule", ctypes.c_int, [context, size]),
        ("velmora_warning_message", text, [context, size]),
        ("velmora_console_line_count", size, [context]),
        ("velmora_console_line", text, [context, size]),
    ]:
        getattr(lib, function).restype = result
        getattr(lib, function).argtypes = arguments
    if path is None:
        _library = lib
    return lib


def _name(value):
    return os.fsencode(value) if isinstance(value, (str, os.PathLike)) else value


def version():
    return load().velmora_version_string().decode()


def probe(data):
    """The version word of the model whose first bytes are data (1 and 2 convert)."""
    found = ctypes.c_int32(0)
    status = load().velmora_probe(bytes(data), len(data), ctypes.byref(found))
    if status:
        raise _ERRORS[status](load().velmora_status_message(status).decode())
    return found.value


def output_bound(data):
    """A buffer length that always suffices for the MD2 file of data; 0 for bytes that do not convert."""
    return load().velmora_output_bound(bytes(data), len(data))


def default_skin_name(path):
    """The skin name the program gives the model at path when it is given none (bytes)."""
    path = _name(path)
    length = load().velmora_default_skin_name(path, None, 0)
    name = ctypes.create_string_buffer(length + 1)
    load().velmora_default_skin_name(path, name, len(name))
    return name.value


class Context:
    """A context for conversions, one thread at a time, reused for model after model."""

    def __init__(self, library=None):
        self._lib = load(library) if library else load()
        self._context = self._lib.velmora_create_context()
        if not self._context:
            raise OutOfMemory("Out of memory")

    def close(self):
        if self._context:
            self._lib.velmora_free_context(self._context)
            self._context = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __del__(self):
        self.close()

    def _raise(self, status):
        message = self._lib.velmora_error_message(self._context).decode(errors="replace")
        raise _ERRORS.get(status, Error)(message or self._lib.velmora_status_message(status).decode(),
                                         self._lib.velmora_error_number(self._context))

    def convert(self, dkm, skin_width=256, skin_height=256, skin_name=None):
        """The MD2 file (bytes) of the DKM model in dkm (bytes-like)."""
        dkm = bytes(dkm)
        md2 = ctypes.create_string_buffer(max(self._lib.velmora_output_bound(dkm, len(dkm)), 1))
        size = ctypes.c_size_t(0)
        status = self._lib.velmora_convert(self._context, dkm, len(dkm), md2, len(md2), ctypes.byref(size),
                                           skin_width, skin_height, _name(skin_name))
        if status:
            self._raise(status)
        return md2.raw[:size.value]

    def convert_stream(self, read, size, write, skin_width=256, skin_height=256, skin_name=None, in_order=False):
        """The model of size bytes that read(offset, n) gives (bytes of length n) converted into
        write(offset, data); with in_order, every write follows the one before, the header first.
        Returns the file's length. What read or write raises is raised again here."""
        raised = []

        def guarded(call):
            def callback(_, offset, buffer, n):
                try:
                    call(offset, buffer, n)
                    return 0
                except BaseException as e:  # nothing may leave a ctypes callback
                    raised.append(e)
                    return _RAISED
            return callback

        def read_into(offset, buffer, n):
            data = read(offset, n)
            if len(data) != n:
                raise EOFError("the reader gave %d bytes at %d, not %d" % (len(data), offset, n))
            ctypes.memmove(buffer, bytes(data), n)

        reader = _READ_FN(guarded(read_into))
        writer = _WRITE_FN(guarded(lambda offset, data, n: write(offset, ctypes.string_at(data, n))))
        length = ctypes.c_uint64(0)
        function = self._lib.velmora_convert_stream_in_order if in_order else self._lib.velmora_convert_stream
        status = function(self._context, reader, None, size, writer, None, ctypes.byref(length), skin_width,
                          skin_height, _name(skin_name))
        if raised:
            raise raised[0]
        if status:
            self._raise(status)
        return length.value

    def warnings(self):
        """The warnings of the last conversion that succeeded, as (rule, message)."""
        lib, c = self._lib, self._context
        return [Warning(lib.velmora_warning_rule(c, i), lib.velmora_warning_message(c, i).decode(errors="replace"))
                for i in range(lib.velmora_warning_count(c))]

    def console_lines(self):
        """The lines the program prints while the last conversion ran."""
        lib, c = self._lib, self._context
        return [lib.velmora_console_line(c, i).decode(errors="replace") for i in range(lib.velmora_console_line_count(c))]
