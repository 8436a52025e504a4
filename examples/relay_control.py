"""Drive tcp-device-relay through its local HTTP control interface.

Standard library only. Every call returns the decoded JSON answer; an answer other than
200 raises RelayControlError with the status and the relay's reason.

    relay = RelayControl("http://127.0.0.1:23461", token)
    relay.send_to_device(text="PING\\r\\n")
    block = relay.wait_for_event(lambda e: e["type"] == "block" and e["leg"] == "device")
"""

import json
import time
import urllib.error
import urllib.parse
import urllib.request


class RelayControlError(Exception):
    """The relay answered with a status other than 200."""

    def __init__(self, status, reason):
        super().__init__(f"{status}: {reason}")
        self.status = status
        self.reason = reason


class RelayControl:
    """One relay's control interface, at base_url, with its token."""

    def __init__(self, base_url, token, timeout=10):
        self.base_url = base_url.rstrip("/")
        self.token = token
        self.timeout = timeout
        # Events are read from here on; wait_for_event moves it forward.
        self.after = 0

    def _call(self, method, path, body=None, query=None, timeout=None):
        url = self.base_url + path
        if query:
            url += "?" + urllib.parse.urlencode(query)
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method)
        request.add_header("Authorization", "Bearer " + self.token)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=timeout or self.timeout) as answer:
                return json.load(answer)
        except urllib.error.HTTPError as error:
            try:
                reason = json.load(error).get("error", "")
            except ValueError:
                reason = error.reason
            raise RelayControlError(error.code, reason) from None

    def status(self):
        """The service, the link, the devices, the counters and recording."""
        return self._call("GET", "/status")

    def connections(self):
        """The rows of the connections window, the link first."""
        return self._call("GET", "/connections")["connections"]

    def start(self):
        """As the start button: listen again and open the link again."""
        return self._call("POST", "/service/start")

    def stop(self):
        """As the stop button: close every connection and the listener."""
        return self._call("POST", "/service/stop")

    def send_to_device(self, text=None, hex=None, connection=None):
        """Sends by hand to a device (by connection number; none: the one that gets replies)."""
        body = {"to": "device"}
        if connection is not None:
            body["connection"] = connection
        return self._send(body, text, hex)

    def send_to_server(self, text=None, hex=None):
        """Sends by hand to the forwarding server."""
        return self._send({"to": "server"}, text, hex)

    def _send(self, body, text, hex):
        if text is not None:
            body["text"] = text
        if hex is not None:
            body["hex"] = hex
        return self._call("POST", "/send", body)

    def set_recording(self, enabled):
        """Turns recording on or off, as the window's switch does."""
        return self._call("POST", "/recording", {"enabled": bool(enabled)})

    def faults(self):
        """The seed, how many faults act now, and every fault with its line form."""
        return self._call("GET", "/faults")

    def add_fault(self, line):
        """Adds a fault in its line form, e.g. "latency link toward-device delay=800"."""
        return self._call("POST", "/faults", {"line": line})

    def change_fault(self, name, line):
        """Puts a fault in its line form in place of the one named, in one step, as the faults
        window's 修改 does; a refused line changes nothing."""
        return self._call("POST", "/faults", {"name": name, "line": line})

    def set_fault_enabled(self, name, enabled):
        """Switches a fault off or on again."""
        return self._call("POST", "/faults", {"name": name, "enabled": bool(enabled)})

    def remove_fault(self, name=None):
        """Removes one fault by name, or every fault."""
        return self._call("DELETE", "/faults", query={"name": name} if name else None)

    def pane(self, name, lines=100):
        """The last lines of the "device" or the "cloud" pane."""
        return self._call("GET", "/panes/" + name, query={"lines": lines})["lines"]

    def events(self, after=None, wait=0):
        """One answer of events after a sequence number, waiting up to wait seconds (<= 30)."""
        after = self.after if after is None else after
        return self._call("GET", "/events", query={"after": after, "wait": wait},
                          timeout=self.timeout + wait)

    def wait_for_event(self, matches, timeout=10):
        """The first event from self.after on for which matches(event) is true.

        Reads on from there next time. Raises TimeoutError when none comes in time, and
        RelayControlError when events it has not seen left the relay's ring.
        """
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no matching event in time")
            answer = self.events(wait=max(1, min(30, int(remaining))))
            if answer["missed"]:
                raise RelayControlError(200, f"{answer['missed']} events were missed")
            for event in answer["events"]:
                self.after = event["seq"]
                if matches(event):
                    return event
            self.after = answer["last"]


def block_bytes(event):
    """The bytes of a block event."""
    return bytes.fromhex(event["hex"])
