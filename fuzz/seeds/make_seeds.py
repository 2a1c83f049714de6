#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small, meaningful input in the layout its target decodes (see the comment at
the top of each target): well-formed calls, messages and files, and the classic malformed
ones beside them. Run it again after changing a layout; it replaces the seeds it owns and
leaves any other file in the folders alone.

  make_seeds.py            writes the seeds
  make_seeds.py --check    fails, naming them, if the corpus holds seeds made otherwise
  make_seeds.py --headers  prints each record header of the seeds: type, hex, what the
                           transport's check must say of it ("ok" or its reason)
"""

import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(os.path.dirname(HERE), "corpus")

DESCRIPTOR = "com.quorvel.OrvexaService"
GATHER = 0x00400000
FD_TYPE = 0x5F464421
MAGIC = 0x3142584F


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack("<i", v)


def f32(v):
    return struct.pack("<f", v)


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def string16(text):
    """A String16 as a parcel holds it: length in units, the units, a NUL unit, padding."""
    if text is None:
        return i32(-1)
    units = text.encode("utf-16-le")
    return i32(len(units) // 2) + pad4(units + b"\0\0")


def string8(text):
    raw = text.encode()
    return i32(len(raw)) + pad4(raw + b"\0")


def token(descriptor=DESCRIPTOR):
    return i32(GATHER) + string16(descriptor)


def prefixed(data):
    return u16(len(data)) + data


# Every header the seeds carry, with what the transport's own check (wire::checkHeader) must
# say of it: None for a header it takes, else its reason. `--headers` prints them for
# seed_headers_check, so a change of the wire that these seeds miss fails the fuzz tests
# instead of turning the corpus into rejects.
HEADERS = []


def header(code=0, flags=0, status=0, size=0, objects=0, payload=0, type_=1, magic=MAGIC,
           expect=None):
    packed = struct.pack("<IIIIiIII", magic, type_, code, flags, status, size, objects, payload)
    HEADERS.append((type_, packed, expect))
    return packed


# --- parcel_fuzzer: u16 size, data, u8 objects, u8 mode, offsets, program ---------------------
# Program steps (ParcelOps): op % 24, bit 7 for the status form of a read.
READ_I32, READ_U32, READ_I64, READ_U64, READ_F, READ_D, READ_BOOL, READ_CHAR, READ_BYTE = range(9)
READ, READ_INPLACE, READ_CSTR, READ_S8, READ_S16, READ_FD, ENFORCE, SET_POS = range(9, 17)
WRITE, WRITE_FD, SET_SIZE, SET_CAP, SET_DATA, FREE, READ_ALL = range(17, 24)
STATUS = 0x80


def parcel_seed(data, offsets=(), plant=True, program=b""):
    out = prefixed(data) + u8(len(offsets)) + u8(1 if plant else 0)
    for off in offsets:
        out += u16(off // 4) if plant else u32(off)
    return out + program


def fd_object():
    return u32(FD_TYPE) + i32(0)


def parcel_seeds():
    yield "token-and-ints", parcel_seed(
        token() + i32(1) + i32(-1) + struct.pack("<q", 1 << 40),
        program=bytes([ENFORCE, 0, READ_I32 | STATUS, READ_I32, READ_I64 | STATUS, READ_I32]))
    yield "two-descriptors", parcel_seed(
        fd_object() + i32(7) + i32(8) + fd_object(), offsets=(0, 16),
        program=bytes([READ_FD, READ_I32, READ_I32, READ_FD, SET_POS, 2, 0, READ_FD, READ_FD]))
    yield "strings", parcel_seed(
        string16("hello") + string8("abc") + pad4(b"cstr\0") + string16(None) + string16(""),
        program=bytes([READ_S16, 0, READ_S8, READ_CSTR, READ_S16, 1, READ_S16, 2, READ_S16, 0]))
    yield "truncated-string", parcel_seed(
        i32(100) + b"a\0b\0", program=bytes([READ_S16, 0, READ_S16, 2, READ_S8, READ_I32]))
    yield "misaligned-string", parcel_seed(
        b"\0\0" + string16("odd"),
        program=bytes([SET_POS, 0, 2, 0, READ_S16, 0, READ_S16, 1, READ_CSTR]))
    yield "writes", parcel_seed(
        b"", program=bytes([WRITE, 0]) + u32(42) + bytes([WRITE, 1]) + prefixed("hé".encode("utf-16-le"))
        + bytes([WRITE_FD, 0, WRITE_FD, 1, WRITE_FD, 2, WRITE, 6, 0, SET_POS, 0]) + u16(0)
        + bytes([READ_ALL, SET_SIZE, 1, FREE, WRITE, 4, 3]) + b"xyz")
    yield "overwrite-descriptor", parcel_seed(
        fd_object() + fd_object(), offsets=(0, 8),
        program=bytes([SET_POS, 2, 1, WRITE_FD, 1, SET_POS, 0]) + u16(4)
        + bytes([WRITE_FD, 0, SET_SIZE, 0]) + u16(12) + bytes([READ_FD, SET_DATA, 4]) + b"abcd")
    yield "huge-reads", parcel_seed(
        i32(3) + i32(4), program=bytes([READ, 0, 0, READ_INPLACE, 1]) + u32(0xFFFFFFFF)
        + bytes([READ, 2, 8, READ_D | STATUS, READ_U64, READ_F | STATUS, READ_BOOL | STATUS,
                 READ_CHAR, READ_BYTE | STATUS, READ_U32]))
    yield "bad-table-misaligned", parcel_seed(fd_object() * 2, offsets=(2,), plant=False)
    yield "bad-table-overlap", parcel_seed(fd_object() * 2, offsets=(0, 4), plant=False)
    yield "bad-table-past-end", parcel_seed(fd_object(), offsets=(4,), plant=False)
    yield "bad-table-no-type", parcel_seed(i32(1) * 4, offsets=(0,), plant=False)


# --- wire_fuzzer ------------------------------------------------------------------------------
EXPECT_REPLY, DERIVE, PASSCRED, HANGUP, ROUNDTRIP, EMPTY = 1, 2, 4, 8, 16, 32


def wire_seed(control, hdr, data=b"", size=None, memfd=False, large=False, offsets=(),
              change=0, extras=(), program=b""):
    size = len(data) if size is None else size
    kind = (1 if memfd else 0) | (0x80 if large else 0)
    out = u8(control) + hdr + u8(kind) + (u32(size) if large else u16(size)) + prefixed(data)
    out += u8(len(offsets)) + b"".join(u16(o // 4) for o in offsets)
    out += u8(change) + u8(len(extras)) + b"".join(u8(k) + u16(s) for k, s in extras)
    return out + program


def wire_seeds():
    call = header(code=7)
    body = token() + string16("com.example.game")
    yield "inline-call", wire_seed(DERIVE, call, body,
                                   program=bytes([ENFORCE, 0, READ_S16, 0]))
    yield "inline-descriptors", wire_seed(
        DERIVE, header(code=0x5F444D50), fd_object() + i32(1) + string16("--version") + fd_object(),
        offsets=(0, 32), program=bytes([READ_FD, READ_I32, READ_S16, 0, READ_FD]))
    yield "reply", wire_seed(DERIVE | EXPECT_REPLY, header(type_=2, status=-22), i32(5),
                             program=bytes([READ_I32 | STATUS]))
    yield "memfd-payload", wire_seed(DERIVE, call, body, size=20000, memfd=True, offsets=(64,),
                                     program=bytes([READ_ALL]))
    yield "memfd-short-file", wire_seed(DERIVE, call, body, size=20000, memfd=True, change=0xFC)
    yield "inline-too-large", wire_seed(DERIVE, call, body, size=17000)
    yield "round-trip-large", wire_seed(ROUNDTRIP, header(code=1, flags=1), body, size=300000,
                                        large=True, offsets=(0, 40000, 299992))
    yield "round-trip-small", wire_seed(ROUNDTRIP | EXPECT_REPLY, header(type_=2, status=-1),
                                        body, offsets=(8,))
    yield "oneway-over-space", wire_seed(DERIVE, header(code=2, flags=1), b"", size=600000,
                                         memfd=True, large=True)
    yield "bad-magic", wire_seed(0, header(magic=0x12345678, size=4, expect="bad magic"), i32(1))
    yield "wrong-type", wire_seed(EXPECT_REPLY, header(size=4), i32(1))
    yield "count-mismatch", wire_seed(0, header(size=8, objects=1), fd_object(),
                                      extras=((0, 0), (1, 16)))
    yield "extra-descriptors", wire_seed(DERIVE, call, body, extras=((2, 0), (3, 0), (4, 0)))
    yield "credentials", wire_seed(DERIVE | PASSCRED, call, body)
    yield "hang-up", wire_seed(DERIVE | HANGUP, call, body)
    yield "empty-record", wire_seed(EMPTY | HANGUP, call)
    yield "short-record", u8(0) + header()[:20]


# --- service_fuzzer ---------------------------------------------------------------------------
def interface_codes():
    """The names of the interface's codes, in order, from its one list (kCallCodes)."""
    header = os.path.join(os.path.dirname(os.path.dirname(HERE)), "binder", "include",
                          "IOrvexaService.h")
    with open(header) as f:
        return re.findall(r'\{"([A-Z_]+)", \1\}', f.read())


# The service fuzzer's code selector: the interface's codes, then what codes() adds after them.
CODES = interface_codes() + ["debug", "interface", "dump", "ping", "shell", "zero", "past-last",
                             "last"]
ONEWAY, NO_TOKEN, WRONG_TOKEN, FD_FIRST, SAMPLE = 1, 2, 4, 8, 16


def call(name, args=b"", flags=ONEWAY):
    return u8(CODES.index(name)) + u8(flags) + prefixed(args)


def service_seed(calls, files=None):
    out = u8(len(calls) - 1) + b"".join(calls)
    if files is not None:
        gpu, package = files
        which = (1 if gpu is not None else 0) | (2 if package is not None else 0)
        out += u8(which)
        if gpu is not None:
            out += prefixed(gpu)
        if package is not None:
            out += prefixed(package)
    return out


def service_seeds():
    game = string16("com.example.game")
    yield "game-comes-forward", service_seed(
        [call("NOTIFY_FOREGROUND_CHANGED", game), call("SEND_APP_INFO", i32(1) + i32(3) + i32(1)),
         call("SEND_APP_INFO", i32(0) + i32(1) + i32(0)),
         call("SEND_APP_INFO", i32(3) + i32(9) + i32(0))],
        files=(b"80\n", b"com.example.game\n"))
    yield "every-setting", service_seed(
        [call("ENABLE_SERVICE", i32(1)),
         call("CHANGE_CLASSIFIER", i32(6)),
         call("SET_GPU_UTILIZATION_THRESHOLD", i32(40)),
         call("SET_SAMPLING_INTERVAL", i32(0)),
         call("ENABLE_NOTIFYING", i32(1) + i32(0)),
         call("FAKE_CLASSIFICATION_RESULT", i32(1)),
         call("USE_QMO", i32(1)), call("CHOOSE_WEXL_VERSION", f32(2.0)),
         call("debug", i32(418350))])
    yield "disable-and-back", service_seed(
        [call("SEND_APP_INFO", i32(4) + i32(10) + i32(0)), call("ENABLE_SERVICE", i32(0)),
         call("SEND_APP_INFO", i32(4) + i32(10) + i32(0)),
         call("ENABLE_SERVICE", i32(1), flags=ONEWAY | SAMPLE)])
    yield "platform-codes", service_seed(
        [call("interface", flags=NO_TOKEN), call("ping", flags=0), call("shell"),
         call("zero"), call("past-last"), call("last")])
    yield "dump-in-debug-mode", service_seed(
        [call("debug", i32(418350)),
         call("dump", i32(2) + string16("--version") + string16("x"), flags=NO_TOKEN | FD_FIRST)])
    yield "refused-tokens", service_seed(
        [call("SET_GPU_UTILIZATION_THRESHOLD", i32(1), flags=NO_TOKEN),
         call("debug", i32(418350), flags=WRONG_TOKEN),
         call("NOTIFY_FOREGROUND_CHANGED", game, flags=FD_FIRST)])
    yield "long-foreground-names", service_seed(
        [call("NOTIFY_FOREGROUND_CHANGED", string16("a" * 300)),
         call("NOTIFY_FOREGROUND_CHANGED", string16(None)),
         call("NOTIFY_FOREGROUND_CHANGED", i32(0x7FFFFFFF)),
         call("SEND_APP_INFO", i32(1) + i32(3) + i32(-1))])
    yield "device-files", service_seed([call("ENABLE_SERVICE", i32(1))],
                                       files=(b"4294967296\n", b"com.example.game\r\nx"))
    yield "raw-code", u8(0) + u8(0x80) + u32(271828) + u8(ONEWAY) + prefixed(token() + i32(7))


# --- dump_fuzzer ------------------------------------------------------------------------------
DEBUG, THROUGH_TRANSACTION, UTF16, RAW_COUNT = 1, 2, 4, 8


def dump_seed(flags, events=(), count=None, args=()):
    out = u8(flags) + u8(len(events)) + b"".join(u32(s) + u32(t) for s, t in events)
    if flags & RAW_COUNT:
        out += u32(count)
    if flags & UTF16:
        return out + b"\0\0".join(a.encode("utf-16-le") for a in args)
    return out + b"\0".join(a.encode() for a in args)


def dump_seeds():
    yield "version", dump_seed(0, args=("--version",))
    yield "no-arguments", dump_seed(0)
    yield "debug-version", dump_seed(DEBUG | THROUGH_TRANSACTION, events=((0, 1), (1, 3)),
                                     args=("--version", "-a"))
    yield "debug-odd-states", dump_seed(DEBUG, events=((3, 99), (7, 1), (4, 0xFFFFFFFF)))
    yield "utf16-arguments", dump_seed(UTF16 | THROUGH_TRANSACTION, args=("--version", "ü\u20ac"))
    yield "huge-count", dump_seed(THROUGH_TRANSACTION | RAW_COUNT, count=0x7FFFFFFF,
                                  args=("--version",))
    yield "negative-count", dump_seed(DEBUG | THROUGH_TRANSACTION | RAW_COUNT, count=0xFFFFFFFF,
                                      args=("--version",))


# --- the text targets -------------------------------------------------------------------------
def event_line_seeds():
    yield "names", b"HWC GAME_SCENE\nAUDIOTRACK CONSTRUCT 5\negl create_context\n"
    yield "numbers", b"0x1 4294967295 -2147483648\n3 9 +7\n0X4 0xA 0x0\n"
    yield "comments-and-blanks", b"# a comment\n\n   \t\nWAKELOCK ACQUIRE # trailing\n"
    yield "bad-lines", b"HWC\nFOO BAR\n1 2 3 4\n4294967296 0\nHWC -2147483649\n0x 1\n"
    yield "crlf", b"GPU_UTILIZATION HIGH\r\nHWC OTHER_SCENE\r\n"


def property_seed(key, text):
    return u8(len(key)) + key + text


def property_seeds():
    yield "platform", property_seed(b"ro.board.platform", b"ro.board.platform=sim8450\n")
    yield "comments-and-blanks", property_seed(
        b"a.b", b"# a.b=no\n  a.b =  spaced value \t\r\n\n=empty key\n")
    yield "last-wins", property_seed(b"k", b"k=first\nk=second\nk=\n")
    yield "long-value", property_seed(b"long", b"long=" + b"v" * 200 + b"\n")
    yield "missing", property_seed(b"absent", b"present=1\nno equals sign\n")
    yield "no-line-end", property_seed(b"x", b"x=1")


def device_file_seeds():
    for name, text in [("util-40", b"40\n"), ("util-crlf", b"4294967295\r\n"),
                       ("util-too-large", b"4294967296"), ("util-zeros", b"0000000000017"),
                       ("util-space", b" 40"), ("util-sign", b"-1"), ("util-empty", b""),
                       ("util-two-lines", b"4\n5\n"), ("util-long", b"1" * 70)]:
        yield name, u8(0) + text
    for name, text in [("pkg-game", b"com.example.game\n"), ("pkg-crlf", b"a\r\nb"),
                       ("pkg-empty", b""), ("pkg-nul", b"a\0b\n"), ("pkg-long", b"p" * 5000)]:
        yield name, u8(1) + text


# --- binder_server_fuzzer ---------------------------------------------------------------------
def oneway(data=b"", objects=0):
    return u8(0) + prefixed(data) + u8(objects)


def twoway(code=0, data=b"", objects=0):
    return u8(1) + u8(code) + prefixed(data) + u8(objects)


def hold():
    return u8(2)


def large(size):
    return u8(3) + u32(size)


def raw(record, extra=b"", fds=()):
    return u8(4) + record + prefixed(extra) + u8(len(fds)) + b"".join(u16(s) for s in fds)


def server_seed(messages):
    return u8(len(messages)) + b"".join(messages)


def binder_server_seeds():
    yield "calls", server_seed([oneway(i32(1), objects=1), twoway(0, i32(2)), twoway(1),
                                twoway(2), oneway()])
    yield "dump", server_seed([twoway(3, i32(1) + string16("--version"))])
    yield "fill-oneway-space", server_seed([hold()] + [large(400 * 1024)] * 4
                                           + [oneway(i32(3)), twoway(0), oneway()])
    yield "many-small", server_seed([hold()] + [oneway(i32(i), objects=i % 2) for i in range(20)])
    yield "raw-after-calls", server_seed([twoway(0), oneway(), raw(header()[:20])])
    yield "raw-bad-magic", server_seed([raw(header(magic=0, size=4, expect="bad magic"), i32(0))])
    yield "raw-memfd-mismatch", server_seed([raw(header(size=64, payload=1), fds=(60,))])
    yield "raw-oneway", server_seed([raw(header(code=1, flags=1, size=4), i32(9)), oneway()])


# --- stub_fuzzer: u32 code, then the parcel -----------------------------------------------------
def stub_seeds():
    yield "enable", u32(1) + token() + i32(1)
    yield "event", u32(2) + token() + i32(1) + i32(3) + i32(100)
    yield "foreground", u32(7) + token() + string16("com.example.game")
    yield "version", u32(10) + token() + f32(2.0)
    yield "no-token", u32(4) + i32(17)


TARGETS = {
    "parcel_fuzzer": parcel_seeds,
    "wire_fuzzer": wire_seeds,
    "service_fuzzer": service_seeds,
    "dump_fuzzer": dump_seeds,
    "event_line_fuzzer": event_line_seeds,
    "property_fuzzer": property_seeds,
    "device_file_fuzzer": device_file_seeds,
    "binder_server_fuzzer": binder_server_seeds,
    "stub_fuzzer": stub_seeds,
}


def check_corpus():
    """Whether every seed in the corpus is as this script makes it; names those that are not."""
    stale = []
    for target, seeds in TARGETS.items():
        for name, data in seeds():
            path = os.path.join(CORPUS, target, "seed-" + name)
            try:
                with open(path, "rb") as f:
                    if f.read() == data:
                        continue
            except OSError:
                pass
            stale.append(path)
    for path in stale:
        print(f"make_seeds.py: {path} is not as this script makes it; run it again",
              file=sys.stderr)
    return not stale


def main(args):
    if args == ["--headers"]:
        for seeds in TARGETS.values():
            for _ in seeds():
                pass
        for type_, packed, expect in HEADERS:
            print(type_, packed.hex(), expect or "ok")
        return 0
    if args == ["--check"]:
        return 0 if check_corpus() else 1
    if args:
        print("usage: make_seeds.py [--headers | --check]", file=sys.stderr)
        return 2
    for target, seeds in TARGETS.items():
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
