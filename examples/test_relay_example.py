"""An example device test: the headless relay between a device and a server stand-in.

Run with the built program named in RELAY_EXECUTABLE (the test suite does this):
    RELAY_EXECUTABLE=build/tcp-device-relay python3 -m pytest examples
Everything listens on 127.0.0.1 with ports the system chooses.
"""

import os
import re
import secrets
import shutil
import socket
import subprocess
import threading
import time

import pytest

from relay_control import RelayControl, block_bytes

STARTUP_SECONDS = 15


class ServerStandIn:
    """A forwarding server: accepts connections and keeps what each one sends."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.received = bytearray()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self._read, args=(connection,), daemon=True).start()

    def _read(self, connection):
        while True:
            try:
                data = connection.recv(65536)
            except OSError:
                return
            if not data:
                return
            self.received += data

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


def wait_until(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("condition not met in time")
        time.sleep(0.02)


@pytest.fixture
def server():
    stand_in = ServerStandIn()
    yield stand_in
    stand_in.close()


@pytest.fixture
def relay(tmp_path, server):
    """The built relay, headless, aimed at the server stand-in, its interface on a free port."""
    # A copy under a name of its own, so that no other copy running here refuses it.
    program = tmp_path / f"relay-example-{os.getpid()}"
    shutil.copy(os.environ["RELAY_EXECUTABLE"], program)
    token = secrets.token_hex(16)
    settings = tmp_path / "Brivane.ini"
    settings.write_text(
        "[RemoteSocket]\nLocalPort=0\nRemoteHost=127.0.0.1\n"
        f"RemotePort={server.port}\nShowHex=0\n"
        f"[Control]\nEnabled=1\nPort=0\nToken={token}\n")
    errors_path = tmp_path / "stderr.txt"
    with open(errors_path, "wb") as errors:
        process = subprocess.Popen(
            [str(program), "--headless", "--quiet", "--settings", str(settings)],
            stdout=subprocess.DEVNULL, stderr=errors,
            env={k: v for k, v in os.environ.items() if k not in ("DISPLAY", "NOTIFY_SOCKET")})
    try:
        # The interface says where it listens on standard error.
        address = []

        def announced():
            found = re.search(r"http://127\.0\.0\.1:\d+", errors_path.read_text("utf-8"))
            if found:
                address.append(found.group(0))
            return bool(found) or process.poll() is not None

        wait_until(announced, STARTUP_SECONDS)
        assert address, errors_path.read_text("utf-8")
        yield RelayControl(address[0], token)
    finally:
        process.terminate()
        process.wait(timeout=15)


def test_device_round_trip(relay, server):
    # The relay starts its service by itself about three seconds in, and opens its link.
    relay.wait_for_event(lambda e: e["type"] == "serviceStarted")
    relay.wait_for_event(lambda e: e["type"] == "opened" and e["leg"] == "server")
    status = relay.status()
    assert status["service"]["listening"]
    assert status["link"]["state"] == "connected"
    device_port = status["service"]["port"]

    # The device connects; the script learns of it from the events.
    device = socket.create_connection(("127.0.0.1", device_port))
    with device:
        opened = relay.wait_for_event(lambda e: e["type"] == "opened" and e["leg"] == "device")
        assert opened["remote"] == "127.0.0.1:%d" % device.getsockname()[1]

        # What the device sends reaches the server, and the script sees the very bytes.
        device.sendall(b"HELLO\x00\x01")
        block = relay.wait_for_event(
            lambda e: e["type"] == "block" and e["connection"] == opened["connection"]
            and e["direction"] == "fromPeer")
        assert block_bytes(block) == b"HELLO\x00\x01"
        wait_until(lambda: bytes(server.received) == b"HELLO\x00\x01")

        # The cloud's command, sent by hand, reaches the device.
        answer = relay.send_to_device(text="REBOOT\\r\\n", connection=opened["connection"])
        assert answer["sent"] and answer["bytes"] == 8
        device.settimeout(10)
        assert device.recv(100) == b"REBOOT\r\n"
        typed = relay.wait_for_event(lambda e: e["type"] == "block" and e["typed"])
        assert block_bytes(typed) == b"REBOOT\r\n"

        assert relay.status()["devices"] == 1
        assert "  HELLO" in relay.pane("device", lines=10)

    # The device's end, with its reason.
    ended = relay.wait_for_event(lambda e: e["type"] == "ended" and e["leg"] == "device")
    assert ended["reason"] == "byPeer"

    # The cloud goes away: a "link down" fault closes the link and keeps it down. A device's
    # block meanwhile is dropped, and the script sees why.
    relay.add_fault("link-down name=outage")
    cut = relay.wait_for_event(lambda e: e["type"] == "ended" and e["leg"] == "server")
    assert cut["reason"] == "cutByFault"
    assert relay.status()["faults"]["active"] == 1
    with socket.create_connection(("127.0.0.1", device_port)) as device:
        device.sendall(b"WHILE DOWN")
        dropped = relay.wait_for_event(lambda e: e["type"] == "heldDropped")
        assert dropped["size"] == 10

        # The cloud comes back: the device's next block opens the link and gets through.
        relay.remove_fault("outage")
        assert relay.faults()["faults"] == []
        device.sendall(b"AGAIN")
        relay.wait_for_event(lambda e: e["type"] == "opened" and e["leg"] == "server")
        wait_until(lambda: bytes(server.received).endswith(b"AGAIN"))
        assert b"WHILE DOWN" not in bytes(server.received)
