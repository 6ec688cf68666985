#!/usr/bin/python3
"""A phone for the relay's tests, written apart from the relay: its own WebSocket client on a plain
socket and its own Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s initiator on Python's cryptography and hashlib.

usage: relay_phone.py [HOST:]PORT ROUTE KEY_HEX SCENARIO [TLS_FINGERPRINT]
With a fingerprint the connection is TLS (direct mode): the certificate must have that SHA-256
(base64url) and the server must choose ALPN "http/1.1".
Exits 0 when the relay behaved as the scenario expects, else prints why and exits 1."""

import base64
import hashlib
import hmac
import os
import socket
import ssl
import struct
import sys
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

NAME = b"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s"
API, CLIENT = "/v1/fennet", "/v1/fennet-client"


class Failed(Exception):
    pass


def blake2s(*parts):
    h = hashlib.blake2s()
    for part in parts:
        h.update(part)
    return h.digest()


def hkdf(chaining_key, ikm):
    temp = hmac.new(chaining_key, ikm, hashlib.blake2s).digest()
    first = hmac.new(temp, b"\x01", hashlib.blake2s).digest()
    second = hmac.new(temp, first + b"\x02", hashlib.blake2s).digest()
    third = hmac.new(temp, second + b"\x03", hashlib.blake2s).digest()
    return first, second, third


class Cipher:
    def __init__(self, key):
        self.aead, self.n = ChaCha20Poly1305(key), 0

    def nonce(self):
        value = b"\0\0\0\0" + struct.pack("<Q", self.n)
        self.n += 1
        return value

    def encrypt(self, ad, plaintext):
        return self.aead.encrypt(self.nonce(), plaintext, ad)

    def decrypt(self, ad, ciphertext):
        return self.aead.decrypt(self.nonce(), ciphertext, ad)


class Initiator:
    def __init__(self, prologue, psk):
        self.h = blake2s(NAME)
        self.ck = self.h
        self.h = blake2s(self.h, prologue)
        self.psk = psk
        self.cipher = None

    def message1(self, payload=b""):
        self.ck, temp_h, temp_k = hkdf(self.ck, self.psk)
        self.h = blake2s(self.h, temp_h)
        self.e = X25519PrivateKey.generate()
        e_pub = self.e.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        self.h = blake2s(self.h, e_pub)
        self.ck, key, _ = hkdf(self.ck, e_pub)
        self.cipher = Cipher(key)
        ciphertext = self.cipher.encrypt(self.h, payload)
        self.h = blake2s(self.h, ciphertext)
        return e_pub + ciphertext

    def read_message2(self, message):
        re = message[:32]
        self.h = blake2s(self.h, re)
        self.ck, _, _ = hkdf(self.ck, re)
        shared = self.e.exchange(X25519PublicKey.from_public_bytes(re))
        self.ck, key, _ = hkdf(self.ck, shared)
        payload = Cipher(key).decrypt(self.h, message[32:])
        send, receive, _ = hkdf(self.ck, b"")
        return payload, Cipher(send), Cipher(receive)


class Phone:
    def __init__(self, port, target, host="127.0.0.1", fingerprint=None):
        self.sock = socket.create_connection((host, port), timeout=10)
        if fingerprint is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE  # trusted by fingerprint, as the phone does
            context.set_alpn_protocols(["http/1.1"])
            self.sock = context.wrap_socket(self.sock)
            digest = hashlib.sha256(self.sock.getpeercert(binary_form=True)).digest()
            if base64.urlsafe_b64encode(digest).decode().rstrip("=") != fingerprint:
                raise Failed("certificate fingerprint differs from the pairing data")
            if self.sock.selected_alpn_protocol() != "http/1.1":
                raise Failed(f"ALPN {self.sock.selected_alpn_protocol()!r}")
        self.buffer = b""
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        self.key = key

    def recv_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def response_head(self):
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failed(f"no HTTP response, got {self.buffer!r}")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        return head

    def upgraded(self):
        head = self.response_head()
        if not head.startswith(b"HTTP/1.1 101"):
            raise Failed(f"expected 101, got {head!r}")
        accept = base64.b64encode(hashlib.sha1((self.key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        if b"Sec-WebSocket-Accept: " + accept not in head:
            raise Failed("bad Sec-WebSocket-Accept")

    def send_frame(self, opcode, payload, masked=True, fin=True):
        head = bytes([(0x80 if fin else 0) | opcode])
        mask_bit = 0x80 if masked else 0
        n = len(payload)
        if n < 126:
            head += bytes([mask_bit | n])
        elif n < 65536:
            head += bytes([mask_bit | 126]) + struct.pack(">H", n)
        else:
            head += bytes([mask_bit | 127]) + struct.pack(">Q", n)
        if masked:
            mask = os.urandom(4)
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            head += mask
        self.sock.sendall(head + payload)

    def frame(self):
        b0, b1 = self.recv_exact(2)
        if b1 & 0x80:
            raise Failed("the relay masked a frame")
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.recv_exact(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.recv_exact(8))[0]
        return b0 & 0x0F, self.recv_exact(n)

    def message(self, answer_pings=True):
        """The next data frame: (opcode, payload); pongs are skipped, pings answered."""
        while True:
            opcode, payload = self.frame()
            if opcode == 0x9:
                if answer_pings:
                    self.send_frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            return opcode, payload

    def expect_end(self, what):
        """The relay ends the connection without sending another data message."""
        try:
            while True:
                opcode, payload = self.frame()
                if opcode in (0x1, 0x2, 0x0):
                    raise Failed(f"{what}: got a data frame of {len(payload)} bytes")
                if opcode == 0x8:
                    return payload
        except (EOFError, ConnectionResetError):
            return None


def handshake(phone, prologue_route, psk, payload=b""):
    noise = Initiator(b"wendlow-relay-v1:" + prologue_route.encode(), psk)
    phone.send_frame(0x2, noise.message1(payload))
    opcode, message2 = phone.message()
    if opcode != 0x2 or len(message2) != 48:
        raise Failed(f"message 2: opcode {opcode}, {len(message2)} bytes")
    empty, send, receive = noise.read_message2(message2)
    if empty != b"":
        raise Failed("message 2 has a payload")
    return send, receive


def confirmed(phone, send, receive):
    phone.send_frame(0x2, send.encrypt(b"", b""))
    opcode, readiness = phone.message()
    if opcode != 0x2 or len(readiness) != 16 or receive.decrypt(b"", readiness) != b"":
        raise Failed("bad readiness message")


def receive_bytes(phone, receive, count):
    data = b""
    while len(data) < count:
        opcode, record = phone.message()
        if opcode != 0x2:
            raise Failed(f"expected a binary record, got opcode {opcode}")
        plaintext = receive.decrypt(b"", record)
        if not 1 <= len(plaintext) <= 32768:
            raise Failed(f"record of {len(plaintext)} bytes")
        data += plaintext
    return data


def run(port, route, psk, scenario, host="127.0.0.1", fingerprint=None):
    if scenario.startswith("target:"):
        phone = Phone(port, scenario[len("target:"):])
        head = phone.response_head()
        rest = phone.buffer
        try:
            while chunk := phone.sock.recv(4096):
                rest += chunk
        except ConnectionResetError:
            pass
        if head + b"\r\n\r\n" + rest != b"HTTP/1.1 404 Not Found\r\n\r\nUnknown relay route":
            raise Failed(f"expected the exact 404, got {head!r} {rest!r}")
        return

    phone = Phone(port, route, host, fingerprint)
    phone.upgraded()
    other = CLIENT if route == API else API
    if scenario == "wrong_key":
        noise = Initiator(b"wendlow-relay-v1:" + route.encode(), bytes(b ^ 1 for b in psk))
        phone.send_frame(0x2, noise.message1())
        phone.expect_end("wrong key")
        return
    if scenario == "wrong_prologue":
        noise = Initiator(b"wendlow-relay-v1:" + other.encode(), psk)
        phone.send_frame(0x2, noise.message1())
        phone.expect_end("other route's prologue")
        return
    if scenario == "handshake_payload":
        noise = Initiator(b"wendlow-relay-v1:" + route.encode(), psk)
        phone.send_frame(0x2, noise.message1(b"hello"))
        phone.expect_end("payload in message 1")
        return
    if scenario == "text_message_1":
        phone.send_frame(0x1, b"hello")
        phone.expect_end("text instead of message 1")
        return
    if scenario == "silent_after_message_1":
        handshake(phone, route, psk)
        phone.expect_end("no confirmation")
        return

    send, receive = handshake(phone, route, psk)
    if scenario == "ping_before_confirmation":
        phone.send_frame(0x9, b"early")
        phone.expect_end("ping before the confirmation")
        return
    if scenario == "confirmation_payload":
        phone.send_frame(0x2, send.encrypt(b"", b"x"))
        phone.expect_end("confirmation with a payload")
        return
    if scenario == "no_readiness":
        phone.send_frame(0x2, send.encrypt(b"", b""))
        phone.expect_end("server socket missing")
        return

    confirmed(phone, send, receive)
    if scenario == "echo":
        phone.send_frame(0x2, send.encrypt(b"", b"hello"))
        if receive_bytes(phone, receive, 5) != b"hello":
            raise Failed("echo of hello")
        big = os.urandom(100000)
        for start in range(0, len(big), 25000):
            phone.send_frame(0x2, send.encrypt(b"", big[start:start + 25000]))
        if receive_bytes(phone, receive, len(big)) != big:
            raise Failed("echo of 100000 bytes")
        phone.send_frame(0x9, b"are you there")
        while True:
            opcode, payload = phone.frame()
            if opcode == 0xA and payload == b"are you there":
                break
            if opcode != 0xA:
                raise Failed(f"expected the pong, got opcode {opcode}")
        phone.send_frame(0x8, b"")
        phone.expect_end("after the phone's close")
    elif scenario == "keepalive":
        # The relay pings; a phone that answers stays connected well past the idle limit.
        deadline = time.monotonic() + 3.0
        pings = 0
        phone.sock.settimeout(0.2)
        while time.monotonic() < deadline:
            try:
                opcode, payload = phone.frame()
            except socket.timeout:
                continue
            if opcode == 0x9:
                pings += 1
                phone.send_frame(0xA, payload)
            else:
                raise Failed(f"unexpected opcode {opcode} while idle")
        phone.sock.settimeout(10)
        if pings < 3:
            raise Failed(f"only {pings} pings")
        phone.send_frame(0x2, send.encrypt(b"", b"still here"))
        if receive_bytes(phone, receive, 10) != b"still here":
            raise Failed("echo after idling")
    elif scenario == "idle":
        try:
            while True:
                opcode, _ = phone.frame()  # pings go unanswered
                if opcode != 0x9:
                    break
        except (EOFError, ConnectionResetError):
            pass
    elif scenario == "oversized":
        phone.send_frame(0x2, send.encrypt(b"", os.urandom(40000 - 16)))
        phone.expect_end("40000-byte message")
    elif scenario == "unmasked":
        phone.send_frame(0x2, send.encrypt(b"", b"hello"), masked=False)
        phone.expect_end("unmasked frame")
    elif scenario == "empty_record":
        phone.send_frame(0x2, send.encrypt(b"", b""))
        phone.expect_end("empty record")
    elif scenario == "text_record":
        phone.send_frame(0x1, b"hello")
        phone.expect_end("text record")
    elif scenario == "tampered_record":
        record = bytearray(send.encrypt(b"", b"hello"))
        record[0] ^= 1
        phone.send_frame(0x2, bytes(record))
        phone.expect_end("tampered record")
    elif scenario == "server_closes":
        phone.send_frame(0x2, send.encrypt(b"", b"close-now"))
        payload = phone.expect_end("server closed its socket")
        if payload != b"":
            raise Failed(f"expected a Close frame with an empty payload, got {payload!r}")
        phone.send_frame(0x8, b"")
    elif scenario == "hold":
        # Streams until the relay ends the connection (its run stopped): end of stream is success.
        phone.expect_end("while holding the connection")
    elif scenario == "eof":
        phone.sock.shutdown(socket.SHUT_WR)
        phone.expect_end("after the phone's end of stream")
    else:
        raise Failed(f"unknown scenario {scenario}")


def main():
    host, _, port = sys.argv[1].rpartition(":")
    route, key_hex, scenario = sys.argv[2], sys.argv[3], sys.argv[4]
    fingerprint = sys.argv[5] if len(sys.argv) > 5 else None
    try:
        run(int(port), route, bytes.fromhex(key_hex), scenario, host or "127.0.0.1", fingerprint)
    except Failed as error:
        print(f"{scenario}: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
