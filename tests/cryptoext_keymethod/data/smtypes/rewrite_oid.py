#!/usr/bin/env python3
"""Replaces OBJECT IDENTIFIERs inside a DER file and re-encodes every enclosing length.

Usage: rewrite_oid.py IN OUT PATH=OID [PATH=OID ...]

PATH names an element by child indexes from the outermost element, dot-separated: "0" is the
first element inside it, "1.0.2.0" the first element of the third element of the first element
of its second element. The element there must be an OBJECT IDENTIFIER; it is replaced by the
dotted OID given. Only definite lengths are read.
"""
import sys


def read_tlv(data, pos):
    tag = data[pos]
    pos += 1
    first = data[pos]
    pos += 1
    if first < 0x80:
        length = first
    else:
        count = first & 0x7F
        if count == 0:
            sys.exit("indefinite length is not handled")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, data[pos:pos + length], pos + length


def parse(data):
    """An element: (tag, bytes of a primitive value, or a list of child elements)."""
    tag, value, _ = read_tlv(data, 0)
    return build(tag, value)


def build(tag, value):
    if tag & 0x20 == 0:
        return [tag, value]
    children = []
    pos = 0
    while pos < len(value):
        child_tag, child_value, pos = read_tlv(value, pos)
        children.append(build(child_tag, child_value))
    return [tag, children]


def encode_length(n):
    if n < 0x80:
        return bytes([n])
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(raw)]) + raw


def encode(element):
    tag, value = element
    if isinstance(value, list):
        value = b"".join(encode(child) for child in value)
    return bytes([tag]) + encode_length(len(value)) + value


def oid_content(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray()
    for arc in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out.extend(reversed(chunk))
    return bytes(out)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        root = parse(f.read())
    for rule in sys.argv[3:]:
        path, dotted = rule.split("=")
        element = root
        for index in path.split("."):
            element = element[1][int(index)]
        if element[0] != 0x06:
            sys.exit("element %s is not an OBJECT IDENTIFIER" % path)
        element[1] = oid_content(dotted)
    with open(sys.argv[2], "wb") as f:
        f.write(encode(root))


main()
