"""The Python package against the program: the same bytes and warnings from bytes and through
callbacks in both orders, every failure raised as its own exception, and callbacks that raise
at any call, whose exception comes out of the call. VELMORA_LIBRARY is the shared library,
VELMORA_PROGRAM the program, VELMORA_MODEL a model (the shipped example)."""
import os
import shutil
import struct
import subprocess

import pytest

import velmora

MODEL = os.environ.get("VELMORA_MODEL", os.path.join(os.path.dirname(__file__), "..", "..", "examples", "beacon.dkm"))


@pytest.fixture(scope="module")
def dkm():
    with open(MODEL, "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def expected(dkm, tmp_path_factory):
    """The program's file for the model, with its default skin name."""
    folder = tmp_path_factory.mktemp("program")
    shutil.copy(MODEL, folder / "beacon.dkm")
    subprocess.run([os.environ["VELMORA_PROGRAM"], "beacon.dkm"], cwd=folder, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True)
    return (folder / "beacon.md2").read_bytes()


def test_every_way_gives_the_programs_bytes(dkm, expected):
    name = velmora.default_skin_name("beacon.dkm")
    assert name == b"beacon.pcx"
    assert velmora.probe(dkm) == 2
    assert velmora.output_bound(dkm) >= len(expected)
    with velmora.Context() as context:
        assert context.convert(dkm, skin_name=name) == expected
        assert context.console_lines() == ["Version 2: Possible loss of precision"]
        for in_order in (False, True):
            out = bytearray()
            offsets = []

            def write(offset, data):
                offsets.append(offset)
                out[len(out):] = b"\0" * max(0, offset + len(data) - len(out))
                out[offset:offset + len(data)] = data

            assert context.convert_stream(lambda at, n: dkm[at:at + n], len(dkm), write, skin_name=name,
                                          in_order=in_order) == len(expected)
            assert bytes(out) == expected
            assert (offsets == sorted(offsets)) == in_order


def with_word(dkm, offset, value):
    return dkm[:offset] + struct.pack("<i", value) + dkm[offset + 4:]


@pytest.mark.parametrize("change, error, message", [
    (lambda b: with_word(b, 4, 7), velmora.VersionError, "Not a model of version 1 or 2: its version word is 7"),
    (lambda b: b[:50], velmora.Truncated, "Read beyond end of file"),
    (lambda b: with_word(b, 28, -1), velmora.InvalidModel, "Invalid model header: num_xyz is -1"),
    (lambda b: with_word(b, 60, -16), velmora.InvalidModel, "Invalid model header: ofs_tris is -16"),
])
def test_each_failure_is_its_own_exception(dkm, change, error, message):
    broken = change(dkm)
    with velmora.Context() as context:
        with pytest.raises(error) as raised:
            context.convert(broken)
        assert str(raised.value) == message
        assert isinstance(raised.value, velmora.Error)
        assert context.warnings() == []


def test_a_callback_that_raises_at_any_call_is_raised_again(dkm):
    with velmora.Context() as context:
        calls = {"read": 0, "write": 0}

        def counting(kind, at):
            def call(offset, n_or_data):
                calls[kind] += 1
                if calls[kind] == at:
                    raise KeyError("%s %d" % (kind, at))
                return dkm[offset:offset + n_or_data] if kind == "read" else None
            return call

        context.convert_stream(counting("read", 0), len(dkm), counting("write", 0))
        totals = dict(calls)
        for kind in ("read", "write"):
            for at in range(1, totals[kind] + 1):
                calls.update(read=0, write=0)
                with pytest.raises(KeyError, match="%s %d" % (kind, at)):
                    context.convert_stream(counting("read", at if kind == "read" else 0), len(dkm),
                                           counting("write", at if kind == "write" else 0))
        # and a reader that gives too few bytes
        with pytest.raises(EOFError):
            context.convert_stream(lambda at, n: b"", len(dkm), lambda at, data: None)
        assert context.convert(dkm)  # the context converts again
