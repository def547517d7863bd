"""craft.py's reissued signatures as greet.keys reads them: each packet
framing, issuers stripped or claimed, the rest kept."""

import pytest

import craft
from greet import keys

SIGNER = bytes(range(1, 21))
CLAIMED = bytes(range(101, 121))
CREATED = (1700000000).to_bytes(4, "big")


def subpacket(kind, data):
    return bytes([len(data) + 1, kind]) + data


def signature(header, mpis):
    """A version 4 signature packet by SIGNER, framed as HEADER says."""
    hashed = subpacket(2, CREATED) + subpacket(33, b"\x04" + SIGNER)
    unhashed = subpacket(16, SIGNER[-8:])
    body = (bytes([4, 0, 22, 8]) + len(hashed).to_bytes(2, "big") + hashed +
            len(unhashed).to_bytes(2, "big") + unhashed + b"\xab\xcd" + mpis)
    if header == "old, 1 octet":
        return bytes([0x88, len(body)]) + body
    if header == "old, 2 octets":
        return bytes([0x89]) + len(body).to_bytes(2, "big") + body
    length = len(body) - 192
    if header == "new, 1 octet":
        return bytes([0xC2, len(body)]) + body
    return bytes([0xC2, (length >> 8) + 192, length & 0xFF]) + body


@pytest.mark.parametrize("header, mpis", [
    ("old, 1 octet", b"\x01" * 64),
    ("old, 2 octets", b"\x01" * 300),
    ("new, 1 octet", b"\x01" * 64),
    ("new, 2 octets", b"\x01" * 300),
])
@pytest.mark.parametrize("mode, named", [
    ("strip", set()),
    ("claim", {CLAIMED.hex().upper(), CLAIMED[-8:].hex().upper()}),
])
def test_reissued(header, mpis, mode, named):
    given = signature(header, mpis)
    [(tag, body)] = keys.packets(given)
    assert keys.issuers(body) == {SIGNER.hex().upper(),
                                  SIGNER[-8:].hex().upper()}
    [(tag, body)] = keys.packets(craft.reissued(mode, CLAIMED, given))
    assert tag == 2
    assert keys.issuers(body) == named
    # The creation time stays, hashed, and so do the hash's first octets
    # and the signature's numbers.
    hashed = int.from_bytes(body[4:6], "big")
    assert (2, CREATED) in keys.subpackets(body[6:6 + hashed])
    assert body.endswith(b"\xab\xcd" + mpis)

    # The hashed creation time, the hash's first octets and the
    # signature's numbers stay.